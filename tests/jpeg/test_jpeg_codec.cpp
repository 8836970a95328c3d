// The "MJPG" codec through the library's exports, with the real ijl15 engine:
// parameter arithmetic, round trips, YUY2 decoding, bad frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "JpegFixtures.h"
#include "KvxCodec.h"
#include "tests/support/CodecParams.h"

namespace {

using jpegtest::Bytes;
using jpegtest::Sampling;

constexpr uint32_t kMjpg = KVX_FOURCC('M', 'J', 'P', 'G');

class Mjpg : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("RVF_VFW_DRIVERS", "", 1);  // no installed compressor named "MJPG" ahead of us
    ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
    h = KVX_AcquireCodec4CC(kMjpg, CODEC_MODE_DECODE);
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override { KVX_CodecClose(); }

  CodecParams Get() {
    CodecParams p = testsupport::MakeParams();
    EXPECT_EQ(KVX_GetParam(h, &p), CODEC_OK);
    return p;
  }
  void Set(uint32_t format, int32_t width, int32_t height) {
    CodecParams p = testsupport::MakeParams(format, width, height);
    ASSERT_EQ(KVX_SetParam(h, &p), CODEC_OK);
  }
  // Decodes into a buffer of exactly the size the codec reports.
  int Decode(const Bytes& jpeg, Bytes& picture, uint32_t& size, uint32_t& flags) {
    picture.assign(Get().imageSize, 0);
    picture.shrink_to_fit();
    size = static_cast<uint32_t>(jpeg.size());
    return KVX_DecodeFrame(h, picture.data(), jpeg.data(), &size, &flags);
  }

  KVX_HANDLE h = nullptr;
};

TEST_F(Mjpg, FreshHandleAndNameAndFormats) {
  const CodecParams p = Get();
  EXPECT_EQ(p.pixelFormat, KVX_FMT_YUY2);
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, -240);
  EXPECT_EQ(p.bitsPerPixel, 16);
  EXPECT_EQ(p.imageSize, 153600u);
  EXPECT_EQ(p.quality, 0xFFFFFFCEu);
  EXPECT_EQ(p.flags, 1u);
  ASSERT_NE(p.name, nullptr);
  const std::string name = p.name;
  EXPECT_EQ(name.rfind("Intel JPEG ", 0), 0u) << name;
  EXPECT_GT(name.size(), 11u);
  KVX_HANDLE byName = KVX_AcquireCodec(name.c_str(), CODEC_MODE_ENCODE);
  EXPECT_NE(byName, nullptr);
  EXPECT_EQ(KVX_GetFourCC(byName), kMjpg);

  uint32_t formats[10] = {};
  EXPECT_EQ(KVX_GetPixelFormats(h, formats, 1), 1);
  EXPECT_EQ(formats[0], KVX_FMT_RGB3);
  EXPECT_EQ(formats[1], 0u);
  EXPECT_EQ(KVX_GetPixelFormats(h, formats, 10), 2);
  EXPECT_EQ(formats[1], KVX_FMT_YUY2);
  EXPECT_EQ(KVX_GetPixelFormats(h, formats, 0), 0);
}

TEST_F(Mjpg, SetParamSizesAndFormats) {
  struct Case {
    uint32_t format;
    int32_t width, height;
    uint32_t reportedFormat;  // by GetParam afterwards
    uint16_t bits;            // written back by SetParam
    uint32_t bytes;           // imageSize and compressedSize
  } cases[] = {
      {KVX_FMT_RGB3, 320, 240, KVX_FMT_RGB3, 24, 230400},
      {KVX_FMT_YUY2, 320, 240, KVX_FMT_YUY2, 16, 153600},
      {KVX_FMT_RGB3, 322, 240, KVX_FMT_RGB3, 24, 232320},  // rows of 968
      {KVX_FMT_YUY2, 322, 240, KVX_FMT_YUY2, 16, 154560},  // rows of 644
      {KVX_FMT_RGB3, 321, 3, KVX_FMT_RGB3, 24, 2892},       // 963 -> 964
      {KVX_FMT_YUY2, 321, 3, KVX_FMT_YUY2, 16, 1932},       // 642 -> 644
      {KVX_FMT_YUY2, 640, 480, KVX_FMT_YUY2, 16, 614400},
      // Unsupported formats keep the colour settings before them (YUY2 here);
      // the bit count written back is the one of the format asked for.
      {KVX_FMT_I420, 320, 240, KVX_FMT_YUY2, 12, 153600},
      {KVX_FMT_RGB2, 320, 240, KVX_FMT_YUY2, 16, 153600},
      {KVX_FOURCC('a', 'b', 'c', 'd'), 320, 240, KVX_FMT_YUY2, 0, 153600},
      // "YVU9" is taken as YCbCr 4:1:1, still 16 bits per pixel for sizes.
      {KVX_FMT_YVU9, 320, 240, KVX_FMT_YUY2, 9, 153600},
      // A negative height comes back positive.
      {KVX_FMT_RGB3, 320, -240, KVX_FMT_RGB3, 24, 230400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " +
                 std::to_string(c.format));
    KVX_HANDLE fresh = KVX_AcquireCodec4CC(kMjpg, CODEC_MODE_DECODE);
    CodecParams p = testsupport::MakeParams(c.format, c.width, c.height);
    ASSERT_EQ(KVX_SetParam(fresh, &p), CODEC_OK);
    EXPECT_EQ(p.bitsPerPixel, c.bits);
    EXPECT_EQ(p.imageSize, c.bytes);
    EXPECT_EQ(p.compressedSize, c.bytes);
    CodecParams g = testsupport::MakeParams();
    ASSERT_EQ(KVX_GetParam(fresh, &g), CODEC_OK);
    EXPECT_EQ(g.pixelFormat, c.reportedFormat);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, -c.height);
    EXPECT_EQ(g.bitsPerPixel, KVX_BitsPerPixel(c.reportedFormat));
    EXPECT_EQ(g.imageSize, c.bytes);
    KVX_ReleaseCodec(fresh);
  }
}

