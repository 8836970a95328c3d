// Recordings for tests, in an archive folder laid out as the recorder lays it
// out (ROOT/Camera<N>/<YYYYMMDD>/<YYYYMMDDHH>_<NN>.rvf):
//  - Rvfgen: a real recording (real MJPEG / MPEG-4 frames, captions, audio,
//    hour log) written by the build's rvfgen;
//  - WriteRecording: a recording of hand-made frames, written in this process
//    (links the archive library), for cases rvfgen has no option for.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/RecordingWriter.h"
#include "platform/time/Time.h"
#include "tests/support/Process.h"

namespace testsupport {

struct Recording {
  bool ok = false;
  std::string path;    // the recording rvfgen wrote
  std::string output;  // what rvfgen printed (with its errors), for failure messages
  int status = -1;     // rvfgen's exit status
};

// rvfgen with exactly these arguments (--out and all), for rvfgen's own tests.
inline Recording RunRvfgen(const std::string& arguments) {
  Recording r;
  r.ok = RunCommand(BuildProgram("rvfgen") + " " + arguments + " 2>&1", r.output, &r.status);
  // On success rvfgen prints the path of the recording, on its last line.
  const std::string out = Chomp(r.output);
  if (r.ok) r.path = out.substr(out.find_last_of('\n') + 1);
  return r;
}

// A recording of `camera` for `hour` (YYYYMMDDHH) under the archive `root`,
// with rvfgen's other options, e.g. "--codec MJPG --width 640 --frames 20".
inline Recording Rvfgen(const std::string& root, const std::string& options, int camera = 1,
                        const std::string& hour = "2003011509") {
  return RunRvfgen("--out " + ShellQuote(root) + " --camera " + std::to_string(camera) +
                   " --hour " + hour + " " + options);
}

// Where the recorder keeps `camera`'s recording of that hour (local time).
inline std::string RecordingPath(const std::string& root, int camera, platform::TimeValue hour) {
  std::tm tm{};
  platform::LocalFields(hour, tm);
  char tail[64];
  std::snprintf(tail, sizeof tail, "/Camera%d/%04d%02d%02d/%04d%02d%02d%02d_%02d.rvf", camera,
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, camera);
  return root + tail;
}

// Writes `frames` as camera's recording of that hour under `root` (folders
// made as needed); its path, or "" when it could not be written.
inline std::string WriteRecording(const std::string& root, int camera, platform::TimeValue hour,
                                  const std::vector<rvf::FrameInput>& frames) {
  const std::string path = RecordingPath(root, camera, hour);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  rvf::CRecordingWriter writer;
  if (!writer.Create(path, camera, hour, 0)) return {};
  for (const rvf::FrameInput& f : frames)
    if (!writer.AddFrame(f)) return {};
  return writer.Finish() ? path : std::string();
}

}  // namespace testsupport
