// The "iv50" driver as the AVI writer and the codec library drive it: format
// negotiation, every picture kind at any size, key frames, the quality word,
// the output capacity, and what it refuses. Its frames go back through the
// driver's decompressor (FFmpeg's Indeo decoder).
#include <gtest/gtest.h>

#include <random>

#include "VfwTestUtil.h"
#include "platform/vfw/Vfw.h"

using namespace vfw;
using namespace vfwtest;

namespace {

const DWORD kIV50 = win::MakeFourCC("iv50");

DWORD CompressOne(Hic& c, const Dib& picture, BITMAPINFOHEADER& out, std::vector<std::uint8_t>& buffer,
                  DWORD flags, DWORD quality, DWORD* outFlags) {
  out.biSizeImage = static_cast<DWORD>(buffer.size());
  return ICCompress(c.h, flags, &out, buffer.data(), const_cast<BITMAPINFOHEADER*>(&picture.bih),
                    const_cast<std::uint8_t*>(picture.bits.data()), nullptr, outFlags, 0, 0, quality, nullptr,
                    nullptr);
}

}  // namespace

TEST(VfwIndeo, NegotiatesItsFormat) {
  Hic c(ICOpen(ICTYPE_VIDEO, kIV50, ICMODE_COMPRESS));
  ASSERT_NE(c.h, nullptr);
  ICINFO info{};
  ASSERT_EQ(ICGetInfo(c.h, &info, sizeof info), static_cast<LRESULT>(sizeof info));
  EXPECT_EQ(info.fccHandler, kIV50);
  BITMAPINFOHEADER in = RawHeader(Kind::Rgb555, 352, 288);
  BITMAPINFOHEADER out{};
  ASSERT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &in, &out), ICERR_OK);
  EXPECT_EQ(out.biCompression, win::MakeFourCC("IV50"));  // as Indeo files carry it
  EXPECT_EQ(out.biBitCount, 24);
  EXPECT_EQ(out.biWidth, 352);
  EXPECT_EQ(out.biHeight, 288);
  EXPECT_EQ(out.biSizeImage, static_cast<DWORD>(c.Send(ICM_COMPRESS_GET_SIZE, &in, &out)));
  EXPECT_EQ(c.Send(ICM_COMPRESS_QUERY, &in, &out), ICERR_OK);
  // Every picture kind, at sizes of partial macroblocks too.
  for (Kind kind : {Kind::Rgb555, Kind::Bgr24, Kind::Yuy2}) {
    for (int w : {2, 34, 640}) {
      BITMAPINFOHEADER b = RawHeader(kind, w, 17);
      EXPECT_EQ(c.Send(ICM_COMPRESS_QUERY, &b, nullptr), ICERR_OK) << KindName(kind) << " " << w;
    }
  }
  // Degenerate pictures and formats are refused.
  struct Bad {
    const char* what;
    BITMAPINFOHEADER raw;
  };
  std::vector<Bad> bad = {{"no width", RawHeader(Kind::Bgr24, 0, 240)},
                          {"no lines", RawHeader(Kind::Bgr24, 320, 0)},
                          {"too wide", RawHeader(Kind::Bgr24, 4097, 16)},
                          {"too tall", RawHeader(Kind::Rgb555, 16, -4097)},
                          {"odd YUY2", RawHeader(Kind::Yuy2, 33, 16)},
                          {"8-bit", RawHeader(Kind::Bgr24, 32, 16)},
                          {"short buffer", RawHeader(Kind::Bgr24, 32, 16)}};
  bad[5].raw.biBitCount = 8;
  bad[6].raw.biSizeImage -= 1;
  for (const Bad& b : bad) {
    EXPECT_EQ(c.Send(ICM_COMPRESS_QUERY, &b.raw, nullptr), ICERR_BADFORMAT) << b.what;
    BITMAPINFOHEADER o{};
    EXPECT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &b.raw, &o), ICERR_BADFORMAT) << b.what;
    EXPECT_EQ(c.Send(ICM_COMPRESS_BEGIN, &b.raw, nullptr), ICERR_BADFORMAT) << b.what;
  }
  BITMAPINFOHEADER otherSize = out;
  otherSize.biWidth = 320;
  EXPECT_EQ(c.Send(ICM_COMPRESS_QUERY, &in, &otherSize), ICERR_BADFORMAT);
}

