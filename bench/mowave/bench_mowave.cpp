// MotionWavelets (through KvxCodec, quality 100 = 1.6 bits per pixel of
// YUY2) against libjpeg-turbo on the same 640x480 YUY2 pictures, JPEG at the
// quality whose size comes closest to each MotionWavelets frame. Encode and
// decode times, sizes and PSNR of both, and the speed ratios of this run.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "KvxCodec.h"
#include "NaturalPicture.h"
#include "tests/support/CodecParams.h"
#include "bench/support/Reporter.h"

namespace {

// Every benchmark cycles through four different generated pictures, so no single picture decides
// the times.
constexpr int kWidth = 640, kHeight = 480, kPictures = 4;
constexpr uint32_t kQuality = 100;  // 1.6 bits per pixel of 16-bit YUY2
constexpr uint32_t kMW30 = KVX_FOURCC('M', 'W', '3', '0');

// These are the planes of a 4:2:2 picture: y is 640 x 480, and u and v are 320 x 480 each.
struct Planes {
  std::vector<uint8_t> y, u, v;
};

Planes Split(const std::vector<uint8_t>& yuy2) {
  const int cw = kWidth / 2;
  Planes p{std::vector<uint8_t>(kWidth * kHeight), std::vector<uint8_t>(cw * kHeight),
           std::vector<uint8_t>(cw * kHeight)};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < cw; ++x) {
      const uint8_t* s = &yuy2[(y * cw + x) * 4];
      p.y[y * kWidth + 2 * x] = s[0];
      p.u[y * cw + x] = s[1];
      p.y[y * kWidth + 2 * x + 1] = s[2];
      p.v[y * cw + x] = s[3];
    }
  }
  return p;
}

// The inverse of Split, so a JPEG decoded to planes can be compared byte for byte with the YUY2
// source.
std::vector<uint8_t> Join(const Planes& p) {
  const int cw = kWidth / 2;
  std::vector<uint8_t> yuy2(static_cast<size_t>(kWidth) * kHeight * 2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < cw; ++x) {
      uint8_t* d = &yuy2[(y * cw + x) * 4];
      d[0] = p.y[y * kWidth + 2 * x];
      d[1] = p.u[y * cw + x];
      d[2] = p.y[y * kWidth + 2 * x + 1];
      d[3] = p.v[y * cw + x];
    }
  }
  return yuy2;
}

// Holds everything both codecs need, built once: the pictures, each codec's compressed frames with
// their mean size and PSNR, and the JPEG quality chosen per picture. ok turns true only when every
// step succeeded.
struct Fixture {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<Planes> planes;
  // MotionWavelets
  KVX_HANDLE encoder = nullptr, decoder = nullptr;
  CodecParams params{};
  std::vector<std::vector<uint8_t>> mwFrames;
  double mwBytes = 0, mwPsnr = 0;
  // JPEG
  tjhandle tjc = nullptr, tjd = nullptr;
  std::vector<int> jpegQuality;
  std::vector<std::vector<uint8_t>> jpegFrames;
  double jpegBytes = 0, jpegPsnr = 0;
  bool ok = false;

  // Compresses picture i from its planes into out and returns the JPEG's size, or 0 on failure.
  // With TJFLAG_NOREALLOC, TurboJPEG writes into out's buffer instead of allocating one.
  unsigned long JpegEncode(int i, int quality, std::vector<uint8_t>* out) {
    const unsigned char* src[3] = {planes[i].y.data(), planes[i].u.data(), planes[i].v.data()};
    out->resize(tjBufSizeYUV2(kWidth, 4, kHeight, TJSAMP_422));
    unsigned char* buffer = out->data();
    unsigned long size = out->size();
    if (tjCompressFromYUVPlanes(tjc, src, kWidth, nullptr, kHeight, TJSAMP_422, &buffer, &size,
                                quality, TJFLAG_NOREALLOC) != 0) {
      return 0;
    }
    return size;
  }

