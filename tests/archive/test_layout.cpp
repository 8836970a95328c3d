// Archive layout: save, camera and day folders, file names, the recorder's
// settings, opening hours, writable mode and the deletion rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ArchiveTestSupport.h"
#include "archive/RecordingFile.h"

namespace rvftest {
namespace {

using rvf::CRecordingFile;

// Points the registry at a file for the duration of a test.
class RegistryFile {
 public:
  explicit RegistryFile(const std::string& path) { ::setenv("RVF_REGISTRY", path.c_str(), 1); }
  ~RegistryFile() { ::unsetenv("RVF_REGISTRY"); }
};

TEST(ArchiveLayout, CameraAndAudioFolders) {
  TempDir dir;
  struct Case {
    int camera;
    const char* folder;
  } cases[] = {{3, "/Camera3/"}, {12, "/Camera12/"}, {1, "/Camera1/"}, {0, "/Audio/"}, {-4, "/Audio/"}};
  for (const Case& c : cases) {
    for (const std::string& base : {dir.Path(), dir.Path() + "/"}) {
      CRecordingFile reader;
      reader.Initialize(c.camera, 0, "", win::FALSE);
      EXPECT_EQ(reader.SetSavePath(base, win::FALSE), dir.Path() + c.folder) << c.camera << " " << base;
      EXPECT_FALSE(fs::exists(dir.Path() + c.folder));  // not created without the flag
    }
  }
  CRecordingFile reader;
  reader.Initialize(12, 0, "", win::FALSE);
  EXPECT_EQ(reader.SetSavePath(dir.Path(), win::TRUE), dir.Path() + "/Camera12/");
  EXPECT_TRUE(fs::is_directory(dir.Path() + "/Camera12"));
  // A missing base folder is made (one level).
  EXPECT_EQ(reader.SetSavePath(dir / "new", win::FALSE), dir.Path() + "/new/Camera12/");
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  // A base that cannot be made fails and keeps the folder in use.
  EXPECT_EQ(reader.SetSavePath(dir / "no/such/levels", win::FALSE), "");
  EXPECT_EQ(reader.SaveFolder(), dir.Path() + "/new/Camera12/");
}

TEST(ArchiveLayout, RecordingAndLogNames) {
  TempDir dir;
  CRecordingFile writer;
  // Writable mode creates the recording of the hour with its header.
  ASSERT_TRUE(writer.Initialize(12, kHour14 + 1234, dir.Path(), win::TRUE));
  std::string expected = dir.Path() + "/Camera12/20240315/2024031514_12.rvf";
  EXPECT_EQ(writer.FilePath(), expected);
  ASSERT_TRUE(fs::exists(expected));
  auto bytes = ReadFile(expected);
  ASSERT_EQ(bytes.size(), 240u);
  EXPECT_EQ(std::memcmp(bytes.data(), "AVDB", 4), 0);
  EXPECT_EQ(GetU32(bytes, 4), rvf::PackStamp(2024, 3, 15, 14, 12));
  EXPECT_EQ(GetU32(bytes, 8), 0u);    // sequence
  EXPECT_EQ(GetU32(bytes, 16), 56u);  // payloadSize
  EXPECT_EQ(GetU32(bytes, 20), 0xFFFFFFFFu);
  EXPECT_EQ(GetU32(bytes, 28), 0x04000003u);
  EXPECT_EQ(std::memcmp(bytes.data() + 32, "Tarvelcom TECHNOLOGIES, Inc.\0\0\0", 32), 0);
  EXPECT_EQ(GetU32(bytes, 64), static_cast<std::uint32_t>(kHour14));
  EXPECT_EQ(GetU32(bytes, 72), 84u);
  EXPECT_EQ(GetU32(bytes, 76), 136u);
  EXPECT_EQ(GetU32(bytes, 80), 188u);
  for (std::uint32_t s = 0; s < 3; ++s) {
    std::size_t at = 84 + 52 * s;
    EXPECT_EQ(std::memcmp(bytes.data() + at, "STRM", 4), 0);
    EXPECT_EQ(GetU32(bytes, at + 8), s + 1);
    EXPECT_EQ(GetU32(bytes, at + 12), at);
    EXPECT_EQ(GetU32(bytes, at + 16), 24u);
    EXPECT_EQ(GetU32(bytes, at + 28), 100 + s);
    EXPECT_EQ(GetU32(bytes, at + kStreamCount), 0u);
    EXPECT_EQ(GetU32(bytes, at + kStreamFirstChunk), 0xFFFFFFFFu);
    EXPECT_EQ(GetU32(bytes, at + kStreamFirstIndex), 0xFFFFFFFFu);
  }
  EXPECT_EQ(writer.NextSequence(), 4u);
  rvf::ChunkHeader h = writer.MakeChunkHeader(rvf::kTagVideo, 240, -1, 0, 40);
  EXPECT_EQ(h.sequence, 4);
  EXPECT_EQ(h.stamp, rvf::PackStamp(2024, 3, 15, 14, 12));
  EXPECT_EQ(writer.NextSequence(), 5u);

  // Closing an empty recording in writable mode deletes it and its day folder.
  writer.Close();
  EXPECT_FALSE(fs::exists(expected));
  EXPECT_FALSE(fs::exists(dir.Path() + "/Camera12/20240315"));
  EXPECT_TRUE(fs::exists(dir.Path() + "/Camera12"));
}

TEST(ArchiveLayout, AudioChannelNames) {
  for (int camera : {0, -4}) {
    TempDir dir;
    CRecordingFile writer;
    ASSERT_TRUE(writer.Initialize(camera, kHour14, dir.Path(), win::TRUE));
    EXPECT_EQ(writer.FilePath(), dir.Path() + "/Audio/20240315/2024031514_00.rvf");
  }
}

TEST(ArchiveLayout, ReadOnlyNeverCreatesTheRecording) {
  TempDir dir;
  CRecordingFile reader;
  EXPECT_FALSE(reader.Initialize(7, kHour14, dir.Path(), win::FALSE));
  EXPECT_FALSE(fs::exists(dir.Path() + "/Camera7/20240315/2024031514_07.rvf"));
  EXPECT_FALSE(reader.IsRecordingOpen());
  EXPECT_FALSE(reader.OpenLog(kHour14));
  // Frame counts of hours without a recording are 0, and nothing is created.
  CRecordingFile other;
  other.Initialize(3, 0, DataRoot(), win::FALSE);
  TempDir elsewhere;
  other.SetSavePath(elsewhere.Path(), win::FALSE);
  EXPECT_EQ(other.GetFrameCount(Hour(2024, 3, 16, 1)), 0u);
  EXPECT_FALSE(fs::exists(elsewhere.Path() + "/Camera3"));
}

TEST(ArchiveLayout, ReopeningTheSameHourKeepsThePosition) {
  TempDir dir;
  CopyRecording(dir.Path(), 3, "2024031514_03");
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, DataRoot(), 3, kHour14));
  rvf::FrameRecord first{};
  ASSERT_TRUE(reader.ReadFirstFrame(&first, nullptr, 0));
  EXPECT_EQ(reader.CurrentFrame().chunk.offset, first.chunk.offset);
  // Another time within the same hour: nothing is reread.
  EXPECT_TRUE(reader.OpenRecording(kHour14 + 59 * 60 + 59));
  EXPECT_EQ(reader.CurrentFrame().chunk.offset, first.chunk.offset);
  EXPECT_EQ(reader.GetFrameCount(kHour14 + 600), 1100u);
  EXPECT_EQ(reader.CurrentFrame().chunk.offset, first.chunk.offset);
  // The same hour under another save folder opens again (at the last frame).
  reader.SetSavePath(dir.Path(), win::FALSE);
  EXPECT_TRUE(reader.OpenRecording(kHour14));
  EXPECT_EQ(reader.FilePath(), RecordingPath(dir.Path(), 3, "2024031514_03.rvf"));
  EXPECT_EQ(reader.CurrentFrame().chunk.offset, reader.VideoStream().lastChunk);
}

