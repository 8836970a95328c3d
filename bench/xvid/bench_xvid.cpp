// Encoding 640 x 480 YV12 pictures through KvxCodec's XviD family (family,
// libXviD.so, xvidcore) against xvidcore 1.3 driven directly with the same
// settings: the family's quality-75 preset as the engine translates it,
// single-pass rate control at 900 kbit/s, key frames at most 10 apart.
//
// Both encode the same 250 pictures from a fresh encoder per run; the runs
// alternate, and the report ends with the ratio of the median CPU times
// (direct / KvxCodec: 1.0 means no cost for going through the library).
// Equal bytes/frame on both sides show that the settings are the same.
#include <benchmark/benchmark.h>
#include <xvid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KvxCodec.h"
#include "tests/support/CodecParams.h"
#include "bench/support/Reporter.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 250;
constexpr int kRounds = 7;
// 640 x 480 luma bytes plus two 320 x 240 chroma planes: 307200 + 2 x 76800 = 460800 bytes.
constexpr size_t kPicture = size_t(kWidth) * kHeight * 3 / 2;

// YV12 pictures of a moving scene: Y, then V, then U.
const std::vector<std::vector<uint8_t>>& Pictures() {
  // Built once; the encoders cycle through these 25 pictures, so 250 frames show the scene ten
  // times.
  static const std::vector<std::vector<uint8_t>> pictures = [] {
    std::vector<std::vector<uint8_t>> all;
    for (int t = 0; t < 25; ++t) {
      std::vector<uint8_t> p(kPicture);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          // Slow waves drift with t, over a fine texture that stays fixed.
          double v = 110 + 50 * std::sin((x + 3 * t) * 0.03) * std::cos((y - 2 * t) * 0.025) +
                     10 * std::sin(x * 0.8) * std::sin(y * 0.6);
          // A bright 96 x 96 square moves 6 pixels right and 4 down per picture; at t = 24 it
          // covers x 224-319, y 156-251.
          if (x >= 80 + 6 * t && x < 176 + 6 * t && y >= 60 + 4 * t && y < 156 + 4 * t) v = 215;
          // Luma is clamped to the video range 16-235.
          p[size_t(y) * kWidth + x] = uint8_t(std::clamp(v, 16.0, 235.0));
        }
      }
      // YV12 puts V right after luma and U after V, each 320 x 240.
      uint8_t* v = p.data() + size_t(kWidth) * kHeight;
      uint8_t* u = v + size_t(kWidth / 2) * (kHeight / 2);
      for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
          // V varies only down the picture and U only across it.
          v[size_t(y) * (kWidth / 2) + x] = uint8_t(128 + 30 * std::cos((y + t) * 0.04));
          u[size_t(y) * (kWidth / 2) + x] = uint8_t(128 + 30 * std::sin((x + t) * 0.05));
        }
      }
      all.push_back(std::move(p));
    }
    return all;
  }();
  return pictures;
}

