// Helpers for the archive tests: temporary folders, rvfgen runs, byte patches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/RecordFormat.h"
#include "platform/time/Time.h"

namespace rvftest {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "rvf-archive-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made != nullptr) m_path = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline std::string RvfgenPath() { return std::string(RVF_BINARY_DIR) + "/bin/rvfgen"; }

// Runs rvfgen with the arguments; returns the path it printed ("" on failure).
inline std::string RunRvfgen(const std::string& args, int* status = nullptr) {
  std::string command = RvfgenPath() + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return rc == 0 ? out : std::string();
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t GetU32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Hours of the generated recordings (the tests run with TZ=UTC).
inline platform::TimeValue Hour(int year, int month, int day, int hour) {
  return platform::MakeLocalTime(year, month, day, hour, 0, 0);
}

// Byte offsets inside records, for patching fixtures.
constexpr std::size_t kSequenceField = 8;
constexpr std::size_t kPrevField = 20;
constexpr std::size_t kNextField = 24;
constexpr std::size_t kEntryCountField = 36;
constexpr std::size_t kSlotOffsetsField = 2096;
constexpr std::size_t kFrameDataSizeField = 48;
constexpr std::size_t kFrameTextField = 52;
constexpr std::size_t kFrameGroupField = 56;
constexpr std::size_t kFrameSlotField = 60;
constexpr std::size_t kTextLengthField = 106;
// Stream header fields (video stream at 84).
constexpr std::size_t kVideoStream = 84;
constexpr std::size_t kAudioStream = 136;
constexpr std::size_t kStreamCount = 32;
constexpr std::size_t kStreamFirstChunk = 36;
constexpr std::size_t kStreamLastChunk = 40;
constexpr std::size_t kStreamFirstIndex = 44;
constexpr std::size_t kStreamLastIndex = 48;

}  // namespace rvftest

#include "archive/RecordingFile.h"

namespace rvftest {

#ifdef ARCHIVE_TEST_DATA
// The recordings that the build writes with rvfgen (see CMakeLists.txt):
// camera 3, 2024-03-15 14h: 1100 MJPG frames at 6 fps, a text every 7th frame, audio;
// camera 3, 2024-03-15 15h: 600 MP42 frames 640 wide, groups of 12, a text every 5th;
// camera 5, 2024-03-15 09h: 40 frames of code 201, a text every 3rd frame, audio.
inline std::string DataRoot() { return ARCHIVE_TEST_DATA; }
inline const platform::TimeValue kHour14 = Hour(2024, 3, 15, 14);
inline const platform::TimeValue kHour15 = Hour(2024, 3, 15, 15);
inline const platform::TimeValue kHour09 = Hour(2024, 3, 15, 9);

inline std::string RecordingPath(const std::string& root, int camera, const char* name) {
  return root + "/Camera" + std::to_string(camera) + "/20240315/" + name;
}

// Copies one recording (and its log) of the build's archive into root.
inline std::string CopyRecording(const std::string& root, int camera, const char* stem) {
  std::string from = RecordingPath(DataRoot(), camera, "");
  std::string to = RecordingPath(root, camera, "");
  fs::create_directories(to);
  fs::copy_file(from + stem + ".rvf", to + stem + ".rvf", fs::copy_options::overwrite_existing);
  std::error_code ec;
  fs::copy_file(from + stem + ".log", to + stem + ".log", fs::copy_options::overwrite_existing, ec);
  return to + stem + ".rvf";
}

#endif

// Opens an hour as the transfer driver does: read-only, the archive root as
// the save path, then the recording and its log.
inline bool OpenAsDriver(rvf::CRecordingFile& reader, const std::string& root, int camera,
                         platform::TimeValue hour) {
  reader.Initialize(camera, 0, "", win::FALSE);
  if (reader.SetSavePath(root + "/", win::FALSE).empty()) return false;
  if (!reader.OpenRecording(hour)) return false;
  reader.OpenLog(hour);
  return true;
}

// Frames per second of the generated recordings.
constexpr int kFps = 6;

}  // namespace rvftest
