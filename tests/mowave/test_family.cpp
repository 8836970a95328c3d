// The MotionWavelets family through KvxCodec with the real MoWave engine:
// identity and parameters, round trips of natural pictures at several
// qualities, lossless settings, damaged and truncated frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KvxCodec.h"
#include "MoWaveTestSupport.h"
#include "tests/support/CodecParams.h"

namespace {

constexpr uint32_t kMW30 = KVX_FOURCC('M', 'W', '3', '0');

class Family : public ::testing::Test {
 protected:
  void SetUp() override {
    // KVX_ENGINE_DIR names the build's lib directory, where the real engine lives; both variables
    // are set before KVX_CodecInit.
    setenv("KVX_ENGINE_DIR", RVF_BINARY_DIR "/lib", 1);
    setenv("RVF_VFW_DRIVERS", "", 1);
    ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  }
  // Each test releases its own handles; only the library is closed here.
  void TearDown() override { KVX_CodecClose(); }

  // Acquires and sets up a handle; the record as SetParam returned it.
  static KVX_HANDLE Open(uint32_t mode, uint32_t format, int w, int h, uint32_t quality,
                         CodecParams* out) {
    // EXPECT lets a test carry on after a failure; the record handed back holds imageSize and
    // compressedSize as SetParam filled them, which callers use to size buffers.
    KVX_HANDLE handle = KVX_AcquireCodec4CC(kMW30, mode);
    EXPECT_NE(handle, nullptr);
    CodecParams p = testsupport::MakeParams(format, w, h, 1, quality);
    EXPECT_EQ(KVX_SetParam(handle, &p), CODEC_OK);
    *out = p;
    return handle;
  }

