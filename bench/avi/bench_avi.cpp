// WriteFrame of 640x480 16-bit pictures through CAviWriter, the AVIFile
// layer and the "MP42" compressor, against libavcodec encoding the same
// pictures with the same settings directly (MS-MPEG-4 v2, the quantiser
// that quality 6750 maps to, a key frame every 15 frames, no B-frames, one
// thread). The direct side converts the 5-5-5 DIB to YUV 4:2:0 as a program
// using libavcodec directly would: with libswscale's fastest accurate
// settings (fast bilinear, accurate rounding: a 2x2 mean like the driver's
// own conversion). Prints the frame-rate ratio of the two at the end, and
// for comparison the direct side with libswscale's default settings and
// with the driver's own conversion (which leaves the cost of the layers).
//
// Rates are per CPU second of the benchmark thread: the machine is shared,
// and wall time would measure the neighbours. BM_Paired alternates the two
// paths frame by frame, so a change of load falls on both alike; its ratio
// is the figure to quote.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "pipeline/AviWriter.h"
#include "platform/vfw/ColorConvert.h"
#include "platform/vfw/Driver.h"
#include "platform/wintypes.h"
#include "bench/support/Interleaved.h"
#include "bench/support/Reporter.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kQuality = 6750, kKeyEvery = 15, kPictures = 32;
// libswscale's fastest settings with accurate rounding.
constexpr int kDirectSwsFlags = SWS_FAST_BILINEAR | SWS_ACCURATE_RND;
// Marks the direct side converting with the driver's own code instead.
constexpr int kDriverConversion = -1;

win::BITMAPINFOHEADER Format() {
  win::BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = kWidth;
  bih.biHeight = kHeight;
  bih.biPlanes = 1;
  bih.biBitCount = 16;
  bih.biCompression = win::BI_RGB;
  bih.biSizeImage = win::DibStride(kWidth, 16) * kHeight;
  bih.biXPelsPerMeter = bih.biYPelsPerMeter = 120;
  return bih;
}

// Camera-like pictures: gradients with sensor noise and a moving block,
// 5-5-5 bottom-up DIBs, each in a buffer of width × height × 3 bytes as the
// transfer driver hands them over.
const std::vector<std::vector<std::uint8_t>>& Pictures() {
  static const std::vector<std::vector<std::uint8_t>> pictures = [] {
    std::vector<std::vector<std::uint8_t>> all;
    std::uint32_t seed = 12345;
    const std::size_t stride = win::DibStride(kWidth, 16);
    for (int n = 0; n < kPictures; ++n) {
      std::vector<std::uint8_t> pic(static_cast<std::size_t>(kWidth) * kHeight * 3);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          seed = seed * 1664525u + 1013904223u;
          int noise = static_cast<int>(seed >> 29);
          int r = (x * 31) / kWidth, g = (y * 31) / kHeight, b = ((x + y) * 31) / (kWidth + kHeight);
          if (x >= 8 * n && x < 8 * n + 64 && y >= 4 * n && y < 4 * n + 64) r = g = b = 30;
          r = std::min(31, r + (noise & 1));
          g = std::min(31, g + ((noise >> 1) & 1));
          auto v = static_cast<std::uint16_t>((r << 10) | (g << 5) | b);
          pic[y * stride + 2 * x] = static_cast<std::uint8_t>(v);
          pic[y * stride + 2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        }
      }
      all.push_back(std::move(pic));
    }
    return all;
  }();
  return pictures;
}

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The writer path, as the transfer driver opens it (no roll-over within a run).
class AviPath {
 public:
  AviPath() {
    if (dir_.Path().empty()) return;
    path_ = dir_ / "bench.avi";
    win::BITMAPINFOHEADER bih = Format();
    writer_.m_nCompressorIndex = 1;  // "MP42"
    ok_ = writer_.Open(path_.c_str(), 3, kQuality, kWidth, kHeight, 0, &bih) == AVIW_OK;
  }
  ~AviPath() {
    writer_.Close();
  }
  bool ok() const { return ok_; }
  bool Write(std::int64_t n) {
    ++frames_;
    return writer_.WriteFrame(Pictures()[n % kPictures].data(), false) == AVIW_OK;
  }
  // Bytes of the finished file per frame (data, chunk header, index entry).
  double BytesPerFrame() {
    writer_.Close();
    std::error_code ec;
    auto size = std::filesystem::file_size(path_, ec);
    return frames_ ? static_cast<double>(size) / static_cast<double>(frames_) : 0;
  }

