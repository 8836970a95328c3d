// Helpers of the end-to-end tests: a recording host for the transfer driver
// and frames decoded by ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "pipeline/Transfer.h"

namespace e2e {

namespace fs = std::filesystem;

// A host that records what the driver asks of it; `onPump` runs in each
// pump pass with the number of the frame about to be converted (1-based),
// `onStep` at each progress step with the number of frames written.
class RecordingHost : public ITransferHost {
 public:
  std::vector<std::string> messages;
  int rangeLow = -1, rangeHigh = -1, step = 0, position = -1, steps = 0, pumps = 0, pauses = 0;
  std::function<void(int)> onPump;
  std::function<void(int)> onStep;

  void ShowMessage(const char* text) override { messages.emplace_back(text); }
  void SetProgressRange(int low, int high) override {
    rangeLow = low;
    rangeHigh = high;
  }
  void SetProgressStep(int s) override { step = s; }
  void SetProgressPos(int pos) override { position = pos; }
  void StepProgress() override {
    position += step;
    ++steps;
    if (onStep) onStep(steps);
  }
  void PumpOneMessage() override {
    ++pumps;
    if (onPump) onPump(pumps);
  }
  void PauseBetweenFrames() override { ++pauses; }
};

// Frame `index` of a video file decoded by ffmpeg as top-down RGB24.
inline std::vector<std::uint8_t> DecodeFrameRgb(const std::string& path, int index, int width,
                                                int height) {
  std::string command = "ffmpeg -v error -threads 1 -i " + testsupport::ShellQuote(path) +
                        " -vf 'select=eq(n\\," + std::to_string(index) +
                        ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  std::string out;
  testsupport::RunCommand(command, out);
  if (out.size() != static_cast<size_t>(width) * height * 3) return {};
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace e2e
