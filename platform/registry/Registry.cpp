/*
 * Reads a registry export (REGEDIT4 or version 5 text) into keys of typed values and answers the
 * narrow-character Reg* calls from it. RegistryExport::Parse splits the text into lines, tracks
 * the current section, and stores each value under lower-cased key and value names, so lookups
 * ignore case; LoadFile feeds a file's bytes to Parse. RegOpenKeyA on HKEY_LOCAL_MACHINE loads the
 * file named by RegistryFilePath into a new RegistryKey, while opening below an open key copies
 * that key's store. RegQueryValueExA reads from the handle's own store, and RegCloseKey deletes
 * it.
 */
#include "platform/registry/Registry.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace platform {

namespace {

constexpr std::size_t kMaxExportBytes = 16u << 20;  // far above any real export

// Lower-cases ASCII only, so UTF-8 bytes outside A-Z are left as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Key paths compare lower-cased, without trailing separators.
std::string KeyName(std::string_view path) {
  path = Trim(path);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return Lower(path);
}

// Encodes one code point. FromUtf16 passes at most U+10FFFF and never a surrogate, so these four
// branches cover its input: U+00E9 gives C3 A9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16LE bytes to 8-bit text (UTF-8, the code page of paths here). An odd
// last byte is dropped; a lone surrogate becomes U+FFFD.
std::string FromUtf16(const unsigned char* p, std::size_t n) {
  std::string out;
  out.reserve(n / 2);
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    std::uint32_t u = p[i] | (p[i + 1] << 8);
    // A high surrogate pairs with a following low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
      std::uint32_t lo = p[i + 2] | (p[i + 3] << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Reached by a high surrogate without its partner and by any low surrogate on its own.
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1..maxDigits hex digits, nothing else.
bool ParseHexNumber(std::string_view s, std::size_t maxDigits, std::uint32_t& out) {
  s = Trim(s);
  // The length is checked before conversion, so maxDigits 8 cannot overflow 32 bits: "0000000a"
  // gives 10, and a ninth digit fails.
  if (s.empty() || s.size() > maxDigits) return false;
  out = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    out = (out << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

// A quoted string starting at s[0] == '"', with \\ and \" escapes. On success
// pos is just past the closing quote.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out) {
  if (s.empty() || s[0] != '"') return false;
  out.clear();
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    // A backslash takes the next character literally, whatever it is. A backslash at the very end
    // cannot escape anything and is kept, which leaves the string unclosed.
    if (c == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
    } else if (c == '"') {
      pos = i + 1;
      return true;
    } else {
      out.push_back(c);
    }
  }
  return false;
}

// Parses comma-separated bytes of one or two hex digits each: "de,ad" gives 0xDE 0xAD. An empty or
// three-digit item fails the whole list, and an empty list is valid (no data).
bool ParseHexBytes(std::string_view s, std::vector<BYTE>& out) {
  out.clear();
  s = Trim(s);
  if (s.empty()) return true;
  while (true) {
    std::size_t comma = s.find(',');
    std::string_view item = s.substr(0, comma);
    std::uint32_t v = 0;
    if (!ParseHexNumber(item, 2, v)) return false;
    out.push_back(static_cast<BYTE>(v));
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
    if (Trim(s).empty()) return true;  // a list cut after its comma
  }
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

bool RegistryExport::Parse(std::string_view bytes) {
  // Cleared first, so keys from an earlier parse never survive this one.
  m_keys.clear();
  // Text: UTF-16LE with its byte-order mark (version 5 exports), else 8-bit,
  // with or without a UTF-8 byte-order mark.
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // Takes everything after the byte-order mark; FromUtf16 turns it into UTF-8, which the rest of
    // Parse reads like any 8-bit export.
    text = FromUtf16(reinterpret_cast<const unsigned char*>(bytes.data()) + 2, bytes.size() - 2);
  } else {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    text.assign(bytes);
  }

  std::vector<std::string_view> lines;
  // The <= keeps a last line that has no newline, and also yields an empty line after a final
  // newline; the \r of CRLF endings is left for Trim.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }

  std::size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return false;
  // The signature must be the first non-blank line. It alone decides whether hex(...) strings are
  // UTF-16, whatever encoding the file itself had.
  std::string_view signature = Trim(lines[i]);
  bool unicode;
  if (signature == "REGEDIT4")
    unicode = false;
  else if (signature == "Windows Registry Editor Version 5.00")
    unicode = true;
  else
    return false;
  ++i;

  Values* current = nullptr;
  for (; i < lines.size(); ++i) {
    std::string_view line = Trim(lines[i]);
    if (line.empty() || line[0] == ';') continue;
    // Every section header clears current first, so values after a malformed or removal header are
    // ignored until the next valid one.
    if (line[0] == '[') {
      current = nullptr;
      if (line.back() != ']') continue;
      std::string_view path = line.substr(1, line.size() - 2);
      if (!path.empty() && path[0] == '-') {
        // Removal of a key and everything below it.
        std::string name = KeyName(path.substr(1));
        for (auto it = m_keys.begin(); it != m_keys.end();) {
          // Matches the key itself and any key below it; the trailing backslash keeps "abc" from
          // removing "abcd".
          if (it->first == name || it->first.rfind(name + "\\", 0) == 0)
            it = m_keys.erase(it);
          else
            ++it;
        }
        continue;
      }
      // operator[] merges a repeated section into the existing key.
      current = &m_keys[KeyName(path)];
      continue;
    }
    if (current == nullptr) continue;

    // Value name: @ (the default value) or a quoted string.
    std::string name;
    std::size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, pos, name)) {
      continue;
    }
    std::string_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest[0] != '=') continue;
    std::string_view data = Trim(rest.substr(1));
    // Value names are lower-cased here and in Query; @ leaves the name empty, which marks the
    // default value.
    std::string key = Lower(name);

    // A line of the form "name"=- removes that value.
    if (data == "-") {
      current->erase(key);
      continue;
    }
    RegistryValue value;
    if (!data.empty() && data[0] == '"') {
      std::string s;
      std::size_t end = 0;
      // Anything after the closing quote rejects the line.
      if (!ParseQuoted(data, end, s) || !Trim(data.substr(end)).empty()) continue;
      value.type = REG_SZ;
      value.data.assign(s.begin(), s.end());
      // REG_SZ data carries its terminating zero byte, which counts in the size RegQueryValueExA
      // reports: "abc" stores 4 bytes.
      value.data.push_back(0);
    } else if (Lower(data.substr(0, 6)) == "dword:") {
      std::uint32_t v = 0;
      if (!ParseHexNumber(data.substr(6), 8, v)) continue;
      value.type = REG_DWORD;
      // Stored little-endian: dword:0000000a gives 0a 00 00 00.
      for (int b = 0; b < 4; ++b) value.data.push_back(static_cast<BYTE>(v >> (8 * b)));
    } else if (Lower(data.substr(0, 3)) == "hex") {
      // hex:... or hex(t):..., continued over lines that end in a backslash.
      std::string joined(data);
      // Joined lines are consumed by advancing i, so the outer loop resumes after them.
      while (!joined.empty() && joined.back() == '\\') {
        joined.pop_back();
        if (i + 1 < lines.size()) joined += Trim(lines[++i]);  // else the file ended early
      }
      std::string_view h(joined);
      std::size_t colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      // The text between "hex" and the colon: empty for plain hex: (REG_BINARY), or a
      // parenthesised hex type such as hex(2): for REG_EXPAND_SZ.
      std::string_view kind = Trim(h.substr(3, colon - 3));
      std::uint32_t type = REG_BINARY;
      if (!kind.empty()) {
        if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' ||
            !ParseHexNumber(kind.substr(1, kind.size() - 2), 8, type))
          continue;
      }
      if (!ParseHexBytes(h.substr(colon + 1), value.data)) continue;
      value.type = type;
      if (unicode && IsStringType(type)) {
        // Version 5 keeps strings as UTF-16LE; the 8-bit query gets them converted.
        std::string s = FromUtf16(value.data.data(), value.data.size());
        // The UTF-16 terminator 00 00 becomes a single zero byte: hex(2):41,00,00,00 yields the
        // two bytes 'A' and 0.
        value.data.assign(s.begin(), s.end());
      }
    } else {
      continue;
    }
    (*current)[key] = std::move(value);
  }
  return true;
}

