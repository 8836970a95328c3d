// ffprobe as an independent reader of the files we write: the first video
// stream's codec, size, frame rate and decoded frame count, and the key-frame
// flags of its packets.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace testsupport {

struct ProbeResult {
  bool ran = false;  // ffprobe ran and exited with 0
  std::string codec;
  int width = 0;
  int height = 0;
  std::string frameRate;  // r_frame_rate, e.g. "6/1"
  long readFrames = -1;   // frames decoded (nb_read_frames)
  std::string output;     // the whole output, for failure messages
};

inline bool HaveFfprobe() {
  std::string out;
  return RunCommand("ffprobe -version 2>/dev/null", out);
}

inline ProbeResult ProbeVideo(const std::string& path) {
  ProbeResult r;
  r.ran = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                     "stream=codec_name,width,height,r_frame_rate,nb_read_frames "
                     "-of default=noprint_wrappers=1 " + ShellQuote(path) + " 2>&1",
                     r.output);
  std::size_t pos = 0;
  while (pos < r.output.size()) {
    std::size_t eol = r.output.find('\n', pos);
    if (eol == std::string::npos) eol = r.output.size();
    std::string line = r.output.substr(pos, eol - pos);
    pos = eol + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") r.codec = value;
    else if (key == "width") r.width = std::atoi(value.c_str());
    else if (key == "height") r.height = std::atoi(value.c_str());
    else if (key == "r_frame_rate") r.frameRate = value;
    else if (key == "nb_read_frames") r.readFrames = std::atol(value.c_str());
  }
  return r;
}

// Key-frame flag of every packet of the first video stream, in order.
inline std::vector<bool> ProbeKeyFlags(const std::string& path) {
  std::string out;
  std::vector<bool> keys;
  if (!RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                      ShellQuote(path) + " 2>/dev/null",
                  out))
    return keys;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    if (eol > pos) keys.push_back(out[pos] == 'K');
    pos = eol + 1;
  }
  return keys;
}

}  // namespace testsupport
