// The picture kernels on a 640 x 240 picture beside a plain copy of the same
// bytes (640 x 240 x 3: what YuyvToBgr24 writes and Bgr24ToRgb16 reads), and
// the whole "MJPG" path of one 640-wide recorder frame (decode through the
// codec library, both conversions, line doubling) beside TurboJPEG's direct
// decode of the same frame to 24-bit.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "KvxCodec.h"
#include "archive/RecordingFile.h"
#include "pipeline/ColorTables.h"
#include "pipeline/FrameDecoder.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

using win::BYTE;
using win::WORD;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 240;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

// Seed 1 is fixed, so every benchmark and every run gets the same bytes. Each byte is the low
// eight bits of one generator output.
std::vector<BYTE> RandomBytes(std::size_t n) {
  std::mt19937 rng(1);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = static_cast<BYTE>(rng());
  return v;
}

// This sets the floor for the kernels: it moves the 460800 bytes of a 640 x 240 x 3 picture with
// no arithmetic.
void BM_Memcpy640x240x3(benchmark::State& state) {
  const auto src = RandomBytes(kPixels * 3);
  std::vector<BYTE> dst(kPixels * 3);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // The 460800 bytes counted here are the same figure the two separate conversion benchmarks
  // report, so their rates line up.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy640x240x3);

void BM_YuyvToBgr24_640x240(benchmark::State& state) {
  const auto src = RandomBytes(kPixels * 2);
  std::vector<BYTE> dst(kPixels * 3);
  for (auto _ : state) {
    g_colorTables.YuyvToBgr24(src.data(), dst.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_YuyvToBgr24_640x240);

void BM_Bgr24ToRgb16_640x240(benchmark::State& state) {
  const auto src = RandomBytes(kPixels * 3);
  std::vector<WORD> dst(kPixels);
  for (auto _ : state) {
    // The count is in pixels, not bytes: 153600 pixels are read as 460800 bytes and written as
    // 153600 16-bit words.
    Bgr24ToRgb16(src.data(), dst.data(), unsigned(kPixels));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Bgr24ToRgb16_640x240);

// The same two steps in one pass, into the 640 x 240 picture and into the
// doubled 640 x 480 one; compare with the sum of the two above (and a
// DoubleLines for the second).
void BM_YuyvToRgb16_640x240(benchmark::State& state) {
  // The registration passes 1 or 2. With 2 the output is the doubled 640 x 480 picture, so dst
  // holds kPixels * repeat words.
  const int repeat = static_cast<int>(state.range(0));
  const auto src = RandomBytes(kPixels * 2);
  std::vector<WORD> dst(kPixels * repeat);
  for (auto _ : state) {
    if (!g_colorTables.YuyvToRgb16(src, dst, kWidth, kHeight, repeat)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // This counts the 307200 input bytes, while the two separate steps count 460800, so compare
  // times here rather than bytes per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_YuyvToRgb16_640x240)->Arg(1)->Arg(2);

void BM_DoubleLines640x480x2(benchmark::State& state) {
  std::vector<BYTE> picture = RandomBytes(921600);
  for (auto _ : state) {
    // The 16 is the same bit count the MJPG path passes from biBitCount. The picture is doubled in
    // place, since only one pointer is given.
    DoubleLines(picture.data(), 16);
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DoubleLines640x480x2);

// The first frame of a 640-wide "MJPG" recording written by the build's rvfgen.
struct MjpgFrame {
  // record and data hold the recording's first frame. A non-empty error makes both MJPG benchmarks
  // skip.
  rvf::FrameRecord record{};
  std::vector<BYTE> data;
  std::string error;
};

MjpgFrame LoadMjpgFrame() {
  MjpgFrame f;
  const testsupport::TempDir dir("bench-decoder");
  const fs::path root = dir.Path();
  // The hour given to rvfgen and the hour OpenRecording asks for below must name the same
  // recording, or the read fails.
  const testsupport::Recording r =
      testsupport::Rvfgen(dir.Path(), "--frames 1 --codec MJPG --width 640", 1, "2024030510");
  if (!r.ok) {
    f.error = "rvfgen failed: " + r.output;
  } else {
    rvf::CRecordingFile reader;
    reader.Initialize(1, 0, "", win::FALSE);
    reader.SetSavePath(root.string() + "/", win::FALSE);
    // The buffer is sized before the read, which is limited to f.data.size(). It is then cut down
    // to the frame's dataSize.
    f.data.resize(230400);
    if (!reader.OpenRecording(platform::MakeLocalTime(2024, 3, 5, 10, 0, 0)) ||
        !reader.ReadFirstFrame(&f.record, f.data.data(), f.data.size())) {
      f.error = "cannot read the recording rvfgen wrote";
    }
    f.data.resize(f.record.dataSize);
  }
  return f;
}

const MjpgFrame& Frame() {
  // As a function-local static, the recording is generated once per process, on first use by
  // either MJPG benchmark, and both share any load error.
  static const MjpgFrame frame = LoadMjpgFrame();
  return frame;
}

void BM_MjpgPath640x240(benchmark::State& state) {
  const MjpgFrame& f = Frame();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  CFrameDecoder decoder;
  win::BITMAPINFOHEADER bih{};
  std::vector<BYTE> picture(kPictureBytes), yuyv(kMjpgWorkBytes), bgr(kMjpgWorkBytes);
  for (auto _ : state) {
    // Decode returns 0 on success and fills bih. The biBitCount in bih then drives DoubleLines
    // below.
    if (decoder.Decode(f.data.data(), yuyv.data(), &f.record, nullptr, &bih, yuyv.size()) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    g_colorTables.YuyvToBgr24(yuyv.data(), bgr.data(), kWidth, kHeight);
    // The 640 x 240 16-bit pixels go to the start of picture, and DoubleLines then turns them into
    // 480 lines in place.
    Bgr24ToRgb16(bgr.data(), reinterpret_cast<WORD*>(picture.data()), unsigned(kPixels));
    DoubleLines(picture.data(), bih.biBitCount);
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
  decoder.Release();
  state.counters["jpeg_bytes"] = double(f.data.size());
}
BENCHMARK(BM_MjpgPath640x240)->Unit(benchmark::kMicrosecond);

void BM_TurboJpegBgr24_640x240(benchmark::State& state) {
  const MjpgFrame& f = Frame();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  tjhandle tj = tjInitDecompress();
  std::vector<BYTE> picture(kPixels * 3);
  for (auto _ : state) {
    // The pitch is 640 x 3 bytes in BGR order. TJFLAG_BOTTOMUP writes the last picture row first,
    // as a bottom-up bitmap stores it.
    if (tjDecompress2(tj, f.data.data(), f.data.size(), picture.data(), kWidth, kWidth * 3,
                      kHeight, TJPF_BGR, TJFLAG_BOTTOMUP) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
  tjDestroy(tj);
}
BENCHMARK(BM_TurboJpegBgr24_640x240)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A failed init only warns, so the benchmarks that need no codec still run.
  if (KVX_CodecInit() != 0) std::fprintf(stderr, "bench_decoder: no codec registered\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  KVX_CodecClose();
  return 0;
}