bool RegistryExport::LoadFile(const std::string& path) {
  m_keys.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes;
  char buf[65536];
  // Reads in 64 KiB chunks, and a partial last read still has gcount bytes to append. Input beyond
  // kMaxExportBytes fails and leaves the store empty.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxExportBytes) return false;
  }
  return Parse(bytes);
}

bool RegistryExport::HasKey(std::string_view keyPath) const {
  std::string name = KeyName(keyPath);
  // m_keys is ordered, so lower_bound gives the first key not sorting before `name`. The check
  // below accepts it when it is `name` itself or starts with `name` plus a backslash.
  auto it = m_keys.lower_bound(name);
  if (it == m_keys.end()) return false;
  // A key exists when it has a section or a section below it.
  return it->first == name || it->first.rfind(name + "\\", 0) == 0;
}

std::optional<RegistryValue> RegistryExport::Query(std::string_view keyPath,
                                                   std::string_view valueName) const {
  auto key = m_keys.find(KeyName(keyPath));
  if (key == m_keys.end()) return std::nullopt;
  auto value = key->second.find(Lower(valueName));
  if (value == key->second.end()) return std::nullopt;
  return value->second;
}

// An empty RVF_REGISTRY counts as unset.
std::string RegistryFilePath() {
  const char* env = std::getenv("RVF_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  return "/etc/rvf/recorder.reg";
}

// The object behind each open HKEY other than the root: a private copy of the export, plus the
// key's path, which Query looks up.
struct RegistryKey {
  RegistryExport store;
  std::string path;  // full path with its root
};

namespace {
// HKEY_LOCAL_MACHINE is the only root. It is never deleted, and it is never queried directly.
bool IsRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE; }
}  // namespace

