// The "iv50" driver (our Indeo Video 5 encoder) against the "MP42" driver
// (MS-MPEG-4 v2, libavcodec) in one run, both through ICCompress with the
// AVI writer's settings (quality 6750, a key frame every 15 frames) on
// 640x480 bottom-up 5-5-5 pictures, as the converter hands them over:
//   street  the generated recordings' street scene (640x240, lines doubled)
//   noisy   the same with Gaussian sensor noise of 6 levels on each colour
// Timed: one ICCompress of a 640x480 picture, over the sequence (key and
// inter frames as the writer asks for them), and of key frames alone.
// Measured once, outside the timing: bytes per frame and luma PSNR of each
// driver (frames decoded by libavcodec), and Indeo's bytes at MP42's PSNR,
// interpolated between the qualities around it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/support/Interleaved.h"
#include "platform/vfw/ColorConvert.h"
#include "platform/vfw/Vfw.h"
#include "tools/rvfgen/Scene.h"

namespace {

using win::BITMAPINFOHEADER;
using win::DWORD;
using win::LONG;

// Each of the 60 pictures moves the scene's clock on by 1/6. With a key interval of 15, one pass
// asks for four key frames.
constexpr int kWidth = 640, kHeight = 480, kFrames = 60, kKeyEvery = 15;
constexpr DWORD kWriterQuality = 6750;
const DWORD kMP42 = win::MakeFourCC("MP42");
const DWORD kIV50 = win::MakeFourCC("iv50");
enum Scene { kStreet, kNoisy };
const char* const kSceneNames[] = {"street", "noisy"};

// The uncompressed format handed to both drivers: 16 bits per pixel BI_RGB, with biSizeImage set
// to the stride times 480 lines.
BITMAPINFOHEADER RawHeader() {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = kWidth;
  b.biHeight = kHeight;  // bottom-up
  b.biPlanes = 1;
  b.biBitCount = 16;
  b.biCompression = win::BI_RGB;
  b.biSizeImage = win::DibStride(kWidth, 16) * kHeight;
  return b;
}

struct Sequence {
  std::vector<std::vector<std::uint8_t>> dibs;  // bottom-up 5-5-5
  std::vector<std::vector<std::uint8_t>> luma;  // the luma both drivers code (BT.601)
};

// Each scene is rendered once per process and cached by scene number, so the timing loops and the
// quality measurements use the same pictures.
const Sequence& Pictures(int scene) {
  static std::map<int, Sequence> cache;
  Sequence& seq = cache[scene];
  if (!seq.dibs.empty()) return seq;
  // The scene is rendered at 640 x 240 and each line is used twice, as in a doubled 640-wide
  // recording.
  rvfgen::Scene street(kWidth, kHeight / 2, 1);
  rvfgen::RgbPicture rgb;
  // Noise comes from a generator seeded 7, so the noisy scene is the same on every run. The street
  // scene draws no noise at all.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 6.0);
  const std::size_t stride = win::DibStride(kWidth, 16);
  for (int i = 0; i < kFrames; ++i) {
    street.Render(i / 6.0, static_cast<std::uint64_t>(i), rgb);
    std::vector<std::uint8_t> dib(stride * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      // Picture line y goes to buffer row 479 - y, so the top line ends up last in memory.
      std::uint8_t* row = dib.data() + stride * (kHeight - 1 - y);
      for (int x = 0; x < kWidth; ++x) {
        const std::uint8_t* p = &rgb.rgb[(static_cast<std::size_t>(y / 2) * kWidth + x) * 3];
        int c[3];
        for (int k = 0; k < 3; ++k) {
          c[k] = p[k];
          if (scene == kNoisy) c[k] = std::clamp(c[k] + static_cast<int>(std::lround(noise(random))), 0, 255);
        }
        // Five bits per channel: c[0] in bits 10-14, c[1] in bits 5-9, c[2] in bits 0-4. For
        // example, c = (255, 128, 0) gives 31 << 10 | 16 << 5 = 32256, stored low byte first as
        // 0x00, 0x7E.
        const int v = ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3);
        row[2 * x] = static_cast<std::uint8_t>(v);
        row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
    std::vector<std::uint8_t> y(static_cast<std::size_t>(kWidth) * kHeight);
    std::vector<std::uint8_t> u(y.size() / 4), v(y.size() / 4);
    const auto step = static_cast<std::ptrdiff_t>(stride);
    // Starting at the buffer's last row with a negative step reads the picture top line first, so
    // y holds the luma top-down for the PSNR.
    vfw::detail::Rgb555ToI420(dib.data() + stride * (kHeight - 1), -step, kWidth, kHeight,
                              {y.data(), u.data(), v.data(), kWidth, kWidth / 2, kWidth / 2});
    seq.dibs.push_back(std::move(dib));
    seq.luma.push_back(std::move(y));
  }
  return seq;
}

// One compressor with the writer's settings.
class Compressor {
 public:
  // The messages go in the order a compressor needs: output format, largest frame size (which
  // sizes the buffer), quality and key rate, then begin.
  Compressor(DWORD handler, DWORD quality, long keyEvery) : quality_(quality) {
    hic_ = vfw::ICOpen(vfw::ICTYPE_VIDEO, handler, vfw::ICMODE_COMPRESS);
    in_ = RawHeader();
    vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_GET_FORMAT, reinterpret_cast<std::uintptr_t>(&in_),
                       reinterpret_cast<std::uintptr_t>(&out_));
    out_.biSizeImage = static_cast<DWORD>(
        vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_GET_SIZE, reinterpret_cast<std::uintptr_t>(&in_),
                           reinterpret_cast<std::uintptr_t>(&out_)));
    buffer_.resize(out_.biSizeImage);
    vfw::ICCOMPRESSFRAMES frames{};
    frames.lQuality = static_cast<LONG>(quality);
    frames.lKeyRate = keyEvery;
    vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<std::uintptr_t>(&frames),
                       sizeof frames);
    vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_BEGIN, reinterpret_cast<std::uintptr_t>(&in_),
                       reinterpret_cast<std::uintptr_t>(&out_));
  }
  ~Compressor() {
    vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_END, 0, 0);
    vfw::ICClose(hic_);
  }
  bool ok() const { return hic_ != nullptr; }
  // Bytes of the frame, 0 on failure.
  DWORD Compress(const std::vector<std::uint8_t>& dib, bool* key) {
    // out carries the buffer's capacity in. ICCompress reports the frame's length back in
    // biSizeImage, and that value is returned.
    BITMAPINFOHEADER out = out_;
    out.biSizeImage = static_cast<DWORD>(buffer_.size());
    DWORD flags = 0;
    // Frame numbers run from 0 in call order, so a fresh Compressor starts its count again.
    if (vfw::ICCompress(hic_, 0, &out, buffer_.data(), &in_, const_cast<std::uint8_t*>(dib.data()), nullptr,
                        &flags, frame_++, 0, quality_, nullptr, nullptr) != 0) {
      return 0;
    }
    *key = (flags & vfw::AVIIF_KEYFRAME) != 0;
    return out.biSizeImage;
  }
  const std::uint8_t* data() const { return buffer_.data(); }

 private:
  vfw::HIC hic_ = nullptr;
  DWORD quality_;
  BITMAPINFOHEADER in_{}, out_{};
  std::vector<std::uint8_t> buffer_;
  LONG frame_ = 0;
};

