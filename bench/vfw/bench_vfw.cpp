// The drivers' colour conversion of 640x480 pictures beside libswscale, in
// one run: bottom-up 5-5-5 DIB -> I420 (every frame the converter writes)
// and I420 -> 5-5-5 DIB (every MS-MPEG-4 frame it decodes), and the 24-bit
// and YUY2 kinds besides.
//
// libswscale runs with the settings the drivers used before (bicubic,
// accurate rounding, full chroma input), with the same filter as ours where
// it has one (the area mean for 4:2:0), and with its fastest settings for
// comparison. Rates are per CPU second: the machine is shared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/vfw/ColorConvert.h"
#include "platform/wintypes.h"
#include "bench/support/Interleaved.h"
#include "bench/support/Reporter.h"

namespace {

using vfw::detail::ConstPlane420;
using vfw::detail::Kernels;
using vfw::detail::Plane420;

constexpr int kWidth = 640, kHeight = 480;
// The enumerator values are the benchmark arguments and index kKindNames, so the two must stay in
// the same order.
enum Kind { kRgb555, kBgr24, kYuy2 };
const char* const kKindNames[] = {"Rgb555", "Bgr24", "Yuy2"};

// 5-5-5 and YUY2 both take two bytes per pixel; only the 24-bit kind takes three.
int BitCount(int kind) { return kind == kBgr24 ? 24 : 16; }
std::size_t Stride(int kind) { return win::DibStride(kWidth, static_cast<win::WORD>(BitCount(kind))); }
AVPixelFormat SwsFormat(int kind) {
  // The little-endian 5-5-5 format matches Picture, which stores each pixel's low byte first.
  return kind == kRgb555 ? AV_PIX_FMT_RGB555LE : kind == kBgr24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
}

// A camera-like bottom-up DIB of each kind: gradients with sensor noise.
const std::vector<std::uint8_t>& Picture(int kind) {
  // One picture per kind, built on its first request and kept for the run; references into a
  // std::map stay valid as other kinds are added.
  static std::map<int, std::vector<std::uint8_t>> pictures;
  auto& pic = pictures[kind];
  // A built picture is never empty (stride times 480 lines), so an empty vector means this kind
  // has not been built yet.
  if (!pic.empty()) return pic;
  const std::size_t stride = Stride(kind);
  pic.assign(stride * kHeight, 0);
  // Every kind restarts from the same seed, so all three pictures carry the same noise sequence.
  std::uint32_t seed = 99;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = pic.data() + stride * y;
    for (int x = 0; x < kWidth; ++x) {
      // A linear congruential step that wraps at 32 bits through unsigned arithmetic.
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the noise runs from -8 to 7.
      const int noise = static_cast<int>(seed >> 28) - 8;
      // Red ramps across the width (x = 320 gives 127), green down the height, and blue along the
      // diagonal with the noise subtracted.
      const int r = std::clamp(x * 255 / kWidth + noise, 0, 255);
      const int g = std::clamp(y * 255 / kHeight + noise, 0, 255);
      const int b = std::clamp((x + y) * 255 / (kWidth + kHeight) - noise, 0, 255);
      if (kind == kRgb555) {
        // Five bits per channel with red in bits 10-14, green in 5-9 and blue in 0-4, top bit
        // clear; r = 255, g = 0, b = 8 gives 0x7C01.
        const int v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        row[2 * x] = static_cast<std::uint8_t>(v);
        row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      } else if (kind == kBgr24) {
        // A 24-bit DIB stores blue, green, red.
        row[3 * x] = static_cast<std::uint8_t>(b);
        row[3 * x + 1] = static_cast<std::uint8_t>(g);
        row[3 * x + 2] = static_cast<std::uint8_t>(r);
      } else {
        // Luma weights red, green and blue 1:2:1; the sum reaches 1020 at white, so the value
        // spans 16 (black) to 235 (white).
        row[2 * x] = static_cast<std::uint8_t>(16 + (r + 2 * g + b) * 219 / 1020);
        // Even pixels carry U from (b - g) / 4 and odd pixels V from (r - g) / 4, each from that
        // pixel's own colour, which keeps chroma within 128 plus or minus 63.
        row[2 * x + 1] = static_cast<std::uint8_t>(x % 2 == 0 ? 128 + (b - g) / 4 : 128 + (r - g) / 4);
      }
    }
  }
  return pic;
}