 private:
  CAviWriter writer_;
  testsupport::TempDir dir_{"bench-avi"};  // removed after the writer closed its file
  std::string path_;
  bool ok_ = false;
  std::int64_t frames_ = 0;
};

// libavcodec directly: the DIB read bottom-up through a negative stride.
class DirectPath {
 public:
  explicit DirectPath(int swsFlags)
      : quantiser_(vfw::detail::QuantiserForQuality(kQuality)), own_(swsFlags == kDriverConversion) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSMPEG4V2);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = kWidth;
    ctx_->height = kHeight;
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx_->time_base = AVRational{1, 30};
    ctx_->framerate = AVRational{30, 1};
    ctx_->gop_size = 600;
    ctx_->max_b_frames = 0;
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_QSCALE;
    ctx_->global_quality = quantiser_ * FF_QP2LAMBDA;
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = kWidth;
    frame_->height = kHeight;
    packet_ = av_packet_alloc();
    if (!own_) {
      sws_ = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB555LE, kWidth, kHeight,
                            AV_PIX_FMT_YUV420P, swsFlags, nullptr, nullptr, nullptr);
    }
    ok_ = avcodec_open2(ctx_, codec, nullptr) >= 0 && av_frame_get_buffer(frame_, 0) >= 0 &&
          packet_ != nullptr && (own_ || sws_ != nullptr);
  }
  ~DirectPath() {
    sws_freeContext(sws_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  bool ok() const { return ok_; }
  void Convert(std::int64_t n) {
    const int stride = static_cast<int>(win::DibStride(kWidth, 16));
    const std::uint8_t* dib = Pictures()[n % kPictures].data();
    if (own_) {
      const vfw::detail::Plane420 out{frame_->data[0],     frame_->data[1],     frame_->data[2],
                                      frame_->linesize[0], frame_->linesize[1], frame_->linesize[2]};
      vfw::detail::Rgb555ToI420(dib + static_cast<std::size_t>(stride) * (kHeight - 1), -stride,
                                kWidth, kHeight, out);
      return;
    }
    const std::uint8_t* src[4] = {dib + static_cast<std::size_t>(stride) * (kHeight - 1)};
    const int srcStride[4] = {-stride};
    sws_scale(sws_, src, srcStride, 0, kHeight, frame_->data, frame_->linesize);
  }
  bool Encode(std::int64_t n) {
    if (av_frame_make_writable(frame_) < 0) return false;
    Convert(n);
    frame_->pict_type = n % kKeyEvery == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame_->quality = quantiser_ * FF_QP2LAMBDA;
    frame_->pts = n;
    if (avcodec_send_frame(ctx_, frame_) < 0 || avcodec_receive_packet(ctx_, packet_) < 0)
      return false;
    bytes_ += packet_->size;
    ++frames_;
    av_packet_unref(packet_);
    return true;
  }
  double BytesPerFrame() const { return frames_ ? static_cast<double>(bytes_) / frames_ : 0; }

 private:
  int quantiser_;
  bool own_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  bool ok_ = false;
  std::int64_t bytes_ = 0, frames_ = 0;
};

void BM_WriteFrameThroughAviFile(benchmark::State& state) {
  AviPath avi;
  if (!avi.ok()) return state.SkipWithError("Open failed");
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!avi.Write(n++)) return state.SkipWithError("WriteFrame failed");
  }
  state.SetItemsProcessed(n);
  state.counters["bytes_per_frame"] = avi.BytesPerFrame();  // after the timed loop
}