  // Encodes with `enc`, decodes with `dec` from a buffer of exactly the
  // frame's size; the frame's bytes through `frameBytes`.
  static std::vector<uint8_t> RoundTrip(KVX_HANDLE enc, KVX_HANDLE dec, const CodecParams& p,
                                        const std::vector<uint8_t>& picture, uint32_t* frameBytes) {
    // The output buffer is the family's compressedSize, the room it reports for any frame.
    std::vector<uint8_t> data(p.compressedSize);
    uint32_t size = p.compressedSize, flags = 0;
    EXPECT_EQ(KVX_EncodeFrame(enc, picture.data(), data.data(), &size, &flags), CODEC_OK);
    // Every frame encoded here is reported as a key frame.
    EXPECT_EQ(flags, 1u);
    EXPECT_LE(size, p.compressedSize);
    *frameBytes = size;
    data.resize(size);
    std::vector<uint8_t> back(p.imageSize, 0);
    // Goes in as the frame's bytes and comes back as the picture's bytes, which must equal
    // imageSize.
    uint32_t decoded = size;
    EXPECT_EQ(KVX_DecodeFrame(dec, back.data(), data.data(), &decoded, &flags), CODEC_OK);
    EXPECT_EQ(decoded, p.imageSize);
    return back;
  }
};

TEST_F(Family, RegistersUnderItsNameAndFourCC) {
  KVX_HANDLE byName = KVX_AcquireCodec("MotionWavelets v3.0.5", CODEC_MODE_ENCODE);
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(KVX_GetFourCC(byName), kMW30);
  uint32_t formats[10] = {};
  // With room for 3 formats exactly 3 are written and formats[3] stays 0; with room for 10 the
  // count is 4 and RGB2 is fourth.
  EXPECT_EQ(KVX_GetPixelFormats(byName, formats, 3), 3);
  EXPECT_EQ(formats[0], KVX_FMT_RGB3);
  EXPECT_EQ(formats[1], KVX_FMT_I420);
  EXPECT_EQ(formats[2], KVX_FMT_YUY2);
  EXPECT_EQ(formats[3], 0u);
  EXPECT_EQ(KVX_GetPixelFormats(byName, formats, 10), 4);
  EXPECT_EQ(formats[3], KVX_FMT_RGB2);
  EXPECT_EQ(KVX_ReleaseCodec(byName), CODEC_OK);
}

TEST_F(Family, FreshHandleReportsTheAcquisitionDefaults) {
  for (uint32_t mode : {CODEC_MODE_ENCODE, CODEC_MODE_DECODE}) {
    KVX_HANDLE h = KVX_AcquireCodec4CC(kMW30, mode);
    ASSERT_NE(h, nullptr);
    CodecParams p = testsupport::MakeParams();
    ASSERT_EQ(KVX_GetParam(h, &p), CODEC_OK);
    EXPECT_STREQ(p.name, "MotionWavelets v3.0.5");
    EXPECT_EQ(p.pixelFormat, KVX_FMT_YUY2);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_EQ(p.bitsPerPixel, 16);
    EXPECT_EQ(p.imageSize, 153600u);
    EXPECT_GE(p.compressedSize, p.imageSize);  // the engine's buffer for any frame
    EXPECT_EQ(p.flags, 0x1Eu);
    // 0xFFFFFFCE is -50 held in the unsigned quality field.
    EXPECT_EQ(p.quality, 0xFFFFFFCEu);
    EXPECT_EQ(KVX_ReleaseCodec(h), CODEC_OK);
  }
}

// Rows are padded to 4 bytes: RGB3 at 321 wide is 963 bytes, padded to 964; RGB2 at 321 is 642,
// padded to 644; YVU9 at 320x240 is reported as 153600 bytes, 2 bytes a pixel.
TEST_F(Family, SetParamReportsBitsAndRowsOfTheFormat) {
  struct Case {
    uint32_t format;
    int w, h;
    uint16_t bits;
    uint32_t imageSize;
  };
  const Case cases[] = {
      {KVX_FMT_YUY2, 320, 240, 16, 153600},
      {KVX_FMT_I420, 322, 240, 12, 644 * 240},  // 2 bytes a pixel, padded to 4
      {KVX_FMT_RGB3, 321, 10, 24, 964 * 10},
      {KVX_FMT_RGB2, 321, 10, 16, 644 * 10},
      {KVX_FMT_YVU9, 320, 240, 9, 153600},
  };
  for (const Case& k : cases) {
    CodecParams p;
    KVX_HANDLE h = Open(CODEC_MODE_ENCODE, k.format, k.w, k.h, 100, &p);
    EXPECT_EQ(p.bitsPerPixel, k.bits);
    EXPECT_EQ(p.imageSize, k.imageSize);
    // The frame buffer must be at least half the picture.
    EXPECT_GE(p.compressedSize, k.imageSize / 2);
    EXPECT_EQ(p.flags, 0x1Eu);
    EXPECT_EQ(p.quality, 100u);
    KVX_ReleaseCodec(h);
  }
}

// Quality 50, 100 and 200 give 0.8, 1.6 and 3.2 bits a pixel, that is 7680, 15360 and 30720 bytes
// at 320x240; each frame must land between 95% and 100% of its target.
TEST_F(Family, NaturalPicturesMeetTheRateOfTheirQuality) {
  CodecParams p;
  KVX_HANDLE enc = Open(CODEC_MODE_ENCODE, KVX_FMT_YUY2, 320, 240, 100, &p);
  CodecParams dp;
  KVX_HANDLE dec = Open(CODEC_MODE_DECODE, KVX_FMT_YUY2, 320, 240, 100, &dp);
  for (uint32_t quality : {50u, 100u, 200u}) {
    CodecParams q = p;
    q.flags = 1;  // the record came back with bit 0 clear
    q.quality = quality;
    ASSERT_EQ(KVX_SetParam(enc, &q), CODEC_OK);
    // quality thousandths of 16 bits a pixel
    const double target = 16.0 * quality / 1000 * 320 * 240 / 8;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const std::vector<uint8_t> picture = mwtest::Natural(mwtest::kYuy2, 320, 240, seed);
      uint32_t bytes = 0;
      const std::vector<uint8_t> back = RoundTrip(enc, dec, q, picture, &bytes);
      const double psnr = mwtest::Psnr(picture.data(), back.data(), picture.size());
      std::printf("quality %u, picture %u: %u bytes for %.0f (%.1f%%), PSNR %.2f dB\n", quality,
                  seed, bytes, target, 100.0 * bytes / target, psnr);
      // PSNR values go into the test report as properties as well as being printed.
      RecordProperty("psnr_q" + std::to_string(quality) + "_" + std::to_string(seed),
                     std::to_string(psnr));
      EXPECT_LE(bytes, target);
      EXPECT_GE(bytes, 0.95 * target);
      if (quality == 100) {
        EXPECT_GE(psnr, 36.0);
      }
    }
  }
  KVX_ReleaseCodec(enc);
  KVX_ReleaseCodec(dec);
}