// I420 planes with libavcodec's kind of line padding.
struct Frame {
  // Each line is padded 64 bytes past the 640 visible luma bytes and 32 past the 320 chroma bytes;
  // the padded lengths are the strides every converter here is given.
  static constexpr int kLine = 640 + 64, kChromaLine = 320 + 32;
  // Chroma planes have 240 lines of kChromaLine bytes; each plane has 64 spare bytes after its
  // last line.
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(kLine * kHeight + 64),
                            u = std::vector<std::uint8_t>(kChromaLine * kHeight / 2 + 64),
                            v = std::vector<std::uint8_t>(kChromaLine * kHeight / 2 + 64);
  // Out and In hand the same three buffers, writable for a conversion to I420 and read-only for a
  // conversion from it.
  Plane420 Out() { return {y.data(), u.data(), v.data(), kLine, kChromaLine, kChromaLine}; }
  ConstPlane420 In() const { return {y.data(), u.data(), v.data(), kLine, kChromaLine, kChromaLine}; }
};

// The encoded picture of each kind, as a decoder would give it.
const Frame& DecodedFrame() {
  // Built once from the 5-5-5 picture by our own converter, called without a Kernels argument, so
  // every FromI420 run, ours and libswscale alike, reads the same planes.
  static const Frame frame = [] {
    Frame f;
    const auto& pic = Picture(kRgb555);
    const auto stride = static_cast<std::ptrdiff_t>(Stride(kRgb555));
    // The last row in memory is the top line of a bottom-up DIB, and the negative stride steps
    // back one row per line.
    vfw::detail::Rgb555ToI420(pic.data() + stride * (kHeight - 1), -stride, kWidth, kHeight, f.Out());
    return f;
  }();
  return frame;
}

// state.range(0) is a Kind; kernels picks which implementation of our converters is timed.
void ToI420Ours(benchmark::State& state, Kernels kernels) {
  const int kind = static_cast<int>(state.range(0));
  const auto& pic = Picture(kind);
  const auto stride = static_cast<std::ptrdiff_t>(Stride(kind));
  const std::uint8_t* top = pic.data() + stride * (kHeight - 1);
  // The output frame is allocated before the timed loop, so only the conversion is measured.
  Frame frame;
  for (auto _ : state) {
    switch (kind) {
      case kRgb555: vfw::detail::Rgb555ToI420(top, -stride, kWidth, kHeight, frame.Out(), kernels); break;
      case kBgr24: vfw::detail::Bgr24ToI420(top, -stride, kWidth, kHeight, frame.Out(), kernels); break;
      // Every kind other than 5-5-5 and 24-bit reaches here, which among the registered arguments
      // is only YUY2.
      default: vfw::detail::Yuy2ToI420(top, -stride, kWidth, kHeight, frame.Out(), kernels); break;
    }
    benchmark::DoNotOptimize(frame.y.data());
  }
  // One item per picture, so items_per_second is pictures per second, the counter main compares.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kKindNames[kind]);
}

void FromI420Ours(benchmark::State& state, Kernels kernels) {
  const int kind = static_cast<int>(state.range(0));
  const Frame& frame = DecodedFrame();
  const auto stride = static_cast<std::ptrdiff_t>(Stride(kind));
  // Exactly 480 rows, written from the last row upward through the negative stride.
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(stride) * kHeight);
  std::uint8_t* top = dib.data() + stride * (kHeight - 1);
  for (auto _ : state) {
    switch (kind) {
      case kRgb555: vfw::detail::I420ToRgb555(frame.In(), kWidth, kHeight, top, -stride, kernels); break;
      case kBgr24: vfw::detail::I420ToBgr24(frame.In(), kWidth, kHeight, top, -stride, kernels); break;
      default: vfw::detail::I420ToYuy2(frame.In(), kWidth, kHeight, top, -stride, kernels); break;
    }
    benchmark::DoNotOptimize(dib.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kKindNames[kind]);
}