// Luma PSNR of the source against a decoded plane with its own pitch; identical planes give 99. A
// mean squared error of 1 gives 10 log10(65025), about 48.13 dB.
double Psnr(const std::vector<std::uint8_t>& a, const std::uint8_t* b, int pitch) {
  double sse = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double d = a[static_cast<std::size_t>(y) * kWidth + x] - b[y * pitch + x];
      sse += d * d;
    }
  }
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / sse);
}

struct Outcome {
  double bytes = 0;  // per frame
  double psnr = 0;   // mean luma PSNR
};

// Bytes and quality of a whole sequence through one driver.
Outcome Measure(DWORD handler, int scene, DWORD quality) {
  // Each compressed frame is decoded by libavcodec right away and compared with the source luma.
  // Any failure returns zero bytes and zero PSNR.
  const Sequence& seq = Pictures(scene);
  Compressor c(handler, quality, kKeyEvery);
  // MP42 maps to libavcodec's MS-MPEG-4 v2 decoder, and any other handler maps to its Indeo 5
  // decoder.
  const AVCodec* codec = avcodec_find_decoder(handler == kMP42 ? AV_CODEC_ID_MSMPEG4V2 : AV_CODEC_ID_INDEO5);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  dec->width = kWidth;
  dec->height = kHeight;
  dec->thread_count = 1;
  avcodec_open2(dec, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Outcome o;
  for (int i = 0; i < kFrames; ++i) {
    bool key = false;
    const DWORD size = c.Compress(seq.dibs[static_cast<std::size_t>(i)], &key);
    if (size == 0 || av_new_packet(packet, static_cast<int>(size)) < 0) return {};
    std::memcpy(packet->data, c.data(), size);
    if (avcodec_send_packet(dec, packet) < 0 || avcodec_receive_frame(dec, frame) < 0) return {};
    av_packet_unref(packet);
    o.bytes += size;
    o.psnr += Psnr(seq.luma[static_cast<std::size_t>(i)], frame->data[0], frame->linesize[0]);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&dec);
  o.bytes /= kFrames;
  o.psnr /= kFrames;
  return o;
}

// ICCompress of one picture after another, the sequence over and over;
// `keyEvery` 1: key frames only.
void Compress(benchmark::State& state, DWORD handler, long keyEvery) {
  // The argument is the scene: 0 for street, 1 for noisy.
  const int scene = static_cast<int>(state.range(0));
  const Sequence& seq = Pictures(scene);
  auto c = std::make_unique<Compressor>(handler, kWriterQuality, keyEvery);
  if (!c->ok()) return state.SkipWithError("no compressor");
  std::size_t i = 0;
  double bytes = 0;
  for (auto _ : state) {
    bool key = false;
    const DWORD size = c->Compress(seq.dibs[i], &key);
    if (size == 0) return state.SkipWithError("ICCompress failed");
    bytes += size;
    // After the last picture the compressor is rebuilt with timing paused. Setup cost never
    // counts, and each pass has the same key-frame pattern.
    if (++i == seq.dibs.size()) {
      i = 0;
      state.PauseTiming();
      c = std::make_unique<Compressor>(handler, kWriterQuality, keyEvery);  // from a key frame again
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Mean bytes per timed ICCompress.
  state.counters["bytes"] = bytes / static_cast<double>(state.iterations());
  state.SetLabel(kSceneNames[scene]);
}

void BM_Compress_MP42(benchmark::State& s) { Compress(s, kMP42, kKeyEvery); }
void BM_Compress_Indeo(benchmark::State& s) { Compress(s, kIV50, kKeyEvery); }
void BM_CompressKey_MP42(benchmark::State& s) { Compress(s, kMP42, 1); }
void BM_CompressKey_Indeo(benchmark::State& s) { Compress(s, kIV50, 1); }

// Both scenes, five repetitions, aggregates only, so SummaryReporter reads the median rows.
#define RVF_BENCH(fn)                                                                            \
  BENCHMARK(fn)->Arg(kStreet)->Arg(kNoisy)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5) \
      ->ReportAggregatesOnly(true)
RVF_BENCH(BM_Compress_MP42);
RVF_BENCH(BM_Compress_Indeo);
RVF_BENCH(BM_CompressKey_MP42);
RVF_BENCH(BM_CompressKey_Indeo);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Keyed as function name, slash, argument, for example BM_Compress_Indeo/1 for the noisy
      // scene.
      if (run.aggregate_name == "median") times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime();
    }
  }
  // Returns 0 when the benchmark was filtered out or did not report a median.
  double Get(const std::string& key) const {
    auto it = times.find(key);
    return it == times.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times;  // ms per picture, median CPU time
};