void EncodeThroughKvxCodec(benchmark::State& state) {
  const auto& pictures = Pictures();
  double bytes = 0;
  for (auto _ : state) {
    // Acquiring, setting up and releasing the codec happen with timing paused, so only the 250
    // encode calls count.
    state.PauseTiming();
    KVX_HANDLE h = KVX_AcquireCodec4CC(KVX_FOURCC('X', 'V', 'I', 'D'), CODEC_MODE_ENCODE);
    if (h == nullptr) {
      state.SkipWithError("no XviD codec (libXviD.so not found)");
      // Leaving the loop still sets the counters below.
      break;
    }
    CodecParams p = testsupport::MakeParams(KVX_FMT_YV12, kWidth, kHeight, 1, 75);
    KVX_SetParam(h, &p);
    // The output buffer takes the compressed size the codec reported back through p.
    std::vector<uint8_t> data(p.compressedSize);
    state.ResumeTiming();
    for (int i = 0; i < kFrames; ++i) {
      // size is the buffer's capacity on entry and the frame's bytes on return, so it is reset for
      // every frame.
      uint32_t size = p.compressedSize, flags = 0;
      if (KVX_EncodeFrame(h, pictures[i % pictures.size()].data(), data.data(), &size, &flags) !=
          CODEC_OK) {
        state.SkipWithError("KVX_EncodeFrame failed");
        break;
      }
      bytes += size;
    }
    state.PauseTiming();
    KVX_ReleaseCodec(h);
    state.ResumeTiming();
  }
  // kIsRate divides the frame count by the measured time.
  state.counters["frames/s"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  // bytes sums every frame of every iteration; the max keeps a run with no iterations from
  // dividing by zero.
  state.counters["bytes/frame"] = bytes / (double(kFrames) * std::max<int64_t>(state.iterations(), 1));
}

void EncodeWithXvidcore(benchmark::State& state) {
  const auto& pictures = Pictures();
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    xvid_plugin_single_t rc{};
    rc.version = XVID_VERSION;
    // Bits per second for the single-pass rate control.
    rc.bitrate = 900000;
    rc.reaction_delay_factor = 16;
    rc.averaging_period = 100;
    rc.buffer = 10;
    // Pairs the single-pass plugin with its parameters.
    xvid_enc_plugin_t plugin{xvid_plugin_single, &rc};
    xvid_enc_create_t create{};
    create.version = XVID_VERSION;
    create.profile = XVID_PROFILE_AS_L4;
    create.width = kWidth;
    create.height = kHeight;
    create.plugins = &plugin;
    create.num_plugins = 1;
    create.fincr = 1;
    // fincr / fbase = 1 / 25, i.e. 25 frames per second.
    create.fbase = 25;
    create.max_key_interval = 10;
    // The full quantiser range 1-31 for each of the three frame types.
    for (int i = 0; i < 3; ++i) {
      create.min_quant[i] = 1;
      create.max_quant[i] = 31;
    }
    // On success the call stores the new encoder in create.handle.
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0) {
      state.SkipWithError("xvidcore encoder creation failed");
      break;
    }
    // One raw picture's worth of bytes as the room for each encoded frame.
    std::vector<uint8_t> data(kPicture);
    state.ResumeTiming();
    for (int i = 0; i < kFrames; ++i) {
      // The input plane pointers are not const, hence the cast.
      uint8_t* y = const_cast<uint8_t*>(pictures[i % pictures.size()].data());
      xvid_enc_frame_t frame{};
      frame.version = XVID_VERSION;
      frame.vop_flags = XVID_VOP_HALFPEL | XVID_VOP_INTER4V;
      frame.motion = XVID_ME_HALFPELREFINE16 | XVID_ME_HALFPELREFINE8;
      frame.input.csp = XVID_CSP_PLANAR;
      frame.input.plane[0] = y;
      frame.input.plane[2] = y + size_t(kWidth) * kHeight;                              // V
      frame.input.plane[1] = y + size_t(kWidth) * kHeight + size_t(kWidth / 2) * (kHeight / 2);  // U
      frame.input.stride[0] = kWidth;
      frame.input.stride[1] = frame.input.stride[2] = kWidth / 2;
      // The first frame is forced to be a key frame; after it the encoder chooses, within
      // max_key_interval.
      frame.type = i == 0 ? XVID_TYPE_IVOP : XVID_TYPE_AUTO;
      frame.bitstream = data.data();
      frame.length = int(data.size());
      // Returns the bytes written, or a negative value on failure.
      const int n = xvid_encore(create.handle, XVID_ENC_ENCODE, &frame, nullptr);
      if (n < 0) {
        state.SkipWithError("xvid_encore failed");
        break;
      }
      bytes += n;
    }
    state.PauseTiming();
    xvid_encore(create.handle, XVID_ENC_DESTROY, nullptr, nullptr);
    state.ResumeTiming();
  }
  state.counters["frames/s"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] = bytes / (double(kFrames) * std::max<int64_t>(state.iterations(), 1));
}

}  // namespace

int main(int argc, char** argv) {
  // Without a registered codec there is nothing to compare, so the program exits with status 1.
  if (KVX_CodecInit() != CODEC_OK) {
    std::fprintf(stderr, "bench_xvid: KVX_CodecInit registered no codec\n");
    return 1;
  }
  xvid_gbl_init_t init{};  // the direct side sets the core up itself as well
  init.version = XVID_VERSION;
  xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
  // Builds the pictures before any timed run, so the first round does not pay for them.
  Pictures();
  for (int round = 0; round < kRounds; ++round) {
    // The suffix keeps each round's runs under distinct names.
    const std::string suffix = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("kvxcodec_encode_640x480_yv12" + suffix).c_str(),
                                 EncodeThroughKvxCodec)
        ->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("xvidcore_encode_640x480_yv12" + suffix).c_str(),
                                 EncodeWithXvidcore)
        ->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  // Called after registration so the command-line options apply to the runs registered above.
  benchmark::Initialize(&argc, argv);
  // CPU time, not wall time: the machine is shared, and both sides encode on
  // the calling thread alone.
  benchsupport::Reporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The median over the seven rounds of each side, in the milliseconds printed below.
  const double kvx = reporter.MedianCpu("kvxcodec_encode_640x480_yv12");
  const double direct = reporter.MedianCpu("xvidcore_encode_640x480_yv12");
  if (kvx > 0 && direct > 0) {
    std::printf("\nMedian CPU time of %d runs of %d frames: KvxCodec %.1f ms, xvidcore direct %.1f ms\n",
                kRounds, kFrames, kvx, direct);
    // For example, 950 ms direct against 1000 ms through KvxCodec prints 0.950: the library side
    // took about 5% more CPU.
    std::printf("Ratio xvidcore direct / KvxCodec: %.3f (1.0 = no cost for the library)\n",
                direct / kvx);
  }
  benchmark::Shutdown();
  // The codec registry is closed only after the benchmark library has shut down.
  KVX_CodecClose();
  return 0;
}