  Fixture() {
    // Any early return leaves ok false, and every benchmark then skips.
    if (KVX_CodecInit() != CODEC_OK) return;
    encoder = KVX_AcquireCodec4CC(kMW30, CODEC_MODE_ENCODE);
    decoder = KVX_AcquireCodec4CC(kMW30, CODEC_MODE_DECODE);
    if (encoder == nullptr || decoder == nullptr) return;
    params = testsupport::MakeParams(KVX_FMT_YUY2, kWidth, kHeight, 1, kQuality);
    // The decoder gets its own copy because KVX_SetParam takes the parameters by pointer.
    CodecParams decodeParams = params;
    if (KVX_SetParam(encoder, &params) != CODEC_OK || KVX_SetParam(decoder, &decodeParams) != CODEC_OK) {
      return;
    }
    tjc = tjInitCompress();
    tjd = tjInitDecompress();
    std::vector<uint8_t> back(params.imageSize);
    for (int i = 0; i < kPictures; ++i) {
      // Each picture has its own seed, i + 1.
      pictures.push_back(mwtest::ToYuy2(mwtest::NaturalPicture(kWidth, kHeight, i + 1)));
      planes.push_back(Split(pictures.back()));
      // MotionWavelets: frame, size, PSNR.
      std::vector<uint8_t> frame(params.compressedSize);
      // size goes in as the buffer's capacity and is read back as the frame's length.
      uint32_t size = params.compressedSize, flags = 0;
      if (KVX_EncodeFrame(encoder, pictures[i].data(), frame.data(), &size, &flags) != CODEC_OK) return;
      frame.resize(size);
      uint32_t decoded = size;
      // The frame is decoded at once, so the PSNR compares the source with what the decoder
      // rebuilds.
      if (KVX_DecodeFrame(decoder, back.data(), frame.data(), &decoded, &flags) != CODEC_OK) return;
      mwBytes += size;
      mwPsnr += mwtest::Psnr(pictures[i].data(), back.data(), back.size());
      // JPEG at the quality whose size comes closest.
      std::vector<uint8_t> jpeg;
      int best = 1;
      long bestGap = -1;
      // Tries every JPEG quality and keeps the one whose size is nearest the MotionWavelets frame.
      // On a tie the lower quality stays, since only a smaller gap replaces it. If quality 50
      // gives 39000 bytes and 51 gives 41000 against a 40000-byte frame, 50 is kept.
      for (int q = 1; q <= 100; ++q) {
        const long gap = std::labs(static_cast<long>(JpegEncode(i, q, &jpeg)) - static_cast<long>(size));
        if (bestGap < 0 || gap < bestGap) {
          bestGap = gap;
          best = q;
        }
      }
      // The picture is encoded again because jpeg still holds the quality-100 attempt left by the
      // search.
      jpeg.resize(JpegEncode(i, best, &jpeg));
      // The copy of the source planes serves only as output buffers of the right size.
      Planes out = planes[i];
      unsigned char* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
      if (tjDecompressToYUVPlanes(tjd, jpeg.data(), jpeg.size(), dst, kWidth, nullptr, kHeight, 0) != 0) {
        return;
      }
      const std::vector<uint8_t> jback = Join(out);
      jpegBytes += jpeg.size();
      // PSNR is taken over the whole YUY2 picture, chroma bytes included, as for MotionWavelets.
      jpegPsnr += mwtest::Psnr(pictures[i].data(), jback.data(), jback.size());
      jpegQuality.push_back(best);
      mwFrames.push_back(std::move(frame));
      jpegFrames.push_back(std::move(jpeg));
    }
    // The sums become means over the four pictures.
    mwBytes /= kPictures;
    mwPsnr /= kPictures;
    jpegBytes /= kPictures;
    jpegPsnr /= kPictures;
    ok = true;
  }
};

Fixture& Get() {
  // The fixture is built on the first call, before any timing loop starts, and shared by all four
  // benchmarks and main.
  static Fixture f;
  return f;
}

void Report(benchmark::State& state, double bytes, double psnr) {
  // The size and PSNR counters come from the fixture, not from the timed loop.
  state.counters["bytes"] = bytes;
  // Bits per pixel over 640 x 480. For example, 61440 bytes gives 61440 x 8 / 307200 = 1.6.
  state.counters["bpp"] = bytes * 8 / (kWidth * kHeight);
  state.counters["PSNR"] = psnr;
  state.SetItemsProcessed(state.iterations());
}