// Indeo's bytes at `psnr`, from qualities around the writer's: log bytes
// interpolated linearly in PSNR between the two that bracket it.
double IndeoBytesAt(int scene, double psnr) {
  std::vector<Outcome> curve;
  // Each call makes eight full measurements, each compressing and decoding all 60 pictures, all
  // outside the timing.
  for (DWORD q : {3000u, 4500u, 6000u, 6750u, 7500u, 8250u, 9000u, 9600u}) curve.push_back(Measure(kIV50, scene, q));
  // Sorting by PSNR makes neighbouring entries bracket the target.
  std::sort(curve.begin(), curve.end(), [](const Outcome& a, const Outcome& b) { return a.psnr < b.psnr; });
  for (std::size_t i = 1; i < curve.size(); ++i) {
    if (curve[i].psnr >= psnr && curve[i - 1].psnr <= psnr) {
      // The max keeps the division finite when two qualities give the same PSNR. With 34 dB at
      // 20000 bytes, 36 dB at 40000 and a target of 35, t is 0.5 and the result is sqrt(20000 x
      // 40000), about 28284 bytes.
      const double t = (psnr - curve[i - 1].psnr) / std::max(1e-9, curve[i].psnr - curve[i - 1].psnr);
      return std::exp(std::log(curve[i - 1].bytes) + t * (std::log(curve[i].bytes) - std::log(curve[i - 1].bytes)));
    }
  }
  return 0;  // out of Indeo's range
}

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  // Every benchmark runs first, so the timings exist before the untimed measurements below.
  if (!benchsupport::RunInterleaved(argc, argv, reporter)) return 1;

  std::printf("\n640x480 5-5-5, quality %lu, key frame every %d, %d frames; ms = median CPU time of one ICCompress\n",
              static_cast<unsigned long>(kWriterQuality), kKeyEvery, kFrames);
  std::printf("%-7s %-6s %10s %9s %9s %9s %12s\n", "scene", "driver", "bytes", "Y-PSNR", "ms", "key ms",
              "at MP42 PSNR");
  for (int scene : {kStreet, kNoisy}) {
    // Sizes and PSNRs are measured here, after the benchmarks, at the writer's quality.
    const Outcome mp42 = Measure(kMP42, scene, kWriterQuality);
    const Outcome indeo = Measure(kIV50, scene, kWriterQuality);
    const double equal = IndeoBytesAt(scene, mp42.psnr);
    std::string arg = "/";
    arg += std::to_string(scene);
    // Median CPU ms per picture, or 0 when that benchmark did not run.
    const double tm = reporter.Get("BM_Compress_MP42" + arg), ti = reporter.Get("BM_Compress_Indeo" + arg);
    const double km = reporter.Get("BM_CompressKey_MP42" + arg), ki = reporter.Get("BM_CompressKey_Indeo" + arg);
    std::printf("%-7s %-6s %10.0f %9.2f %9.3f %9.3f\n", kSceneNames[scene], "MP42", mp42.bytes, mp42.psnr, tm, km);
    std::printf("%-7s %-6s %10.0f %9.2f %9.3f %9.3f %12.0f\n", kSceneNames[scene], "iv50", indeo.bytes, indeo.psnr,
                ti, ki, equal);
    // The ratio line needs an MP42 time and size. Without an MP42 key-frame time, the key-frame
    // ratio is printed as 0.
    if (tm > 0 && mp42.bytes > 0) {
      std::printf("%-7s iv50/MP42: bytes %.2fx at equal PSNR, time %.2fx (key frames %.2fx)\n", kSceneNames[scene],
                  equal / mp42.bytes, ti / tm, km > 0 ? ki / km : 0.0);
    }
  }
  benchmark::Shutdown();
  return 0;
}