// The handles are crossed: the decode-mode handle encodes and the encode-mode handle decodes, so
// the mode does not limit either one.
TEST_F(Family, EitherHandleEncodesAndDecodes) {
  CodecParams p;
  KVX_HANDLE dec = Open(CODEC_MODE_DECODE, KVX_FMT_YUY2, 64, 48, 150, &p);
  CodecParams ep;
  KVX_HANDLE enc = Open(CODEC_MODE_ENCODE, KVX_FMT_YUY2, 64, 48, 150, &ep);
  const std::vector<uint8_t> picture = mwtest::Natural(mwtest::kYuy2, 64, 48, 4);
  uint32_t bytes = 0;
  const std::vector<uint8_t> back = RoundTrip(dec, enc, p, picture, &bytes);
  EXPECT_GT(mwtest::Psnr(picture.data(), back.data(), picture.size()), 30.0);
  KVX_ReleaseCodec(enc);
  KVX_ReleaseCodec(dec);
}

// Quality 1000 must be lossless for every format the family accepts.
TEST_F(Family, FullQualityReturnsThePictureBitForBit) {
  struct Case {
    uint32_t format;
    int code;  // the picture's layout as the engine sees the format
    int w, h;
  };
  const Case cases[] = {{KVX_FMT_YUY2, mwtest::kYuy2, 320, 240}, {KVX_FMT_RGB3, mwtest::kRgb24, 99, 37},
                        {KVX_FMT_RGB2, mwtest::kRgb555, 99, 37}, {KVX_FMT_YVU9, mwtest::kYvu9, 96, 36},
                        {KVX_FMT_I420, mwtest::kYuy2, 64, 48}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    CodecParams p;
    KVX_HANDLE h = Open(CODEC_MODE_ENCODE, k.format, k.w, k.h, 1000, &p);
    // I420 travels as colour code 5: whatever bytes the picture holds come back.
    std::vector<uint8_t> picture = mwtest::Natural(k.code, k.w, k.h, 5);
    // The picture is zero-padded up to imageSize; only PictureBytes are compared, so row padding
    // is never checked.
    picture.resize(p.imageSize, 0);
    uint32_t bytes = 0;
    // One handle encodes and then decodes its own frame.
    const std::vector<uint8_t> back = RoundTrip(h, h, p, picture, &bytes);
    const size_t compared = mwtest::PictureBytes(k.code, k.w, k.h);
    EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + compared, back.begin()));
    KVX_ReleaseCodec(h);
  }
}