// Round trips through the driver pair for each picture kind, at the writer's
// size and at one that is no multiple of a macroblock.
class VfwIndeoRoundTrip : public ::testing::TestWithParam<std::tuple<Kind, int>> {};

TEST_P(VfwIndeoRoundTrip, DecodesCloseToTheSource) {
  auto [kind, width] = GetParam();
  EncodeOptions o;
  o.width = width;
  o.height = width == 320 ? 240 : 75;
  o.frames = 6;
  o.quality = 6750;
  std::vector<Coded> coded = Encode(kIV50, kind, o);
  ASSERT_EQ(coded.size(), 6u);
  Decoder d(kIV50, kind, o.width, o.height);
  double worst = 99;
  for (int t = 0; t < o.frames; ++t) {
    EXPECT_EQ(coded[t].key, t == 0);
    Dib picture = EmptyDib(kind, o.width, o.height);
    ASSERT_EQ(d.Run(t == 0 ? 0 : ICDECOMPRESS_NOTKEYFRAME, coded[t].bytes, picture), kOk);
    worst = std::min(worst, Psnr(picture, SceneDib(kind, o.width, o.height, t)));
  }
  // 4:1:0 chroma loses more at the scene's sharp colour edges than 4:2:0,
  // the more so the smaller the picture.
  double floor = kind == Kind::Rgb555 ? 29.5 : kind == Kind::Bgr24 ? 31.0 : 37.5;
  if (width != 320) floor -= 3.5;
  EXPECT_GT(worst, floor) << KindName(kind);
  RecordProperty("psnr", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Kinds, VfwIndeoRoundTrip,
                         ::testing::Combine(::testing::Values(Kind::Rgb555, Kind::Bgr24, Kind::Yuy2),
                                            ::testing::Values(320, 98)),
                         [](const auto& info) {
                           return std::string(KindName(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(VfwIndeo, KeyFramesOnRequestAndAtTheInterval) {
  EncodeOptions o;
  o.width = 160;
  o.height = 120;
  o.frames = 40;
  o.keyRate = 15;
  o.keyRequests = {7};
  std::vector<Coded> coded = Encode(kIV50, Kind::Rgb555, o);
  ASSERT_EQ(coded.size(), 40u);
  std::vector<int> keys;
  for (int t = 0; t < 40; ++t) {
    if (coded[t].key) keys.push_back(t);
    EXPECT_EQ(coded[t].bytes.at(0) >> 5, coded[t].key ? 0 : 1) << t;  // the frame type agrees
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 7, 22, 37}));
}

TEST(VfwIndeo, HigherQualityNeverCodesSmallerAndTheSamePicturesGiveTheSameBytes) {
  Dib picture = SceneDib(Kind::Bgr24, 320, 240, 2);
  auto code = [&](DWORD quality) {
    Hic c(ICOpen(ICTYPE_VIDEO, kIV50, ICMODE_COMPRESS));
    BITMAPINFOHEADER out{};
    EXPECT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &picture.bih, &out), ICERR_OK);
    std::vector<std::uint8_t> buffer(out.biSizeImage);
    DWORD flags = 0;
    EXPECT_EQ(CompressOne(c, picture, out, buffer, ICCOMPRESS_KEYFRAME, quality, &flags), kOk);
    EXPECT_EQ(flags, AVIIF_KEYFRAME);
    buffer.resize(out.biSizeImage);
    return buffer;
  };
  std::size_t last = 0;
  for (DWORD q : {0u, 1000u, 2500u, 5000u, 6750u, 7500u, 9000u, 10000u, 20000u}) {
    const std::size_t s = code(q).size();
    EXPECT_GE(s, last) << "quality " << q;
    last = s;
  }
  EXPECT_GT(code(10000).size(), 3 * code(0).size());
  EXPECT_EQ(code(ICQUALITY_DEFAULT), code(7500));
  EXPECT_EQ(code(6750), code(6750));
}

// With too little room a frame is coded again, coarser, until it fits; when
// even the coarsest does not fit nothing is delivered, and the frames that
// follow still decode from the last one that was. Nothing ever lands past
// the capacity.
TEST(VfwIndeo, NeverWritesPastTheCapacity) {
  Hic c(ICOpen(ICTYPE_VIDEO, kIV50, ICMODE_COMPRESS));
  Decoder d(kIV50, Kind::Bgr24, 320, 240);
  Dib noise = EmptyDib(Kind::Bgr24, 320, 240);
  std::mt19937 rng(1);
  BITMAPINFOHEADER out{};
  ASSERT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &noise.bih, &out), ICERR_OK);
  ASSERT_EQ(c.Send(ICM_COMPRESS_BEGIN, &noise.bih, &out), ICERR_OK);
  const DWORD full = out.biSizeImage;
  bool sawCoarser = false, sawRefusal = false;
  std::size_t delivered = 0;
  for (DWORD capacity : {full, 60000u, 20000u, 500u, full, 60000u}) {
    for (auto& b : noise.bits) b = static_cast<std::uint8_t>(rng());  // nothing to predict
    std::vector<std::uint8_t> buffer(capacity + 64, 0xEE);
    out.biSizeImage = capacity;
    DWORD flags = 0;
    DWORD r = ICCompress(c.h, 0, &out, buffer.data(), &noise.bih, noise.bits.data(), nullptr, &flags, 0, 0,
                         10000, nullptr, nullptr);
    EXPECT_TRUE(std::all_of(buffer.begin() + capacity, buffer.end(), [](auto b) { return b == 0xEE; }));
    if (r == kOk) {
      EXPECT_LE(out.biSizeImage, capacity);
      sawCoarser = sawCoarser || capacity < full;
      buffer.resize(out.biSizeImage);
      Dib picture = EmptyDib(Kind::Bgr24, 320, 240);
      EXPECT_EQ(d.Run(delivered == 0 ? 0 : ICDECOMPRESS_NOTKEYFRAME, buffer, picture), kOk) << capacity;
      EXPECT_EQ(flags == AVIIF_KEYFRAME, delivered == 0);
      ++delivered;
    } else {
      EXPECT_EQ(r, static_cast<DWORD>(ICERR_BADSIZE));
      sawRefusal = true;
    }
  }
  EXPECT_TRUE(sawCoarser);
  EXPECT_TRUE(sawRefusal);
}