TEST(RecorderSettings, SaveFolderFromTheRegistry) {
  TempDir dir;
  fs::create_directories(dir / "two");
  std::string reg = dir / "recorder.reg";
  std::string two = dir / "two";
  std::string escaped;
  for (char c : two) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  {
    std::ofstream out(reg);
    out << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvelcom Systems\\RVF\\Backup\\Recycle]\r\n"
        << "\"CurrentSaveNum\"=dword:00000002\r\n\"SavePath0\"=\"" << escaped << "/zero\"\r\n"
        << "\"SavePath2\"=\"" << escaped << "\"\r\n";
  }
  RegistryFile use(reg);
  CRecordingFile reader;
  reader.Initialize(3, 0, "", win::FALSE);
  EXPECT_EQ(reader.SaveFolder(), two + "/Camera3/");
}

TEST(RecorderSettings, NoSettingMeansTheProgramFolder) {
  TempDir dir;
  RegistryFile use(dir / "missing.reg");
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string programFolder = fs::path(exe).parent_path().string();
  CRecordingFile reader;
  reader.Initialize(3, 0, "", win::FALSE);
  EXPECT_EQ(reader.SaveFolder(), programFolder + "/Camera3/");
  // An empty SavePath value is present: it gives the same fallback.
  std::string reg = dir / "empty.reg";
  {
    std::ofstream out(reg);
    out << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvelcom Systems\\RVF\\Backup\\Recycle]\n"
        << "\"SavePath0\"=\"\"\n";
  }
  RegistryFile useEmpty(reg);
  CRecordingFile again;
  again.Initialize(3, 0, "", win::FALSE);
  EXPECT_EQ(again.SaveFolder(), programFolder + "/Camera3/");
}