// libswscale, reading and writing the bottom-up DIB through a negative stride.
void ToI420Sws(benchmark::State& state, int flags) {
  const int kind = static_cast<int>(state.range(0));
  const auto& pic = Picture(kind);
  const int stride = static_cast<int>(Stride(kind));
  SwsContext* sws = sws_getContext(kWidth, kHeight, SwsFormat(kind), kWidth, kHeight,
                                   AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
  if (sws == nullptr) return state.SkipWithError("sws_getContext failed");
  Frame frame;
  // Packed input has one plane; the remaining pointers are zero-initialised.
  const std::uint8_t* src[4] = {pic.data() + static_cast<std::size_t>(stride) * (kHeight - 1)};
  // A negative stride makes libswscale read from the top line at the end of the buffer back
  // towards its start.
  const int srcStride[4] = {-stride};
  std::uint8_t* dst[4] = {frame.y.data(), frame.u.data(), frame.v.data()};
  const int dstStride[4] = {Frame::kLine, Frame::kChromaLine, Frame::kChromaLine};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    benchmark::DoNotOptimize(frame.y.data());
  }
  sws_freeContext(sws);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kKindNames[kind]);
}

void FromI420Sws(benchmark::State& state, int flags) {
  const int kind = static_cast<int>(state.range(0));
  // flags is this call's copy, so the extra flag reaches only the 24-bit run.
  if (kind == kBgr24) flags |= SWS_FULL_CHR_H_INT;  // as the drivers did
  const Frame& frame = DecodedFrame();
  const int stride = static_cast<int>(Stride(kind));
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight,
                                   SwsFormat(kind), flags, nullptr, nullptr, nullptr);
  if (sws == nullptr) return state.SkipWithError("sws_getContext failed");
  // Room for 481 rows: the first line written is the extra row at the end, the writes move back to
  // row 1, and row 0 is never written.
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(stride) * (kHeight + 1));
  const std::uint8_t* src[4] = {frame.y.data(), frame.u.data(), frame.v.data()};
  const int srcStride[4] = {Frame::kLine, Frame::kChromaLine, Frame::kChromaLine};
  std::uint8_t* dst[4] = {dib.data() + static_cast<std::size_t>(stride) * kHeight};
  const int dstStride[4] = {-stride};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    benchmark::DoNotOptimize(dib.data());
  }
  sws_freeContext(sws);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kKindNames[kind]);
}

// The settings both SwsFormer benchmarks use and main compares our rate against.
constexpr int kFormer = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP;

// Each wrapper fixes the kernels or libswscale flags; the Kind comes from the arguments the
// benchmark is registered with.
void BM_ToI420_Ours(benchmark::State& s) { ToI420Ours(s, Kernels::Best); }
void BM_ToI420_OursSse2(benchmark::State& s) { ToI420Ours(s, Kernels::Sse2); }
void BM_ToI420_OursPortable(benchmark::State& s) { ToI420Ours(s, Kernels::Portable); }
void BM_ToI420_SwsFormer(benchmark::State& s) { ToI420Sws(s, kFormer); }
void BM_ToI420_SwsAreaAccurate(benchmark::State& s) { ToI420Sws(s, SWS_AREA | SWS_ACCURATE_RND); }
void BM_ToI420_SwsBilinearAccurate(benchmark::State& s) { ToI420Sws(s, SWS_BILINEAR | SWS_ACCURATE_RND); }
void BM_ToI420_SwsFastBilinearAccurate(benchmark::State& s) { ToI420Sws(s, SWS_FAST_BILINEAR | SWS_ACCURATE_RND); }
void BM_ToI420_SwsFastBilinear(benchmark::State& s) { ToI420Sws(s, SWS_FAST_BILINEAR); }
void BM_FromI420_Ours(benchmark::State& s) { FromI420Ours(s, Kernels::Best); }
void BM_FromI420_OursPortable(benchmark::State& s) { FromI420Ours(s, Kernels::Portable); }
void BM_FromI420_SwsFormer(benchmark::State& s) { FromI420Sws(s, kFormer); }
void BM_FromI420_SwsBilinearAccurate(benchmark::State& s) { FromI420Sws(s, SWS_BILINEAR | SWS_ACCURATE_RND); }
void BM_FromI420_SwsFastBilinear(benchmark::State& s) { FromI420Sws(s, SWS_FAST_BILINEAR); }