TEST_F(Mjpg, QualityMapsThereAndBackWith32BitWrapAround) {
  // jquality = quality / 2 + 30; reported quality = 2 * jquality - 60.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0}, {1, 0}, {100, 100}, {101, 100}, {140, 140},
      {0xFFFFFFCEu, 0xFFFFFFCEu},   // the acquisition default (-50)
      {0xFFFFFFFFu, 0xFFFFFFFEu},   // jquality 0x8000001D
      {0xFFFFFF88u, 0xFFFFFF88u},   // -120: jquality 0x7FFFFFF4
  };
  for (auto [in, out] : cases) {
    CodecParams p = testsupport::MakeParams(KVX_FMT_YUY2, 320, 240);
    p.flags = 1;
    p.quality = in;
    ASSERT_EQ(KVX_SetParam(h, &p), CODEC_OK);
    EXPECT_EQ(Get().quality, out) << in;
  }
  // Without flag bit 0 the quality is left alone.
  CodecParams p = testsupport::MakeParams(KVX_FMT_YUY2, 320, 240);
  p.quality = 4;
  ASSERT_EQ(KVX_SetParam(h, &p), CODEC_OK);
  EXPECT_EQ(Get().quality, 0xFFFFFF88u);
  // GetParam reports bit 0 set and bits 1-4 cleared, and keeps the others.
  CodecParams g = testsupport::MakeParams();
  g.flags = 0xFFFFFFE0u | 0x1Eu;
  ASSERT_EQ(KVX_GetParam(h, &g), CODEC_OK);
  EXPECT_EQ(g.flags, 0xFFFFFFE1u);
}

TEST_F(Mjpg, RoundTripThroughEncodeAndDecode) {
  const int w = 640, hgt = 240;
  const Bytes bgr = jpegtest::MakeBgr(w, hgt);
  KVX_HANDLE enc = KVX_AcquireCodec4CC(kMjpg, CODEC_MODE_ENCODE);
  ASSERT_NE(enc, nullptr);
  auto encode = [&](const Bytes& picture, uint32_t format, uint32_t quality, Bytes& jpeg) {
    CodecParams p = testsupport::MakeParams(format, w, hgt);
    p.flags = 1;
    p.quality = quality;
    EXPECT_EQ(KVX_SetParam(enc, &p), CODEC_OK);
    jpeg.assign(p.compressedSize, 0);
    uint32_t size = static_cast<uint32_t>(jpeg.size()), flags = 77;
    EXPECT_EQ(KVX_EncodeFrame(enc, picture.data(), jpeg.data(), &size, &flags), CODEC_OK);
    EXPECT_EQ(flags, 1u);  // key frame
    jpeg.resize(size);
  };

  Bytes jpeg;
  encode(bgr, KVX_FMT_RGB3, 100, jpeg);  // jquality 80
  ASSERT_GT(jpeg.size(), 1000u);
  EXPECT_GT(jpegtest::Psnr(jpegtest::TurboBgr(jpeg).data(), bgr.data(), bgr.size()), 32.0);

  Set(KVX_FMT_RGB3, w, hgt);
  Bytes decoded;
  uint32_t size = 0, flags = 55;
  ASSERT_EQ(Decode(jpeg, decoded, size, flags), CODEC_OK);
  EXPECT_EQ(size, 640u * 3 * 240);
  EXPECT_EQ(flags, 55u);  // not touched
  const double psnr = jpegtest::Psnr(decoded.data(), bgr.data(), bgr.size());
  EXPECT_GT(psnr, 32.0);

  // The YUY2 picture goes through the encoder without a detour through RGB:
  // encoding it again at the best quality keeps it within a few levels.
  Set(KVX_FMT_YUY2, w, hgt);
  Bytes yuy2;
  ASSERT_EQ(Decode(jpeg, yuy2, size, flags), CODEC_OK);
  EXPECT_EQ(size, 640u * 2 * 240);
  Bytes again, yuy2Again;
  encode(yuy2, KVX_FMT_YUY2, 140, again);  // jquality 100
  ASSERT_EQ(Decode(again, yuy2Again, size, flags), CODEC_OK);
  EXPECT_GT(jpegtest::Psnr(yuy2.data(), yuy2Again.data(), yuy2.size()), 45.0);

  // Quality reaches the engine: the acquisition default clamps to the best.
  Bytes low, best, byDefault;
  encode(bgr, KVX_FMT_RGB3, 0, low);
  encode(bgr, KVX_FMT_RGB3, 140, best);
  encode(bgr, KVX_FMT_RGB3, 0xFFFFFFCEu, byDefault);
  EXPECT_LT(low.size() * 2, best.size());
  EXPECT_EQ(best, byDefault);
}

