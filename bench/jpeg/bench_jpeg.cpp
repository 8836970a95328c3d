// Decoding one 640x240 4:2:2 JPEG frame: to YUY2 through the codec library
// (what the converter does for every MJPG frame), against TurboJPEG decoding
// the same frame straight to BGR, in the same run.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "KvxCodec.h"
#include "tests/support/CodecParams.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 240;

// A frame with the detail of a camera picture: gradients, edges and sensor noise.
std::vector<unsigned char> MakeFrame() {
  // Blue rises left to right, green top to bottom and red along the diagonal, each scaled to
  // 0..255 before noise.
  std::vector<unsigned char> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
  uint32_t state = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // A 32-bit linear congruential generator seeded 12345, so every run compresses the same
      // picture.
      state = state * 1664525u + 1013904223u;
      // The top three bits give 0..7, so the noise is -4..3.
      const int noise = static_cast<int>(state >> 29) - 4;
      int b = 255 * x / kWidth, g = 255 * y / kHeight, r = (x + y) * 255 / (kWidth + kHeight);
      // In 40 x 30 blocks whose column plus row is a multiple of 5, blue is inverted, giving hard
      // edges; the top-left block is one of them.
      if (((x / 40) + (y / 30)) % 5 == 0) b = 255 - b;
      unsigned char* p = &bgr[(static_cast<size_t>(y) * kWidth + x) * 3];
      auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = clamp(b + noise);
      p[1] = clamp(g + noise);
      p[2] = clamp(r + noise);
    }
  }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Pitch 0 means rows packed at 640 x 3 bytes, with 4:2:2 subsampling at quality 85. TurboJPEG
  // allocates the output, which is freed with tjFree after the copy.
  tjCompress2(tj, bgr.data(), kWidth, 0, kHeight, TJPF_BGR, &jpeg, &size, TJSAMP_422, 85, 0);
  std::vector<unsigned char> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

const std::vector<unsigned char>& Frame() {
  // The frame is built once, on first use, and shared by all three benchmarks.
  static const std::vector<unsigned char> frame = MakeFrame();
  return frame;
}

void KvxDecode(benchmark::State& state, uint32_t format) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(KVX_FOURCC('M', 'J', 'P', 'G'), CODEC_MODE_DECODE);
  if (h == nullptr) {
    state.SkipWithError("no MJPG codec");
    return;
  }
  // This starts from the codec's own parameters and changes only the output pixel format and the
  // size.
  CodecParams p = testsupport::GetParams(h);
  p.pixelFormat = format;
  p.width = kWidth;
  p.height = kHeight;
  KVX_SetParam(h, &p);
  KVX_DecodeStart(h);
  std::vector<unsigned char> picture(p.imageSize);
  const auto& frame = Frame();
  for (auto _ : state) {
    // size and flags go in by pointer, so both are set again for every frame.
    uint32_t size = static_cast<uint32_t>(frame.size()), flags = 1;
    if (KVX_DecodeFrame(h, picture.data(), frame.data(), &size, &flags) != CODEC_OK) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(picture.data());
  }
  KVX_DecodeEnd(h);
  KVX_ReleaseCodec(h);
  // Items are frames, so the rate reads as frames decoded per second.
  state.SetItemsProcessed(state.iterations());
  state.counters["jpeg_bytes"] = static_cast<double>(frame.size());
}

void BM_KvxDecodeYuy2(benchmark::State& state) { KvxDecode(state, KVX_FMT_YUY2); }
void BM_KvxDecodeRgb3(benchmark::State& state) { KvxDecode(state, KVX_FMT_RGB3); }

void BM_TurboJpegDecodeBgr(benchmark::State& state) {
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> picture(static_cast<size_t>(kWidth) * kHeight * 3);
  const auto& frame = Frame();
  // Pitch 0 and flags 0 give packed, top-down BGR rows.
  for (auto _ : state) {
    if (tjDecompress2(tj, frame.data(), frame.size(), picture.data(), kWidth, 0, kHeight, TJPF_BGR,
                      0) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(picture.data());
  }
  tjDestroy(tj);
  state.SetItemsProcessed(state.iterations());
  state.counters["jpeg_bytes"] = static_cast<double>(frame.size());
}

// These run in the order registered, so the TurboJPEG run sits between the two codec-library runs.
BENCHMARK(BM_KvxDecodeYuy2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TurboJpegDecodeBgr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvxDecodeRgb3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A failed init only warns. KvxDecode then skips when no MJPG codec can be acquired.
  if (KVX_CodecInit() != CODEC_OK) std::fprintf(stderr, "bench_jpeg: KVX_CodecInit failed\n");
  benchmark::RunSpecifiedBenchmarks();
  KVX_CodecClose();
  benchmark::Shutdown();
  return 0;
}
