// Helpers of the end-to-end tests: a temporary archive, rvfgen recordings,
// a recording host for the transfer driver, byte patches and decoded frames.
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

#include "../support/Ffprobe.h"
#include "pipeline/Transfer.h"

namespace e2e {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "rvf-e2e-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) m_path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

inline std::string BinDir() { return std::string(RVF_BINARY_DIR) + "/bin"; }

struct Generated {
  std::string path;  // the recording, ROOT/Camera<N>/<YYYYMMDD>/<YYYYMMDDHH>_<NN>.rvf
  bool ok = false;
};

// rvfgen with its options, e.g. "--codec MJPG --width 640 --frames 20".
inline Generated Rvfgen(const std::string& root, const std::string& options,
                        int camera = 1, const std::string& hour = "2003011509") {
  Generated g;
  std::string out;
  std::string command = BinDir() + "/rvfgen --out " + avitest::ShellQuote(root) + " --camera " +
                        std::to_string(camera) + " --hour " + hour + " " + options + " 2>&1";
  g.ok = avitest::RunCommand(command, out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  g.path = out;
  return g;
}

// Overwrites bytes of a file in place.
inline bool Patch(const std::string& path, std::uint64_t offset, const void* bytes, size_t size) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return false;
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

// A host that records what the driver asks of it; `onPump` runs in each
// pump pass with the number of the frame about to be converted (1-based).
class RecordingHost : public ITransferHost {
 public:
  std::vector<std::string> messages;
  int rangeLow = -1, rangeHigh = -1, step = 0, position = -1, steps = 0, pumps = 0, pauses = 0;
  std::function<void(int)> onPump;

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
  std::string command = "ffmpeg -v error -threads 1 -i " + avitest::ShellQuote(path) +
                        " -vf 'select=eq(n\\," + std::to_string(index) +
                        ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  std::string out;
  avitest::RunCommand(command, out);
  if (out.size() != static_cast<size_t>(width) * height * 3) return {};
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace e2e