void DirectEncode(benchmark::State& state, int swsFlags) {
  DirectPath direct(swsFlags);
  if (!direct.ok()) return state.SkipWithError("encoder setup failed");
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!direct.Encode(n++)) return state.SkipWithError("encode failed");
  }
  state.SetItemsProcessed(n);
  state.counters["bytes_per_frame"] = direct.BytesPerFrame();
}

void BM_DirectEncode(benchmark::State& state) { DirectEncode(state, kDirectSwsFlags); }
// libswscale's default conversion, for comparison.
void BM_DirectEncodeDefaultConversion(benchmark::State& state) { DirectEncode(state, SWS_BILINEAR); }
// The driver's own conversion: what is left is the cost of the layers.
void BM_DirectEncodeDriverConversion(benchmark::State& state) { DirectEncode(state, kDriverConversion); }

// The driver's colour conversion alone, to see its share of a frame.
void BM_ConversionOnly(benchmark::State& state) {
  DirectPath direct(kDriverConversion);
  if (!direct.ok()) return state.SkipWithError("setup failed");
  std::int64_t n = 0;
  for (auto _ : state) direct.Convert(n++);
  state.SetItemsProcessed(n);
}

// Both paths frame by frame in turn, each timed by the thread's CPU clock.
void BM_Paired(benchmark::State& state) {
  AviPath avi;
  DirectPath direct(kDirectSwsFlags);
  if (!avi.ok() || !direct.ok()) return state.SkipWithError("setup failed");
  double aviSeconds = 0, directSeconds = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    double t0 = ThreadSeconds();
    if (!avi.Write(n)) return state.SkipWithError("WriteFrame failed");
    double t1 = ThreadSeconds();
    if (!direct.Encode(n)) return state.SkipWithError("encode failed");
    double t2 = ThreadSeconds();
    aviSeconds += t1 - t0;
    directSeconds += t2 - t1;
    ++n;
  }
  state.counters["avi_fps"] = aviSeconds > 0 ? n / aviSeconds : 0;
  state.counters["direct_fps"] = directSeconds > 0 ? n / directSeconds : 0;
  state.counters["ratio"] = aviSeconds > 0 ? directSeconds / aviSeconds : 0;
}

#define RVF_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true)
RVF_BENCH(BM_WriteFrameThroughAviFile);
RVF_BENCH(BM_DirectEncode);
RVF_BENCH(BM_DirectEncodeDefaultConversion);
RVF_BENCH(BM_DirectEncodeDriverConversion);
RVF_BENCH(BM_ConversionOnly);
RVF_BENCH(BM_Paired);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::Reporter reporter;
  if (!benchsupport::RunInterleaved(argc, argv, reporter)) return 1;

  const double avi = reporter.Counter("BM_WriteFrameThroughAviFile", "items_per_second");
  const double direct = reporter.Counter("BM_DirectEncode", "items_per_second");
  const double fast = reporter.Counter("BM_DirectEncodeDefaultConversion", "items_per_second");
  const double own = reporter.Counter("BM_DirectEncodeDriverConversion", "items_per_second");
  const double conversion = reporter.Counter("BM_ConversionOnly", "items_per_second");
  std::printf("median frames per CPU second: WriteFrame %.1f, direct %.1f, direct with libswscale's "
              "default conversion %.1f, direct with the driver's conversion %.1f, the driver's "
              "colour conversion alone %.1f\n",
              avi, direct, fast, own, conversion);
  if (avi > 0 && direct > 0) std::printf("ratio of separate runs, WriteFrame / direct: %.3f\n", avi / direct);
  if (avi > 0 && own > 0)
    std::printf("WriteFrame / direct with the driver's conversion (the layers' cost): %.3f\n", avi / own);
  if (avi > 0 && conversion > 0)
    std::printf("colour conversion: %.0f%% of a WriteFrame\n", 100.0 * avi / conversion);
  if (double ratio = reporter.Counter("BM_Paired", "ratio"); ratio > 0)
    std::printf("paired (frame by frame): WriteFrame %.1f, direct %.1f frames per CPU second, ratio %.3f\n",
                reporter.Counter("BM_Paired", "avi_fps"), reporter.Counter("BM_Paired", "direct_fps"), ratio);
  benchmark::Shutdown();
  return 0;
}