TEST(VfwIndeo, RefusesWhatItCannotCode) {
  Hic c(ICOpen(ICTYPE_VIDEO, kIV50, ICMODE_COMPRESS));
  Dib picture = SceneDib(Kind::Yuy2, 64, 48, 0);
  BITMAPINFOHEADER out{};
  ASSERT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &picture.bih, &out), ICERR_OK);
  std::vector<std::uint8_t> buffer(out.biSizeImage);
  DWORD flags = 0;
  // Missing buffers.
  EXPECT_EQ(ICCompress(c.h, 0, &out, nullptr, &picture.bih, picture.bits.data(), nullptr, &flags, 0, 0, 7500,
                       nullptr, nullptr),
            static_cast<DWORD>(ICERR_BADPARAM));
  EXPECT_EQ(ICCompress(c.h, 0, &out, buffer.data(), &picture.bih, nullptr, nullptr, &flags, 0, 0, 7500, nullptr,
                       nullptr),
            static_cast<DWORD>(ICERR_BADPARAM));
  // The first frame begins; another format after it is refused.
  ASSERT_EQ(CompressOne(c, picture, out, buffer, 0, 7500, &flags), kOk);
  EXPECT_EQ(flags, AVIIF_KEYFRAME);
  Dib other = SceneDib(Kind::Yuy2, 66, 48, 0);
  EXPECT_EQ(CompressOne(c, other, out, buffer, 0, 7500, &flags), static_cast<DWORD>(ICERR_BADFORMAT));
  Dib zero = SceneDib(Kind::Bgr24, 64, 48, 0);
  zero.bih.biWidth = 0;
  EXPECT_EQ(CompressOne(c, zero, out, buffer, 0, 7500, &flags), static_cast<DWORD>(ICERR_BADFORMAT));
  // A decompressor does not compress.
  Hic d(ICOpen(ICTYPE_VIDEO, kIV50, ICMODE_DECOMPRESS));
  EXPECT_EQ(CompressOne(d, picture, out, buffer, 0, 7500, &flags), static_cast<DWORD>(ICERR_UNSUPPORTED));
  // Data that is no Indeo picture fails to decode and leaves the picture alone.
  Decoder dec(kIV50, Kind::Bgr24, 320, 240);
  Dib target = EmptyDib(Kind::Bgr24, 320, 240, 0x5A);
  std::vector<std::uint8_t> junk(900);
  std::mt19937 rng(7);
  for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
  EXPECT_NE(dec.Run(0, junk, target), kOk);
  EXPECT_TRUE(std::all_of(target.bits.begin(), target.bits.end(), [](auto b) { return b == 0x5A; }));
}
