// The registry export store and ReadRecorderSetting over it: present,
// missing and empty values, both export formats and encodings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ArchiveTestSupport.h"
#include "archive/RecordingFile.h"
#include "platform/registry/Registry.h"

namespace rvftest {
namespace {

using namespace platform;

// The recorder's key as it appears in an export, with the hive name spelled out; Query takes the
// key in this full form.
const char* const kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvelcom Systems\\RVF\\Backup\\Recycle";

// Builds a UTF-16LE export from ASCII text: the FF FE byte-order mark, then each character
// followed by a zero byte, so "AB" becomes FF FE 41 00 42 00. Only characters below 0x80 come out
// right, because each char just gets a zero high byte.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Copies a value's raw bytes into a string, keeping any NULs so the tests can check terminators
// too.
std::string Str(const RegistryValue& v) { return std::string(v.data.begin(), v.data.end()); }

TEST(RegistryExport, ValueForms) {
  const std::string body =
      "\r\n; exported from the recorder\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvelcom Systems\\RVF\\Backup\\Recycle]\r\n"
      "\"CurrentSaveNum\"=dword:00000002\r\n"
      "\"SavePath2\"=\"D:\\\\Rec \\\"main\\\"\"\r\n"
      "\"Empty\"=\"\"\r\n"
      "@=\"default\"\r\n"
      "\"Bin\"=hex:01,02,\\\r\n"
      "  ff,00\r\n"
      "\"NoBytes\"=hex:\r\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\"Name = with \\\"quotes\\\"\"=dword:1\r\n"
      "\"Broken\"=dword:xyz\r\n"
      "\"Gone\"=\"x\"\r\n"
      "\"Gone\"=-\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\Sub]\r\n\"v\"=\"1\"\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n";
  // The same body is parsed as REGEDIT4 text, as version 5 text and as version 5 in UTF-16.
  // REGEDIT4 is skipped in UTF-16, so there are three runs in all.
  for (const std::string& header : {std::string("REGEDIT4"), std::string("Windows Registry Editor Version 5.00")}) {
    for (bool utf16 : {false, true}) {
      if (utf16 && header == "REGEDIT4") continue;
      std::string text = header + "\r\n" + body;
      RegistryExport reg;
      ASSERT_TRUE(reg.Parse(utf16 ? Utf16Le(text) : text)) << header << utf16;
      auto num = reg.Query(kKey, "currentsavenum");  // names compare without case
      ASSERT_TRUE(num);
      EXPECT_EQ(num->type, REG_DWORD);
      EXPECT_EQ(num->data, (std::vector<BYTE>{2, 0, 0, 0}));
      // A trailing backslash on the key still finds it.
      auto path = reg.Query(std::string(kKey) + "\\", "SavePath2");
      ASSERT_TRUE(path);
      EXPECT_EQ(path->type, REG_SZ);
      EXPECT_EQ(Str(*path), std::string("D:\\Rec \"main\"\0", 14));
      auto empty = reg.Query(kKey, "Empty");
      ASSERT_TRUE(empty);  // present, and empty: a lone NUL
      EXPECT_EQ(empty->data, std::vector<BYTE>{0});
      // The empty name reaches the value written as @.
      EXPECT_EQ(Str(*reg.Query(kKey, "")), std::string("default\0", 8));
      // A hex line ending in a backslash goes on to the next line, so the two pieces join into
      // four bytes.
      EXPECT_EQ(reg.Query(kKey, "Bin")->data, (std::vector<BYTE>{1, 2, 0xFF, 0}));
      EXPECT_EQ(reg.Query(kKey, "Bin")->type, REG_BINARY);
      EXPECT_TRUE(reg.Query(kKey, "NoBytes")->data.empty());
      EXPECT_EQ(reg.Query(kKey, "Q")->type, REG_QWORD);
      // A name may hold = and escaped quotes; only its unescaped closing quote ends it.
      EXPECT_EQ(reg.Query(kKey, "Name = with \"quotes\"")->data, (std::vector<BYTE>{1, 0, 0, 0}));
      // A dword that fails to parse leaves no value, not a zero.
      EXPECT_FALSE(reg.Query(kKey, "Broken"));
      // "Gone"=- removes the value set on the line before it, so the order of lines within a key
      // matters.
      EXPECT_FALSE(reg.Query(kKey, "Gone"));
      EXPECT_FALSE(reg.Query(kKey, "Missing"));
      // A [-key] line removes that key together with the subkey written above it.
      EXPECT_FALSE(reg.HasKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\Sub"));
      // HasKey also matches a parent path of a stored key, without case.
      EXPECT_TRUE(reg.HasKey("hkey_local_machine\\software\\tarvelcom systems"));
    }
  }
}

TEST(RegistryExport, StringsInHexForm) {
  // Version 5 keeps hex(2) and hex(7) strings as UTF-16LE; REGEDIT4 as 8-bit.
  RegistryExport v5;
  ASSERT_TRUE(v5.Parse("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n"
                       "\"E\"=hex(2):44,00,3a,00,5c,00,00,00\n"
                       "\"M\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"));
  // Version 5 hex(2) bytes are UTF-16LE and come back as 8-bit text with a single NUL.
  EXPECT_EQ(Str(*v5.Query("HKEY_LOCAL_MACHINE\\K", "E")), std::string("D:\\\0", 4));
  EXPECT_EQ(v5.Query("HKEY_LOCAL_MACHINE\\K", "E")->type, REG_EXPAND_SZ);
  // hex(7) holds strings that each end in a NUL, followed by one more NUL to close the list.
  EXPECT_EQ(Str(*v5.Query("HKEY_LOCAL_MACHINE\\K", "M")), std::string("a\0b\0\0", 5));
  RegistryExport v4;
  // In REGEDIT4 the same type holds 8-bit bytes, which are kept as they stand.
  ASSERT_TRUE(v4.Parse("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"E\"=hex(2):44,3a,00\n"));
  EXPECT_EQ(Str(*v4.Query("HKEY_LOCAL_MACHINE\\K", "E")), std::string("D:\0", 3));
  // Non-ASCII text of a UTF-16 export comes out as UTF-8.
  std::string text = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"P\"=\"";
  std::string utf16 = Utf16Le(text);
  utf16 += std::string("\x8C\x93\x50\x5F", 4);  // U+938C U+5F50
  // substr(2) drops the second byte-order mark, so the tail continues the same UTF-16 stream.
  utf16 += Utf16Le("\"\r\n").substr(2);
  RegistryExport uni;
  ASSERT_TRUE(uni.Parse(utf16));
  EXPECT_EQ(Str(*uni.Query("HKEY_LOCAL_MACHINE\\K", "P")), "\xE9\x8E\x8C\xE5\xBD\x90" + std::string(1, '\0'));
}

TEST(RegistryExport, NotAnExport) {
  RegistryExport reg;
  // Empty text, text with no header line and an unknown header each make Parse fail, and so does a
  // file that cannot be read.
  EXPECT_FALSE(reg.Parse(""));
  EXPECT_FALSE(reg.Parse("[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"b\"\n"));
  EXPECT_FALSE(reg.Parse("REGEDIT5\n"));
  EXPECT_FALSE(reg.LoadFile("/nonexistent/recorder.reg"));
  // Damaged lines are skipped, the rest is read.
  ASSERT_TRUE(reg.Parse("REGEDIT4\n\"orphan\"=\"x\"\n[HKEY_LOCAL_MACHINE\\K\n\"a\"=\"b\"\n"
                        "[HKEY_LOCAL_MACHINE\\K]\n\"unterminated\n\"b\"=hex:1,2,zz\n\"c\"=\"ok\"\n"
                        "\"d\"=hex(zz):00\n\"e\"=\"x\" trailing\n\"f\"=hex:01,\\"));
  // "a" follows an unclosed key line and so has no key to belong to. "b", "d" and "e" have a bad
  // hex byte, a bad type and text after the closing quote.
  EXPECT_FALSE(reg.Query("HKEY_LOCAL_MACHINE\\K", "a"));
  EXPECT_FALSE(reg.Query("HKEY_LOCAL_MACHINE\\K", "b"));
  EXPECT_FALSE(reg.Query("HKEY_LOCAL_MACHINE\\K", "d"));
  EXPECT_FALSE(reg.Query("HKEY_LOCAL_MACHINE\\K", "e"));
  // A continuation at the very end of the input keeps the bytes read so far.
  ASSERT_TRUE(reg.Query("HKEY_LOCAL_MACHINE\\K", "f"));
  EXPECT_EQ(reg.Query("HKEY_LOCAL_MACHINE\\K", "f")->data, std::vector<BYTE>{1});
  EXPECT_EQ(Str(*reg.Query("HKEY_LOCAL_MACHINE\\K", "c")), std::string("ok\0", 3));
}

// The registry file in use for one test.
class RegistryStore : public ::testing::Test {
 protected:
  // Writes in binary so UTF-16 bytes and CRLF endings reach the file unchanged, then points
  // RVF_REGISTRY at it, the file the store reads.
  void Use(const std::string& content) {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    ::setenv("RVF_REGISTRY", m_path.c_str(), 1);
  }
  // Clears the variable so later tests do not read this fixture's file.
  void TearDown() override { ::unsetenv("RVF_REGISTRY"); }
  TempDir m_dir;
  // m_dir is declared before m_path, so it already exists when m_path is built from it.
  std::string m_path = m_dir / "recorder.reg";
};

TEST_F(RegistryStore, OpenQueryClose) {
  Use("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvelcom Systems\\RVF\\Backup\\Recycle]\n"
      "\"SavePath0\"=\"/srv/rec\"\n\"CurrentSaveNum\"=dword:00000003\n");
  EXPECT_EQ(RegistryFilePath(), m_path);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvelcom Systems\\RVF\\Backup\\Recycle", &key),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "SavePath0", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The reported size counts the terminating NUL: "/srv/rec" has 8 characters, so 9.
  EXPECT_EQ(size, 9u);
  char small[4] = {'k', 'e', 'e', 'p'};
  size = sizeof small;
  // With a 4-byte buffer the call returns ERROR_MORE_DATA and sets size to the 9 bytes needed.
  EXPECT_EQ(RegQueryValueExA(key, "SavePath0", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(std::memcmp(small, "keep", 4), 0);  // nothing copied into a short buffer
  char buf[32] = {};
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(key, "SavePath0", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buf, "/srv/rec");
  EXPECT_EQ(RegQueryValueExA(key, "Nope", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", &key), ERROR_FILE_NOT_FOUND);
  // A failed open leaves the handle null.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);  // a key that never opened
}

TEST_F(RegistryStore, ExportFromA64BitWindows) {
  // The 32-bit recorder's key as a 64-bit Windows exports it.
  Use(Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tarvelcom Systems\\RVF\\Backup\\Recycle]\r\n"
              "\"CurrentSaveNum\"=dword:00000001\r\n"));
  DWORD number = 0;
  const DWORD zero = 0;
  // The key is found under WOW6432Node, where a 64-bit Windows export places a 32-bit program's
  // key. The 4-byte zero default would give 0, so a result of 1 shows the stored value was read.
  rvf::ReadRecorderSetting("Backup\\Recycle", "CurrentSaveNum", &zero, 4, &number, 4);
  EXPECT_EQ(number, 1u);
}

struct SettingCase {
  const char* what;
  const char* file;  // nullptr: no registry file at all
  const char* value;
  // Passed with its size, so an empty string means no default bytes at all.
  std::string defaultData;
  std::string expected;  // the first bytes of the output
};

// Each case gets the fixture's own temporary directory and registry file.
class RecorderSetting : public RegistryStore, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(RecorderSetting, PresentMissingEmpty) {
  const SettingCase& c = GetParam();
  if (c.file != nullptr)
    Use(c.file);
  else
    ::setenv("RVF_REGISTRY", (m_dir / "absent.reg").c_str(), 1);
  char out[16];
  // The 0x55 fill shows which bytes were written: the loop below requires zeros wherever no data
  // landed.
  std::memset(out, 0x55, sizeof out);
  // Every case expects a return of 1, including misses that fall back to the default.
  EXPECT_EQ(rvf::ReadRecorderSetting("Backup\\Recycle", c.value, c.defaultData.data(),
                                     static_cast<DWORD>(c.defaultData.size()), out, sizeof out),
            1);
  EXPECT_EQ(std::string(out, c.expected.size()), c.expected) << c.what;
  // Whatever was not written is zero: the buffer was cleared first.
  for (std::size_t i = c.expected.size(); i < sizeof out; ++i) EXPECT_EQ(out[i], 0) << c.what << " " << i;
}

const char kStore[] =
    "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvelcom Systems\\RVF\\Backup\\Recycle]\n"
    "\"SavePath0\"=\"/srv/a\"\n\"SavePath1\"=\"\"\n\"CurrentSaveNum\"=dword:00000002\n"
    "\"Long\"=\"0123456789abcdefXYZ\"\n";

// An empty stored value counts as present and gives one NUL, not the default. "Long" needs 20
// bytes with its NUL, more than the 16-byte buffer, so the default is used. A 24-byte default is
// cut to the 16 bytes of the buffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderSetting,
    ::testing::Values(
        SettingCase{"present string", kStore, "SavePath0", "def", std::string("/srv/a\0", 7)},
        SettingCase{"present number", kStore, "CurrentSaveNum", std::string(4, '\0'), std::string("\2\0\0\0", 4)},
        SettingCase{"empty value: no default", kStore, "SavePath1", "def", std::string(1, '\0')},
        SettingCase{"missing value: default", kStore, "SavePath7", "def", "def"},
        SettingCase{"missing value, no default: zeros", kStore, "SavePath7", "", ""},
        SettingCase{"missing key: default", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n", "SavePath0", "d", "d"},
        SettingCase{"no registry file: default", nullptr, "SavePath0", "def", "def"},
        SettingCase{"value too long for the buffer: default", kStore, "Long", "d", "d"},
        SettingCase{"default longer than the buffer is cut to it", nullptr, "SavePath0",
                    "0123456789abcdefOVERFLOW", "0123456789abcdef"}));

}  // namespace
}  // namespace rvftest