TEST(RecordFormat, StampAndClockPacking) {
  EXPECT_EQ(rvf::PackStamp(2024, 3, 15, 14, 3), 24u | (3u << 7) | (15u << 11) | (14u << 16) | (3u << 21));
  // The year is kept modulo 128 and the camera's low five bits.
  EXPECT_EQ(rvf::StampYear(rvf::PackStamp(2130, 1, 1, 0, 0)), 2002);
  EXPECT_EQ(rvf::StampCamera(rvf::PackStamp(2024, 1, 1, 0, 35)), 3);
  std::uint32_t s = rvf::PackStamp(2031, 12, 31, 23, 31);
  EXPECT_EQ(rvf::StampYear(s), 2031);
  EXPECT_EQ(rvf::StampMonth(s), 12);
  EXPECT_EQ(rvf::StampDay(s), 31);
  EXPECT_EQ(rvf::StampHour(s), 23);
  EXPECT_EQ(rvf::StampCamera(s), 31);
  EXPECT_EQ(s >> 26, 0u);
  std::uint32_t c = rvf::PackClockFields(59, 58, 999);
  EXPECT_EQ(c, 59u | (58u << 6) | (999u << 12));
  EXPECT_EQ(c >> 22, 0u);
  EXPECT_EQ(rvf::StampHourTime(rvf::PackStamp(2024, 3, 15, 14, 3)), kHour14);
  EXPECT_EQ(rvf::StampClockTime(rvf::PackStamp(2024, 3, 15, 14, 3), c), kHour14 + 59 * 60 + 58);
  std::uint32_t now = CRecordingFile::PackClock();
  EXPECT_LT(rvf::ClockMinute(now), 60);
  EXPECT_LT(rvf::ClockSecond(now), 61);
  EXPECT_LT(rvf::ClockMillisecond(now), 1000);
  EXPECT_EQ(now >> 22, 0u);
}

TEST(ArchiveLayout, LongPathsAreRefusedNotCut) {
  TempDir dir;
  // A base whose camera folder would need more than 259 characters.
  std::string deep = dir.Path() + "/" + std::string(150, 'a') + "/" + std::string(150, 'b');
  fs::create_directories(deep);
  CRecordingFile reader;
  reader.Initialize(3, 0, dir.Path(), win::TRUE);
  std::string before = reader.SaveFolder();
  EXPECT_EQ(reader.SetSavePath(deep, win::TRUE), "");
  EXPECT_EQ(reader.SaveFolder(), before);
  EXPECT_FALSE(fs::exists(deep + "/Camera3"));

  // A camera folder that fits, but whose recording path would not.
  std::size_t room = 259 - dir.Path().size() - 1 - std::string("/Camera3/").size();
  std::string base = dir.Path() + "/" + std::string(room - 150 - 1, 'c');
  base += "/" + std::string(150, 'd');
  fs::create_directories(base);
  std::string folder = reader.SetSavePath(base, win::TRUE);
  ASSERT_EQ(folder.size(), 259u);
  EXPECT_FALSE(reader.OpenRecording(kHour14));
  EXPECT_EQ(reader.GetFrameCount(kHour14), 0u);
  EXPECT_FALSE(reader.OpenLog(kHour14));
  // Nothing below the camera folder was made.
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace rvftest
