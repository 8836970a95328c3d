// Recordings of real MJPG frames written in this process with the recording
// writer (links the archive library and jpeg_test_fixtures): stamped at a
// given rate, at any path and under any name, with the stamps' camera and
// hour chosen apart from the name. One frame's data can be made undecodable.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "JpegFixtures.h"
#include "archive/RecordingWriter.h"
#include "platform/time/Time.h"
#include "tests/support/Recordings.h"

namespace testsupport {

struct MjpgRecording {
  int camera = 2;                                   // the stamps' camera
  int year = 2024, month = 3, day = 15, hour = 15;  // the stamps' hour
  int frames = 9;
  double fps = 6;          // frame k is stamped k / fps seconds into the hour
  int damagedFrame = -1;   // this frame's data is junk that no JPEG decoder takes
  std::uint32_t seed = 1;  // pictures differ with the seed

  platform::TimeValue Hour() const { return platform::MakeLocalTime(year, month, day, hour, 0, 0); }
};

// Where the recorder keeps this recording under the archive `root`.
inline std::string LayoutPath(const std::string& root, const MjpgRecording& s) {
  return RecordingPath(root, s.camera, s.Hour());
}

// Writes the recording at `path`, creating its folders; false on failure.
inline bool WriteMjpgRecording(const std::string& path, const MjpgRecording& s) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  rvf::CRecordingWriter writer;
  if (!writer.Create(path, s.camera, s.Hour(), 0)) return false;
  for (int k = 0; k < s.frames; ++k) {
    const auto ms = static_cast<long long>(std::llround(k * 1000.0 / s.fps));
    jpegtest::Bytes data = jpegtest::Compress(jpegtest::MakeBgr(320, 240, s.seed * 1000 + k), 320, 240,
                                              jpegtest::Sampling::S422, 80);
    if (k == s.damagedFrame) data.assign(data.size(), 0x5A);
    rvf::FrameInput frame;
    frame.clock = rvf::PackClockFields(static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                                       static_cast<int>(ms % 1000));
    frame.data = data;
    if (!writer.AddFrame(frame)) return false;
  }
  return writer.Finish();
}

}  // namespace testsupport
