// Helpers for the archive tests: the build's recordings, hours, and the byte
// offsets of record fields for patching fixtures.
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
#include "tests/support/Files.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace rvftest {

namespace fs = std::filesystem;

using testsupport::GetU32;
using testsupport::PutU32;
using testsupport::ReadFile;
using testsupport::RunRvfgen;
using testsupport::TempDir;
using testsupport::WriteFile;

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