TEST_F(Mjpg, Yuy2MatchesLibjpegsOwnYCbCrForEverySampling) {
  const Sampling samplings[] = {Sampling::S420, Sampling::S422, Sampling::S444, Sampling::Grey,
                                Sampling::LumaHalfWidth};
  // 318 wide: the 24-bit row rule of the parameter record pads 2 bytes, a
  // YUY2 row has none. 317 wide: the last pixel is repeated into a whole pair.
  struct Size { int jpegW, jpegH, dibW; } sizes[] = {{640, 240, 640}, {318, 237, 318}, {317, 21, 318}};
  for (Sampling s : samplings) {
    for (Size z : sizes) {
      SCOPED_TRACE(jpegtest::Name(s) + " " + std::to_string(z.jpegW) + "x" + std::to_string(z.jpegH));
      const Bytes jpeg = jpegtest::Compress(jpegtest::MakeBgr(z.jpegW, z.jpegH, z.jpegW), z.jpegW,
                                            z.jpegH, s);
      Set(KVX_FMT_YUY2, z.dibW, z.jpegH);
      Bytes picture;
      uint32_t size = 0, flags = 0;
      ASSERT_EQ(Decode(jpeg, picture, size, flags), CODEC_OK);
      EXPECT_EQ(size, static_cast<uint32_t>(z.dibW * 2 * z.jpegH));
      const Bytes expect = jpegtest::ReferenceYuy2(jpeg, z.dibW, z.jpegH);
      ASSERT_EQ(picture.size(), expect.size());
      EXPECT_TRUE(picture == expect);
    }
  }
}

TEST_F(Mjpg, RgbDecodeMatchesTurboJpegWithRowPadding) {
  for (Sampling s : {Sampling::S420, Sampling::S422, Sampling::S444, Sampling::Grey}) {
    SCOPED_TRACE(jpegtest::Name(s));
    const int w = 322, hgt = 50, pitch = 968;  // 966 bytes of pixels, 2 of padding
    const Bytes jpeg = jpegtest::Compress(jpegtest::MakeBgr(w, hgt), w, hgt, s);
    const Bytes expect = jpegtest::TurboBgr(jpeg);
    Set(KVX_FMT_RGB3, w, hgt);
    Bytes picture;
    uint32_t size = 0, flags = 0;
    ASSERT_EQ(Decode(jpeg, picture, size, flags), CODEC_OK);
    ASSERT_EQ(size, static_cast<uint32_t>(pitch * hgt));
    for (int y = 0; y < hgt; ++y) {
      ASSERT_EQ(std::memcmp(&picture[static_cast<size_t>(y) * pitch], &expect[static_cast<size_t>(y) * w * 3], w * 3), 0) << y;
    }
  }
}

TEST_F(Mjpg, BadFramesFailWithSizeZeroAndTheHandleGoesOn) {
  const int w = 320, hgt = 240;
  const Bytes good = jpegtest::Compress(jpegtest::MakeBgr(w, hgt), w, hgt, Sampling::S422);
  const Bytes wide = jpegtest::Compress(jpegtest::MakeBgr(w + 2, hgt), w + 2, hgt, Sampling::S422);
  Set(KVX_FMT_YUY2, w, hgt);
  const Bytes cases[] = {
      Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),  // truncated
      Bytes(1000, 0x5A),                                                        // not JPEG
      wide,                                                                     // too large
  };
  for (const Bytes& bad : cases) {
    Bytes picture;
    uint32_t size = 0, flags = 0xABCD;
    EXPECT_EQ(Decode(bad, picture, size, flags), CODEC_E_FAIL);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(flags, 0xABCDu);
    ASSERT_EQ(Decode(good, picture, size, flags), CODEC_OK);  // the next frame decodes
  }
  // Encoding into a buffer that is too small.
  const Bytes bgr = jpegtest::MakeBgr(w, hgt);
  Set(KVX_FMT_RGB3, w, hgt);
  Bytes out(200);
  uint32_t size = static_cast<uint32_t>(out.size()), flags = 1;
  EXPECT_EQ(KVX_EncodeFrame(h, bgr.data(), out.data(), &size, &flags), CODEC_E_FAIL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(flags, 0u);
}

}  // namespace