// One run per listed kind, at least 0.3 s each, repeated five times with only the aggregate rows
// reported.
#define RVF_BENCH(fn, ...)                                                                        \
  BENCHMARK(fn)->ArgsProduct({{__VA_ARGS__}})->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(5) \
      ->ReportAggregatesOnly(true)
// The 5-5-5 pair that the converter needs, and our kernels for every kind.
RVF_BENCH(BM_ToI420_Ours, kRgb555, kBgr24, kYuy2);
// The SSE2 kernels are timed for 5-5-5 alone.
RVF_BENCH(BM_ToI420_OursSse2, kRgb555);
RVF_BENCH(BM_ToI420_OursPortable, kRgb555, kBgr24, kYuy2);
RVF_BENCH(BM_ToI420_SwsFormer, kRgb555, kBgr24, kYuy2);
// The alternative libswscale filters are timed only for 5-5-5, the pair the converter uses.
RVF_BENCH(BM_ToI420_SwsAreaAccurate, kRgb555);
RVF_BENCH(BM_ToI420_SwsBilinearAccurate, kRgb555);
RVF_BENCH(BM_ToI420_SwsFastBilinearAccurate, kRgb555);
RVF_BENCH(BM_ToI420_SwsFastBilinear, kRgb555);
RVF_BENCH(BM_FromI420_Ours, kRgb555, kBgr24, kYuy2);
RVF_BENCH(BM_FromI420_OursPortable, kRgb555, kBgr24, kYuy2);
RVF_BENCH(BM_FromI420_SwsFormer, kRgb555, kBgr24, kYuy2);
RVF_BENCH(BM_FromI420_SwsBilinearAccurate, kRgb555);
RVF_BENCH(BM_FromI420_SwsFastBilinear, kRgb555);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::Reporter reporter;
  // A false result ends the program with status 1, before any summary.
  if (!benchsupport::RunInterleaved(argc, argv, reporter)) return 1;

  // A summary line is printed only when both rates are positive, so a skipped or absent run prints
  // nothing.
  auto line = [&](const char* what, const std::string& ours, const std::string& former) {
    const double a = reporter.Counter(ours, "items_per_second"),
                 b = reporter.Counter(former, "items_per_second");
    if (a > 0 && b > 0) {
      // Above 1 our conversion is faster: 2000 against 500 pictures per CPU second prints 4.0x.
      std::printf("%s: ours %.0f, libswscale (former settings) %.0f pictures per CPU second: %.1fx\n",
                  what, a, b, a / b);
    }
  };
  // Builds "/0", the suffix the benchmark library appends for a run whose argument is kRgb555.
  std::string k = "/";
  k += std::to_string(kRgb555);
  line("640x480 5-5-5 -> I420", "BM_ToI420_Ours" + k, "BM_ToI420_SwsFormer" + k);
  line("640x480 I420 -> 5-5-5", "BM_FromI420_Ours" + k, "BM_FromI420_SwsFormer" + k);
  benchmark::Shutdown();
  return 0;
}