// Prefixes are tried every 7 bytes from 0 and must fail with size 0; then bit 0x10 is flipped in
// every third byte, and each such frame must fail as well.
TEST_F(Family, TruncatedAndDamagedFramesFailCleanly) {
  CodecParams p;
  KVX_HANDLE h = Open(CODEC_MODE_DECODE, KVX_FMT_YUY2, 64, 48, 200, &p);
  const std::vector<uint8_t> picture = mwtest::Natural(mwtest::kYuy2, 64, 48, 6);
  std::vector<uint8_t> frame(p.compressedSize);
  uint32_t bytes = p.compressedSize, flags = 0;
  ASSERT_EQ(KVX_EncodeFrame(h, picture.data(), frame.data(), &bytes, &flags), CODEC_OK);
  frame.resize(bytes);
  std::vector<uint8_t> back(p.imageSize);
  for (size_t n = 0; n < frame.size(); n += 7) {
    std::vector<uint8_t> cut(frame.begin(), frame.begin() + n);  // exactly n bytes on the heap
    uint32_t size = static_cast<uint32_t>(n);
    EXPECT_EQ(KVX_DecodeFrame(h, back.data(), cut.data(), &size, &flags), CODEC_E_FAIL) << n;
    EXPECT_EQ(size, 0u);
  }
  for (size_t at = 0; at < frame.size(); at += 3) {
    std::vector<uint8_t> damaged = frame;
    damaged[at] ^= 0x10;
    uint32_t size = static_cast<uint32_t>(damaged.size());
    EXPECT_EQ(KVX_DecodeFrame(h, back.data(), damaged.data(), &size, &flags), CODEC_E_FAIL) << at;
  }
  KVX_ReleaseCodec(h);
}

// 16 bytes is below what any frame needs; the key-frame flag is cleared and the 48 bytes past the
// capacity stay 0xEE.
TEST_F(Family, EncodeRefusesABufferTooSmallAndWritesNothingPastIt) {
  CodecParams p;
  KVX_HANDLE h = Open(CODEC_MODE_ENCODE, KVX_FMT_YUY2, 64, 48, 200, &p);
  const std::vector<uint8_t> picture = mwtest::Natural(mwtest::kYuy2, 64, 48, 7);
  std::vector<uint8_t> data(64, 0xEE);
  uint32_t size = 16, flags = 1;
  EXPECT_EQ(KVX_EncodeFrame(h, picture.data(), data.data(), &size, &flags), CODEC_E_FAIL);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 16, data.end()), std::vector<uint8_t>(48, 0xEE));
  KVX_ReleaseCodec(h);
}

// A size the family cannot tell is refused before the engine (22); one the
// engine refuses fails SetParam (1). Either way the later frames fail.
TEST_F(Family, RefusedSizesFailSetParamAndLaterFrames) {
  const struct {
    uint32_t format;
    int width, height;
    int result;
  } cases[] = {
      {KVX_FMT_YUY2, 0, 240, CODEC_E_FORMAT},
      {KVX_FOURCC('U', 'Y', 'V', 'Y'), 64, 48, CODEC_E_FORMAT},
      {KVX_FMT_RGB3, 65536, 65537, CODEC_E_FORMAT},  // past 32 bits
      {KVX_FMT_YUY2, 16384, 2, CODEC_E_FAIL},       // past the engine's largest side
  };
  // Each case uses a fresh handle; after a refused SetParam, encode and decode both return the
  // same code and decode sets size to 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    KVX_HANDLE h = KVX_AcquireCodec4CC(kMW30, CODEC_MODE_ENCODE);
    ASSERT_NE(h, nullptr);
    CodecParams p = testsupport::MakeParams(c.format, c.width, c.height);
    EXPECT_EQ(KVX_SetParam(h, &p), c.result);
    uint8_t picture[64] = {}, data[64] = {};
    uint32_t size = sizeof data, flags = 0;
    EXPECT_EQ(KVX_EncodeFrame(h, picture, data, &size, &flags), c.result);
    size = sizeof data;
    EXPECT_EQ(KVX_DecodeFrame(h, picture, data, &size, &flags), c.result);
    EXPECT_EQ(size, 0u);
    KVX_ReleaseCodec(h);
  }
}

}  // namespace