LONG RegOpenKeyA(HKEY root, const char* subKey, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (root == nullptr) return ERROR_INVALID_HANDLE;
  std::string sub = subKey != nullptr ? subKey : "";
  auto key = std::make_unique<RegistryKey>();
  std::string base;
  if (IsRoot(root)) {
    base = "HKEY_LOCAL_MACHINE";
    // Each open from the root reads the file again, so a later open sees changes made to it.
    key->store.LoadFile(RegistryFilePath());  // a missing file is an empty registry
  } else {
    base = root->path;
    // Copies the parent's whole store, so the new key stays usable after the parent is closed.
    key->store = root->store;
  }
  while (!sub.empty() && sub.front() == '\\') sub.erase(0, 1);
  // Leading backslashes of subKey are dropped: "\Software\X" under the root gives
  // "HKEY_LOCAL_MACHINE\Software\X".
  std::string path = sub.empty() ? base : base + "\\" + sub;
  if (!key->store.HasKey(path)) {
    // The 32-bit view of a 64-bit Windows keeps SOFTWARE below WOW6432Node.
    const std::string software = "hkey_local_machine\\software\\";
    std::string lower = Lower(path);
    // Only paths below SOFTWARE that are not already under WOW6432Node are retried.
    // "...\Software\X" becomes "...\Software\WOW6432Node\X", keeping the caller's spelling of the
    // prefix.
    if (lower.rfind(software, 0) != 0 || lower.rfind(software + "wow6432node\\", 0) == 0)
      return ERROR_FILE_NOT_FOUND;
    std::string redirected = path.substr(0, software.size()) + "WOW6432Node\\" +
                             path.substr(software.size());
    if (!key->store.HasKey(redirected)) return ERROR_FILE_NOT_FOUND;
    path = redirected;
  }
  // The handle keeps the path as found, which may be the redirected one, so queries read that key.
  key->path = path;
  *result = key.release();
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size) {
  (void)reserved;
  if (key == nullptr || IsRoot(key)) return ERROR_INVALID_HANDLE;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  auto value = key->store.Query(key->path, valueName != nullptr ? valueName : "");
  if (!value) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = value->type;
  DWORD length = static_cast<DWORD>(value->data.size());
  // Null data asks only for the size and type.
  if (data == nullptr) {
    if (size != nullptr) *size = length;
    return ERROR_SUCCESS;
  }
  // A short buffer gets nothing copied and learns the size it needs: "abc" (4 bytes) into 2 gives
  // ERROR_MORE_DATA and *size 4.
  if (*size < length) {
    *size = length;
    return ERROR_MORE_DATA;
  }
  if (length != 0) std::memcpy(data, value->data.data(), length);
  *size = length;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Closing the root succeeds without deleting it; other handles are the RegistryKey objects
  // RegOpenKeyA hands out.
  if (key == nullptr || IsRoot(key)) return key == nullptr ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
  delete key;
  return ERROR_SUCCESS;
}

}  // namespace platform