void BM_MoWaveEncode(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("MotionWavelets unavailable");
  std::vector<uint8_t> frame(f.params.compressedSize);
  int i = 0;
  for (auto _ : state) {
    uint32_t size = f.params.compressedSize, flags = 0;
    // Only the encode is timed, and each frame is written into one reused buffer.
    KVX_EncodeFrame(f.encoder, f.pictures[i].data(), frame.data(), &size, &flags);
    benchmark::DoNotOptimize(size);
    i = (i + 1) % kPictures;
  }
  Report(state, f.mwBytes, f.mwPsnr);
}

void BM_MoWaveDecode(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("MotionWavelets unavailable");
  std::vector<uint8_t> back(f.params.imageSize);
  int i = 0;
  for (auto _ : state) {
    uint32_t size = static_cast<uint32_t>(f.mwFrames[i].size()), flags = 0;
    KVX_DecodeFrame(f.decoder, back.data(), f.mwFrames[i].data(), &size, &flags);
    benchmark::DoNotOptimize(back.data());
    i = (i + 1) % kPictures;
  }
  Report(state, f.mwBytes, f.mwPsnr);
}

void BM_JpegEncode(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("MotionWavelets unavailable");
  std::vector<uint8_t> out;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.JpegEncode(i, f.jpegQuality[i], &out));
    i = (i + 1) % kPictures;
  }
  Report(state, f.jpegBytes, f.jpegPsnr);
}

void BM_JpegDecode(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("MotionWavelets unavailable");
  // Copying picture 0's planes gives output buffers of the right size for every picture.
  Planes out = f.planes[0];
  unsigned char* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
  int i = 0;
  for (auto _ : state) {
    tjDecompressToYUVPlanes(f.tjd, f.jpegFrames[i].data(), f.jpegFrames[i].size(), dst, kWidth,
                            nullptr, kHeight, 0);
    benchmark::DoNotOptimize(dst[0]);
    i = (i + 1) % kPictures;
  }
  Report(state, f.jpegBytes, f.jpegPsnr);
}

// Each benchmark runs for at least a second, three times. Reporter keeps every repetition so main
// can take the fastest.
BENCHMARK(BM_MoWaveEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_MoWaveDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchsupport::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Fixture& f = Get();
  std::map<std::string, double> t;  // the fastest CPU time of each
  for (const char* name : {"BM_MoWaveEncode", "BM_JpegEncode", "BM_MoWaveDecode", "BM_JpegDecode"})
    t[name] = reporter.FastestCpu(name);
  if (f.ok && t["BM_MoWaveEncode"] > 0 && t["BM_JpegEncode"] > 0 && t["BM_MoWaveDecode"] > 0 &&
      t["BM_JpegDecode"] > 0) {
    std::printf("\n640x480 YUY2, %d pictures, MotionWavelets quality %u against JPEG at the closest size\n",
                kPictures, kQuality);
    std::printf("  MotionWavelets: %.0f bytes (%.3f bpp), PSNR %.2f dB, encode %.3f ms, decode %.3f ms\n",
                f.mwBytes, f.mwBytes * 8 / (kWidth * kHeight), f.mwPsnr, t["BM_MoWaveEncode"],
                t["BM_MoWaveDecode"]);
    std::printf("  libjpeg-turbo:  %.0f bytes (%.3f bpp), PSNR %.2f dB, encode %.3f ms, decode %.3f ms\n",
                f.jpegBytes, f.jpegBytes * 8 / (kWidth * kHeight), f.jpegPsnr, t["BM_JpegEncode"],
                t["BM_JpegDecode"]);
    // A ratio above 1 means MotionWavelets took longer. The PSNR difference is positive when
    // MotionWavelets is closer to the source.
    std::printf("  time ratio MotionWavelets / JPEG: encode %.2f, decode %.2f; PSNR difference %+.2f dB\n",
                t["BM_MoWaveEncode"] / t["BM_JpegEncode"], t["BM_MoWaveDecode"] / t["BM_JpegDecode"],
                f.mwPsnr - f.jpegPsnr);
  }
  benchmark::Shutdown();
  return 0;
}
