// Walking a full hour recording frame by frame (ReadFirstFrame, then
// ReadNextFrame with data to the end) against reading the same file in one
// sequential pass. The ratio of the two is printed at the end of the run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/RecordingFile.h"
#include "archive/RecordingWriter.h"
#include "bench/support/Reporter.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 21600;  // one hour at 6 frames per second
constexpr int kCamera = 1;

// The hour recording, written once: frames of 1 to 7 KB, a caption every
// 30th frame, one second of audio per second, as a recorder would write it.
struct Recording {
  testsupport::TempDir dir{"bench-archive"};
  std::string root;
  std::string path;
  platform::TimeValue hour = 0;
  std::uint64_t bytes = 0;
  std::uint64_t frameBytes = 0;

  // Any failed step aborts the run, so the benchmarks never time a missing or partly written
  // recording.
  Recording() {
    if (dir.Path().empty()) std::abort();
    root = dir.Path();
    hour = platform::MakeLocalTime(2024, 3, 15, 14, 0, 0);
    fs::create_directories(root + "/Camera1/20240315");
    // The walk benchmark gives the reader only this root, camera 1 and the hour, never this path,
    // so the file sits under the camera's folder for that date.
    path = root + "/Camera1/20240315/2024031514_01.rvf";
    rvf::CRecordingWriter writer;
    if (!writer.Create(path, kCamera, hour, 0)) std::abort();
    std::vector<std::uint8_t> data(8192);
    std::uint32_t seed = 12345;
    // An 8192-byte pseudo-random buffer is filled once; every frame's data is a prefix of it,
    // starting at byte 0.
    for (auto& b : data) b = static_cast<std::uint8_t>(seed = seed * 1103515245 + 12345);
    std::vector<std::uint8_t> audio(8000, 0x80);
    rvf::CaptionText text{0x00FFFF, 1, "POS 03 RECEIPT 000123\nTOTAL 12.50"};
    for (int i = 0; i < kFrames; ++i) {
      // The frame's millisecond within the hour, split into minutes, seconds and milliseconds:
      // frame 7 gives 7000 / 6 = 1166 ms, packed as (0, 1, 166).
      int ms = i * 1000 / 6;
      rvf::FrameInput frame;
      frame.clock = rvf::PackClockFields(ms / 60000, ms / 1000 % 60, ms % 1000);
      // Sizes run from 1024 to 7167 bytes; the unsigned product wraps modulo 2^32 and scatters
      // them, e.g. frame 1 gives 2654435761 % 6144 = 433, so 1457 bytes.
      frame.data = std::span<const std::uint8_t>(data.data(), 1024 + (i * 2654435761u) % 6144);
      frame.text = i % 30 == 0 ? &text : nullptr;
      frameBytes += frame.data.size();
      if (!writer.AddFrame(frame)) std::abort();
      // Every 6th frame, once per second, adds an 8000-byte audio chunk stamped with that frame's
      // clock.
      if (i % 6 == 0 && !writer.AddAudio(frame.clock, audio)) std::abort();
    }
    if (!writer.Finish()) std::abort();
    // Measured on disk after Finish, so it counts headers, captions, audio and index blocks, not
    // just frame data; the sequential read is checked against it.
    bytes = fs::file_size(path);
  }
};

const Recording& TheRecording() {
  // Built once on first call; main calls this before any benchmark runs, so writing the file is
  // never timed.
  static Recording recording;
  return recording;
}

void BM_WalkAllFrames(benchmark::State& state) {
  const Recording& r = TheRecording();
  // 320 × 240 × 3 bytes, well above the largest frame of 7167 bytes.
  std::vector<std::uint8_t> buffer(230400);
  std::int64_t frames = 0;
  for (auto _ : state) {
    // A fresh reader each iteration, so opening the recording is part of every timed walk.
    rvf::CRecordingFile reader;
    reader.Initialize(kCamera, 0, r.root, win::FALSE);
    if (!reader.OpenRecording(r.hour)) {
      state.SkipWithError("cannot open the recording");
      break;
    }
    rvf::FrameRecord rec{};
    if (!reader.ReadFirstFrame(&rec, buffer.data(), buffer.size())) {
      state.SkipWithError("no first frame");
      break;
    }
    int n = 0;
    // The walk ends on a record whose sequence is -1; n counts each record before the next read.
    while (rec.chunk.sequence != -1) {
      ++n;
      rec = reader.ReadNextFrame(buffer.data(), buffer.size(), rec, 1);
    }
    if (n != kFrames) {
      state.SkipWithError("walk ended early");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    frames += n;
  }
  // Both benchmarks report against the whole file size, so their byte rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.bytes));
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkAllFrames)->Unit(benchmark::kMillisecond);

void BM_SequentialRead(benchmark::State& state) {
  const Recording& r = TheRecording();
  std::vector<std::uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    // The baseline reads the file front to back in 1 MiB pieces with no parsing.
    int fd = ::open(r.path.c_str(), O_RDONLY);
    std::uint64_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<std::uint64_t>(got);
    ::close(fd);
    if (total != r.bytes) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.bytes));
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheRecording();  // written before anything is timed
  benchsupport::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The walk's time over the sequential read's time.
  const double walk = reporter.FastestReal("BM_WalkAllFrames"), walkCpu = reporter.FastestCpu("BM_WalkAllFrames");
  const double sequential = reporter.FastestReal("BM_SequentialRead"),
               sequentialCpu = reporter.FastestCpu("BM_SequentialRead");
  // With a filter that runs only one benchmark, one of the times is 0 and no ratio is printed.
  if (walk > 0 && sequential > 0) {
    const Recording& r = TheRecording();
    std::printf("recording: %d frames, %.1f MB (%.1f MB of frame data)\n", kFrames, r.bytes / 1e6,
                r.frameBytes / 1e6);
    // The CPU ratio prints as 0.00 when the sequential read shows no CPU time.
    std::printf("walk / sequential read = %.2f (wall time), %.2f (CPU time)\n", walk / sequential,
                sequentialCpu > 0 ? walkCpu / sequentialCpu : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
