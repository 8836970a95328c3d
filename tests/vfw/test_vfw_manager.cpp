// The compression manager with its real libavcodec drivers: enumeration and
// the drivers setting, format negotiation, MS-MPEG-4 round trips, key frames,
// the decompression flags and damaged data. The "iv50" driver's own encoder
// has test_vfw_indeo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "VfwTestUtil.h"
#include "platform/vfw/Vfw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

using namespace vfw;
using namespace vfwtest;

namespace {

// Exercises the compression manager directly, with its real drivers. It covers enumeration and the
// RVF_VFW_DRIVERS setting, message-level format negotiation and the state block. It also covers
// MS-MPEG-4 round trips, key-frame placement, output capacity, and the decompression flags and
// damaged data. Instances come from ICOpen wrapped in Hic, and messages go through its Send. The
// shared helpers Encode, Decoder, SceneDib, EmptyDib and Psnr make frames and judge them.
// DriversSetting limits any change to the setting to one scope. Skipped, hurried, null and damaged
// decodes are measured against DecodedSequence, a straight in-order decode of the same frames.
const DWORD kMP42 = win::MakeFourCC("MP42");
const DWORD kMP43 = win::MakeFourCC("MP43");
const DWORD kIV50 = win::MakeFourCC("iv50");

// Sets or unsets the drivers setting for one test, restoring it afterwards.
class DriversSetting {
 public:
  // Saves any current value first, so the destructor can put it back. A null value unsets the
  // variable for the object's lifetime.
  explicit DriversSetting(const char* value) {
    if (const char* old = std::getenv("RVF_VFW_DRIVERS")) old_ = old;
    if (value != nullptr) {
      setenv("RVF_VFW_DRIVERS", value, 1);
    } else {
      unsetenv("RVF_VFW_DRIVERS");
    }
  }
  // Restores the saved value, or unsets the variable if there was none. This runs at the end of
  // the scope, also when a failed ASSERT returns early.
  ~DriversSetting() {
    if (old_) {
      setenv("RVF_VFW_DRIVERS", old_->c_str(), 1);
    } else {
      unsetenv("RVF_VFW_DRIVERS");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Keeps the low byte of each UTF-16 unit up to the terminating zero, which is enough for the
// non-empty check made on descriptions.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s != 0; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

// The first character sits in the lowest byte, so MakeFourCC("MP42") comes back as "MP42".
std::string FourCCText(DWORD f) {
  return std::string{static_cast<char>(f), static_cast<char>(f >> 8), static_cast<char>(f >> 16),
                     static_cast<char>(f >> 24)};
}

std::vector<std::string> InstalledNames() {
  std::vector<std::string> names;
  ICINFO info{};
  // Asks for index 0, 1, 2 and so on until ICInfo returns false, so the list stops at the first
  // index with no driver.
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) names.push_back(FourCCText(info.fccHandler));
  return names;
}

}  // namespace

TEST(VfwEnumeration, ListsTheThreeDriversInOrderWithDescriptions) {
  DriversSetting all(nullptr);
  // The default setting gives the table order MP42, MP43, iv50.
  EXPECT_EQ(InstalledNames(), (std::vector<std::string>{"MP42", "MP43", "iv50"}));
  for (DWORD i = 0; i < 3; ++i) {
    ICINFO info{};
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, i, &info));
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    Hic q(ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY));
    ASSERT_NE(q.h, nullptr);
    ICINFO got{};
    got.dwSize = sizeof got;
    // ICGetInfo returns the number of bytes it filled, here the whole ICINFO.
    EXPECT_EQ(ICGetInfo(q.h, &got, sizeof got), static_cast<LRESULT>(sizeof(ICINFO)));
    EXPECT_FALSE(Narrow(got.szDescription).empty());
    EXPECT_EQ(got.fccHandler, info.fccHandler);
  }
  ICINFO info{};
  // Index 3 lies past the three drivers, and an audio type finds none at all.
  EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, 3, &info));
  EXPECT_FALSE(ICInfo(win::MakeFourCC("auds"), 0, &info));
  // Handlers are looked up as Windows does, ignoring case.
  ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, win::MakeFourCC("mp43"), &info));
  EXPECT_EQ(info.fccHandler, kMP43);
  Hic lower(ICOpen(ICTYPE_VIDEO, win::MakeFourCC("mp42"), ICMODE_DECOMPRESS));
  EXPECT_NE(lower.h, nullptr);
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, win::MakeFourCC("XVID"), ICMODE_QUERY), nullptr);
  // A mode the drivers do not offer is refused at open, not later.
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kMP42, 8 /* draw */), nullptr);
}

TEST(VfwEnumeration, DriversSettingNarrowsTheList) {
  struct Case {
    const char* setting;
    std::vector<std::string> installed;
  } cases[] = {
      {"MP42", {"MP42"}},
      {"", {}},
      {" iv50 , mp43", {"MP43", "iv50"}},  // table order, case ignored
      {"XXXX,MP4,MP422", {}},
      {"MP43,MP42,iv50", {"MP42", "MP43", "iv50"}},
  };
  for (const Case& c : cases) {
    // Each iteration gets its own DriversSetting, which is restored before the next case.
    DriversSetting setting(c.setting);
    EXPECT_EQ(InstalledNames(), c.installed) << "setting \"" << c.setting << "\"";
    for (DWORD f : {kMP42, kMP43, kIV50}) {
      bool listed = std::find(c.installed.begin(), c.installed.end(), FourCCText(f)) !=
                    c.installed.end();
      Hic q(ICOpen(ICTYPE_VIDEO, f, ICMODE_QUERY));
      // Open succeeds exactly for the listed handlers, so the setting governs ICOpen as well as
      // ICInfo.
      EXPECT_EQ(q.h != nullptr, listed) << FourCCText(f) << " with \"" << c.setting << "\"";
    }
  }
}

TEST(VfwMessages, FormatNegotiation) {
  Hic c(ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_COMPRESS));
  ASSERT_NE(c.h, nullptr);
  BITMAPINFOHEADER in = RawHeader(Kind::Rgb555, 352, 288);
  in.biXPelsPerMeter = in.biYPelsPerMeter = 10000;
  // With a null output the message returns the header size needed, 40, instead of filling a
  // header.
  EXPECT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &in, nullptr), 40);
  BITMAPINFOHEADER out{};
  ASSERT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &in, &out), ICERR_OK);
  EXPECT_EQ(out.biSize, 40u);
  EXPECT_EQ(out.biWidth, 352);
  EXPECT_EQ(out.biHeight, 288);
  EXPECT_EQ(out.biCompression, kMP42);
  // 352 x 288 x 3 + 1024 = 305152, the capacity the driver asks for whatever the input depth.
  EXPECT_EQ(out.biSizeImage, 352u * 288u * 3u + 1024u);
  // Pixels per metre are copied from the input.
  EXPECT_EQ(out.biXPelsPerMeter, 10000);
  EXPECT_EQ(c.Send(ICM_COMPRESS_GET_SIZE, &in, &out), static_cast<LRESULT>(out.biSizeImage));
  EXPECT_EQ(c.Send(ICM_COMPRESS_QUERY, &in, &out), ICERR_OK);
  // A null output asks only whether the input is acceptable.
  EXPECT_EQ(c.Send(ICM_COMPRESS_QUERY, &in, nullptr), ICERR_OK);

  // Inputs the drivers do not take.
  BITMAPINFOHEADER bad[] = {RawHeader(Kind::Bgr24, 352, 288), RawHeader(Kind::Bgr24, 352, 288),
                            RawHeader(Kind::Yuy2, 351, 288), RawHeader(Kind::Bgr24, 352, 0),
                            RawHeader(Kind::Bgr24, 5000, 16), RawHeader(Kind::Bgr24, -16, 16)};
  // The rejected inputs are 32 and 8 bits per pixel, an odd YUY2 width of 351, zero height, width
  // 5000 and a negative width.
  bad[0].biBitCount = 32;
  bad[1].biBitCount = 8;
  for (auto& b : bad) {
    EXPECT_EQ(c.Send(ICM_COMPRESS_QUERY, &b, nullptr), ICERR_BADFORMAT)
        << b.biWidth << "x" << b.biHeight << " " << b.biBitCount;
  }
  BITMAPINFOHEADER otherSize = out;
  otherSize.biWidth = 320;
  // An output whose size differs from the input's is refused.
  EXPECT_EQ(c.Send(ICM_COMPRESS_QUERY, &in, &otherSize), ICERR_BADFORMAT);

  BITMAPINFOHEADER coded = CodedHeader(kMP42, 352, 288, 0);
  BITMAPINFOHEADER raw = RawHeader(Kind::Yuy2, 352, -288);
  // A top-down raw target, with negative height, is accepted for decoding.
  EXPECT_EQ(c.Send(ICM_DECOMPRESS_QUERY, &coded, &raw), ICERR_OK);
  BITMAPINFOHEADER mp43 = CodedHeader(kMP43, 352, 288, 0);
  // The MP42 instance refuses MP43 data.
  EXPECT_EQ(c.Send(ICM_DECOMPRESS_QUERY, &mp43, &raw), ICERR_BADFORMAT);
  raw.biWidth = 320;
  EXPECT_EQ(c.Send(ICM_DECOMPRESS_QUERY, &coded, &raw), ICERR_BADFORMAT);
  BITMAPINFOHEADER suggested{};
  EXPECT_EQ(c.Send(ICM_DECOMPRESS_GET_FORMAT, &coded, &suggested), ICERR_OK);
  EXPECT_EQ(suggested.biBitCount, 24);
  // The suggested decode format is 24-bit, 352 x 288 x 3 = 304128 bytes, without the 1024 added to
  // the compressed capacity.
  EXPECT_EQ(suggested.biSizeImage, 352u * 288u * 3u);

  // Directions: an instance begins only what it was opened for.
  EXPECT_EQ(c.Send(ICM_DECOMPRESS_BEGIN, &coded, nullptr), ICERR_UNSUPPORTED);
  Hic d(ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_DECOMPRESS));
  EXPECT_EQ(d.Send(ICM_COMPRESS_BEGIN, &in, &out), ICERR_UNSUPPORTED);
  // A message number the driver does not handle gets UNSUPPORTED.
  EXPECT_EQ(c.Send(0x4000 + 99), ICERR_UNSUPPORTED);

  HIC closed = ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_QUERY);
  EXPECT_EQ(ICClose(closed), ICERR_OK);
  // A second close, a message to a closed handle, and a message to a null handle all report
  // BADHANDLE.
  EXPECT_EQ(ICClose(closed), ICERR_BADHANDLE);
  EXPECT_EQ(ICSendMessage(closed, ICM_COMPRESS_END, 0, 0), ICERR_BADHANDLE);
  EXPECT_EQ(ICSendMessage(nullptr, ICM_COMPRESS_END, 0, 0), ICERR_BADHANDLE);
}

TEST(VfwMessages, StateBlockIsKeptVerbatimAndLeavesTheCodingAlone) {
  // The private state block an AVI writer hands to the "MP42" compressor.
  std::uint8_t block[120] = {};
  block[0] = 0x03;
  block[2] = 'M';
  block[3] = 'S';
  block[13] = 0x45; block[14] = 0x9B; block[15] = 0x64; block[16] = 0x66;
  block[20] = 0x01;
  block[28] = 0x58; block[29] = 0x1B;
  block[100] = 0x88; block[101] = 0x13;

  Hic c(ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_COMPRESS));
  ASSERT_NE(c.h, nullptr);
  // A fresh instance holds no state: its size is 0.
  EXPECT_EQ(c.Send(ICM_GETSTATE), 0);
  // SETSTATE returns the number of bytes kept, 120.
  EXPECT_EQ(c.Send(ICM_SETSTATE, block, sizeof block), 120);
  EXPECT_EQ(c.Send(ICM_GETSTATE), 120);
  std::uint8_t back[130];
  std::memset(back, 0xEE, sizeof back);
  // A larger buffer receives only the 120 stored bytes, so the 0xEE at index 120 stays.
  EXPECT_EQ(c.Send(ICM_GETSTATE, back, sizeof back), 120);
  EXPECT_EQ(std::memcmp(back, block, sizeof block), 0);
  EXPECT_EQ(back[120], 0xEE);
  std::vector<std::uint8_t> huge(ICSTATE_MAX + 1);
  // A block over ICSTATE_MAX is refused with 0, and the stored 120 bytes remain.
  EXPECT_EQ(c.Send(ICM_SETSTATE, huge.data(), huge.size()), 0);
  EXPECT_EQ(c.Send(ICM_GETSTATE), 120);

  // The same picture codes to the same bytes with and without the block.
  BITMAPINFOHEADER in = RawHeader(Kind::Rgb555, 320, 240);
  BITMAPINFOHEADER out{};
  ASSERT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &in, &out), ICERR_OK);
  Dib picture = SceneDib(Kind::Rgb555, 320, 240, 3);
  // Codes the picture at quality 7500 into a fresh copy of the negotiated output header, so both
  // instances start from the same format and capacity.
  auto codeOnce = [&](Hic& h) {
    std::vector<std::uint8_t> buffer(out.biSizeImage);
    BITMAPINFOHEADER o = out;
    DWORD flags = 0;
    EXPECT_EQ(ICCompress(h.h, 0, &o, buffer.data(), &picture.bih, picture.bits.data(), nullptr,
                         &flags, 0, 0, 7500, nullptr, nullptr),
              kOk);
    buffer.resize(o.biSizeImage);
    return buffer;
  };
  Hic plain(ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_COMPRESS));
  EXPECT_EQ(codeOnce(c), codeOnce(plain));
  // SETSTATE with no data clears the block.
  EXPECT_EQ(c.Send(ICM_SETSTATE), 0);  // back to no block
  EXPECT_EQ(c.Send(ICM_GETSTATE), 0);
}

// Round trips through both MS-MPEG-4 drivers for each picture kind.
class VfwRoundTrip : public ::testing::TestWithParam<std::tuple<DWORD, Kind>> {};

TEST_P(VfwRoundTrip, DecodesCloseToTheSource) {
  auto [fourcc, kind] = GetParam();
  EncodeOptions o;
  // The other options keep Encode's defaults, and the Decoder takes its width and height from the
  // same options.
  o.frames = 6;
  std::vector<Coded> coded = Encode(fourcc, kind, o);
  ASSERT_EQ(coded.size(), 6u);
  // Only the first frame is required to be a key frame.
  EXPECT_TRUE(coded[0].key);
  Decoder d(fourcc, kind, o.width, o.height);
  double worst = 99;
  for (int t = 0; t < o.frames; ++t) {
    Dib picture = EmptyDib(kind, o.width, o.height);
    // Frame 0 is decoded as a key frame and the rest with NOTKEYFRAME, strictly in order.
    ASSERT_EQ(d.Run(t == 0 ? 0 : ICDECOMPRESS_NOTKEYFRAME, coded[t].bytes, picture), kOk);
    worst = std::min(worst, Psnr(picture, SceneDib(kind, o.width, o.height, t)));
  }
  // Quality 7500 (quantiser 4). The RGB pictures lose most to 4:2:0 chroma at
  // the scene's sharp colour edges, 5-5-5 ones 3 bits per component besides.
  const double floor = kind == Kind::Rgb555 ? 31.0 : kind == Kind::Bgr24 ? 33.0 : 40.0;
  EXPECT_GT(worst, floor) << KindName(kind);
  RecordProperty("psnr", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, VfwRoundTrip,
    ::testing::Combine(::testing::Values(win::MakeFourCC("MP42"), win::MakeFourCC("MP43")),
                       ::testing::Values(Kind::Rgb555, Kind::Bgr24, Kind::Yuy2)),
    [](const auto& info) {
      // Test names take the form MP42_Rgb555.
      return FourCCText(std::get<0>(info.param)) + "_" + KindName(std::get<1>(info.param));
    });

TEST(VfwRoundTrip, RowOrderFollowsTheHeaderSign) {
  // A top-down source (negative height) comes back right in a bottom-up DIB,
  // and the other way round.
  for (int sign : {-1, 1}) {
    Hic c(ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_COMPRESS));
    // Sign -1 gives a top-down source, and the decoder's target uses the opposite sign.
    Dib source = SceneDib(Kind::Bgr24, 320, sign * 240, 0);
    BITMAPINFOHEADER out{};
    ASSERT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &source.bih, &out), ICERR_OK);
    std::vector<std::uint8_t> buffer(out.biSizeImage);
    DWORD flags = 0;
    ASSERT_EQ(ICCompress(c.h, ICCOMPRESS_KEYFRAME, &out, buffer.data(), &source.bih,
                         source.bits.data(), nullptr, &flags, 0, 0, 7500, nullptr, nullptr),
              kOk);
    buffer.resize(out.biSizeImage);
    Decoder d(kMP42, Kind::Bgr24, 320, -sign * 240);
    Dib picture = EmptyDib(Kind::Bgr24, 320, -sign * 240);
    ASSERT_EQ(d.Run(0, buffer, picture), kOk);
    EXPECT_GT(Psnr(picture, source), 33.0);
    // The bright bar is on the picture's top line, wherever the header puts it.
    const std::uint8_t* top = picture.bits.data() + picture.Row(0);
    // The green byte of pixel 160, at 3 bytes per pixel, must be bright on the top line.
    EXPECT_GT(top[3 * 160 + 1], 200) << "sign " << sign;
    const std::uint8_t* bottom = picture.bits.data() + picture.Row(239);
    // The same byte must be darker on the bottom line, so an upside-down result fails one of the
    // two checks.
    EXPECT_LT(bottom[3 * 160 + 1], 230) << "sign " << sign;
  }
}

TEST(VfwKeyFrames, IntervalAndRequestsGiveKeyFramesAndFlags) {
  EncodeOptions o;
  o.frames = 40;
  o.keyRate = 15;
  o.keyRequests = {7};
  std::vector<Coded> coded = Encode(kMP42, Kind::Rgb555, o);
  ASSERT_EQ(coded.size(), 40u);
  std::vector<int> keys;
  for (int t = 0; t < 40; ++t) {
    if (coded[t].key) keys.push_back(t);
  }
  // The interval counts from the last key frame, asked for or not.
  EXPECT_EQ(keys, (std::vector<int>{0, 7, 22, 37}));

  // keyRate 0 sets no interval, so over 20 frames only frame 0 is expected to be a key frame.
  o.keyRate = 0;
  o.keyRequests = {};
  o.frames = 20;
  coded = Encode(kMP43, Kind::Bgr24, o);
  keys.clear();
  for (int t = 0; t < 20; ++t) {
    if (coded[t].key) keys.push_back(t);
  }
  EXPECT_EQ(keys, (std::vector<int>{0}));
}

TEST(VfwKeyFrames, HigherQualityNeverCodesSmaller) {
  Hic c(ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_COMPRESS));
  Dib picture = SceneDib(Kind::Bgr24, 320, 240, 2);
  BITMAPINFOHEADER out{};
  ASSERT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &picture.bih, &out), ICERR_OK);
  const DWORD capacity = out.biSizeImage;
  auto size = [&](DWORD quality) {
    std::vector<std::uint8_t> buffer(capacity);
    // Reset on every call because ICCompress replaces biSizeImage with the coded length.
    out.biSizeImage = capacity;
    DWORD flags = 0;
    EXPECT_EQ(ICCompress(c.h, ICCOMPRESS_KEYFRAME, &out, buffer.data(), &picture.bih,
                         picture.bits.data(), nullptr, &flags, 0, 0, quality, nullptr, nullptr),
              kOk);
    return out.biSizeImage;
  };
  DWORD last = 0;
  for (DWORD q : {0u, 1000u, 2500u, 5000u, 6750u, 7500u, 9000u, 10000u, 20000u}) {
    DWORD s = size(q);
    EXPECT_GE(s, last) << "quality " << q;
    last = s;
  }
  // Quality 10000 must code more than three times larger than quality 0.
  EXPECT_GT(size(10000), 3 * size(0));
  // ICQUALITY_DEFAULT must code to the same size as 7500.
  EXPECT_EQ(size(ICQUALITY_DEFAULT), size(7500));
}

TEST(VfwCompress, NeverWritesPastTheCapacity) {
  // Noise codes large: with little room the frame is coded again as a coarse
  // key frame, or refused; either way nothing lands past the buffer, which is
  // exactly as large as the capacity given.
  Hic c(ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_COMPRESS));
  Dib noise = EmptyDib(Kind::Bgr24, 320, 240);
  std::mt19937 rng(1);
  BITMAPINFOHEADER out{};
  ASSERT_EQ(c.Send(ICM_COMPRESS_GET_FORMAT, &noise.bih, &out), ICERR_OK);
  ASSERT_EQ(c.Send(ICM_COMPRESS_BEGIN, &noise.bih, &out), ICERR_OK);
  bool sawFallback = false, sawRefusal = false;
  // The first capacity is the driver's own, 320 x 240 x 3 + 1024 = 231424. Only the smaller ones
  // fall under the 100000 test below.
  for (DWORD capacity : {out.biSizeImage, 60000u, 20000u, 500u, 60000u}) {
    for (auto& b : noise.bits) b = static_cast<std::uint8_t>(rng());  // nothing to predict
    std::vector<std::uint8_t> buffer(capacity);
    out.biSizeImage = capacity;
    DWORD flags = 0;
    // Quality 10000, the top of the scale used above, makes noise frames code large.
    DWORD r = ICCompress(c.h, 0, &out, buffer.data(), &noise.bih, noise.bits.data(), nullptr,
                         &flags, 0, 0, 10000, nullptr, nullptr);
    if (r == kOk) {
      EXPECT_LE(out.biSizeImage, capacity);
      if (capacity < 100000) {
        EXPECT_EQ(flags, AVIIF_KEYFRAME);  // the coarse retry is a key frame
        sawFallback = true;
      }
    } else {
      EXPECT_EQ(r, static_cast<DWORD>(ICERR_BADSIZE));
      sawRefusal = true;
    }
  }
  EXPECT_TRUE(sawFallback);
  EXPECT_TRUE(sawRefusal);
}

TEST(VfwCompress, BeginsByItselfAndHoldsToTheBegunFormat) {
  Hic c(ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_COMPRESS));
  Dib picture = SceneDib(Kind::Yuy2, 320, 240, 0);
  // Sized by hand to the capacity GET_FORMAT would give: 320 x 240 x 3 + 1024 = 231424.
  BITMAPINFOHEADER out = CodedHeader(kMP42, 320, 240, 320 * 240 * 3 + 1024);
  std::vector<std::uint8_t> buffer(out.biSizeImage);
  DWORD flags = 0;
  // No COMPRESS_BEGIN was sent, so this first ICCompress begins with the YUY2 format.
  ASSERT_EQ(ICCompress(c.h, 0, &out, buffer.data(), &picture.bih, picture.bits.data(), nullptr,
                       &flags, 0, 0, 7500, nullptr, nullptr),
            kOk);
  EXPECT_EQ(flags, AVIIF_KEYFRAME);  // first frame after the (implied) begin
  Dib other = SceneDib(Kind::Bgr24, 320, 240, 0);
  out.biSizeImage = static_cast<DWORD>(buffer.size());
  // A BGR24 picture after a YUY2 begin is refused.
  EXPECT_EQ(ICCompress(c.h, 0, &out, buffer.data(), &other.bih, other.bits.data(), nullptr,
                       &flags, 1, 0, 7500, nullptr, nullptr),
            static_cast<DWORD>(ICERR_BADFORMAT));
  Hic d(ICOpen(ICTYPE_VIDEO, kMP42, ICMODE_DECOMPRESS));
  // An instance opened for decompression refuses ICCompress.
  EXPECT_EQ(ICCompress(d.h, 0, &out, buffer.data(), &picture.bih, picture.bits.data(), nullptr,
                       &flags, 0, 0, 7500, nullptr, nullptr),
            static_cast<DWORD>(ICERR_UNSUPPORTED));
}

namespace {

struct Sequence {
  std::vector<Coded> coded;
  std::vector<Dib> pictures;  // every frame decoded in order
};

// Encodes with the default options and decodes every frame in order, frame 0 as a key frame. The
// results serve as references for tests that skip, hurry or damage frames.
Sequence DecodedSequence(DWORD fourcc, Kind kind, int frames) {
  Sequence s;
  EncodeOptions o;
  o.frames = frames;
  s.coded = Encode(fourcc, kind, o);
  Decoder d(fourcc, kind, o.width, o.height);
  for (int t = 0; t < frames; ++t) {
    s.pictures.push_back(EmptyDib(kind, o.width, o.height));
    EXPECT_EQ(d.Run(t == 0 ? 0 : ICDECOMPRESS_NOTKEYFRAME, s.coded[t].bytes, s.pictures[t]), kOk);
  }
  return s;
}

bool AllBytes(const Dib& d, std::uint8_t value) {
  return std::all_of(d.bits.begin(), d.bits.end(), [=](auto b) { return b == value; });
}

}  // namespace

TEST(VfwDecompress, HurryUpAdvancesTheStateWithoutWritingThePicture) {
  Sequence s = DecodedSequence(kMP42, Kind::Rgb555, 5);
  Decoder d(kMP42, Kind::Rgb555, 320, 240);
  Dib picture = EmptyDib(Kind::Rgb555, 320, 240);
  ASSERT_EQ(d.Run(0, s.coded[0].bytes, picture), kOk);
  Dib untouched = EmptyDib(Kind::Rgb555, 320, 240, 0xC3);
  // Frames 1 to 3 are hurried into a 0xC3 buffer.
  for (int t = 1; t <= 3; ++t) {
    ASSERT_EQ(d.Run(ICDECOMPRESS_NOTKEYFRAME | ICDECOMPRESS_HURRYUP, s.coded[t].bytes, untouched),
              kOk);
  }
  EXPECT_TRUE(AllBytes(untouched, 0xC3));
  ASSERT_EQ(d.Run(ICDECOMPRESS_NOTKEYFRAME, s.coded[4].bytes, picture), kOk);
  EXPECT_EQ(picture.bits, s.pictures[4].bits);  // as if frames 1..3 had been drawn

  // Skipping them instead shows the difference: frame 4 then lacks 1..3.
  Decoder skip(kMP42, Kind::Rgb555, 320, 240);
  ASSERT_EQ(skip.Run(0, s.coded[0].bytes, picture), kOk);
  ASSERT_EQ(skip.Run(ICDECOMPRESS_NOTKEYFRAME, s.coded[4].bytes, picture), kOk);
  // Jumping from frame 0 straight to frame 4 gives a different picture, so the hurried decodes did
  // matter.
  EXPECT_NE(picture.bits, s.pictures[4].bits);
}

TEST(VfwDecompress, KeyFrameFlagStartsAfresh) {
  Sequence s = DecodedSequence(kMP43, Kind::Bgr24, 4);
  Decoder d(kMP43, Kind::Bgr24, 320, 240);
  Dib picture = EmptyDib(Kind::Bgr24, 320, 240, 0x11);
  // An inter frame with nothing to build on is refused and writes nothing.
  EXPECT_EQ(d.Run(ICDECOMPRESS_NOTKEYFRAME, s.coded[2].bytes, picture),
            static_cast<DWORD>(ICERR_ERROR));
  EXPECT_TRUE(AllBytes(picture, 0x11));
  // A key frame after other frames decodes as in a fresh decoder, and its
  // group follows.
  ASSERT_EQ(d.Run(0, s.coded[0].bytes, picture), kOk);
  ASSERT_EQ(d.Run(ICDECOMPRESS_NOTKEYFRAME, s.coded[1].bytes, picture), kOk);
  // Decoding frame 0 again after frame 1 must give frame 0's picture exactly, so a key frame
  // resets the reference.
  ASSERT_EQ(d.Run(0, s.coded[0].bytes, picture), kOk);
  EXPECT_EQ(picture.bits, s.pictures[0].bits);
  ASSERT_EQ(d.Run(ICDECOMPRESS_NOTKEYFRAME, s.coded[1].bytes, picture), kOk);
  EXPECT_EQ(picture.bits, s.pictures[1].bits);
  // An inter frame passed as a key frame has lost its reference: refused.
  Dib other = EmptyDib(Kind::Bgr24, 320, 240, 0x22);
  EXPECT_EQ(d.Run(0, s.coded[2].bytes, other), static_cast<DWORD>(ICERR_ERROR));
  EXPECT_TRUE(AllBytes(other, 0x22));
}

TEST(VfwDecompress, NullFrameRepeatsTheLastPicture) {
  Sequence s = DecodedSequence(kMP42, Kind::Yuy2, 2);
  Decoder d(kMP42, Kind::Yuy2, 320, 240);
  Dib picture = EmptyDib(Kind::Yuy2, 320, 240, 0x77);
  // Nothing decoded yet: nothing to repeat, nothing written.
  d.in.biSizeImage = 0;
  EXPECT_EQ(ICDecompress(d.d.h, ICDECOMPRESS_NULLFRAME | ICDECOMPRESS_NOTKEYFRAME, &d.in, nullptr,
                         &picture.bih, picture.bits.data()),
            kOk);
  EXPECT_TRUE(AllBytes(picture, 0x77));
  ASSERT_EQ(d.Run(0, s.coded[0].bytes, picture), kOk);
  ASSERT_EQ(d.Run(ICDECOMPRESS_NOTKEYFRAME, s.coded[1].bytes, picture), kOk);
  Dib again = EmptyDib(Kind::Yuy2, 320, 240, 0x77);
  d.in.biSizeImage = 0;
  EXPECT_EQ(ICDecompress(d.d.h, ICDECOMPRESS_NULLFRAME | ICDECOMPRESS_NOTKEYFRAME, &d.in, nullptr,
                         &again.bih, again.bits.data()),
            kOk);
  // The repeat equals the last picture decoded, frame 1.
  EXPECT_EQ(again.bits, s.pictures[1].bits);
}

TEST(VfwDecompress, DamagedDataFailsCleanly) {
  // Every kind of damage to a key frame and to an inter frame: a result of
  // ICERR_OK (a concealed picture) or an error that leaves the picture as it
  // was; never a crash or a byte outside the buffers (the sanitizers watch).
  Sequence s = DecodedSequence(kMP42, Kind::Rgb555, 2);
  const int logLevel = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);  // the decoder describes every damage it meets
  std::mt19937 rng(42);
  std::vector<std::vector<std::uint8_t>> damaged;
  for (const Coded& c : s.coded) {
    const auto& good = c.bytes;
    // Each coded frame gives 45 cases: truncation to 1 byte, 5 bytes and half its length, all-zero
    // and all-0xFF copies, then twenty rounds each of 1 to 20 bit flips and of random junk from 1
    // to 4000 bytes long.
    damaged.push_back({good.begin(), good.begin() + 1});
    damaged.push_back({good.begin(), good.begin() + 5});
    damaged.push_back({good.begin(), good.begin() + good.size() / 2});
    damaged.push_back(std::vector<std::uint8_t>(good.size(), 0x00));
    damaged.push_back(std::vector<std::uint8_t>(good.size(), 0xFF));
    for (int i = 0; i < 20; ++i) {
      auto flipped = good;
      for (int k = 0; k < 1 + i; ++k) flipped[rng() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      damaged.push_back(flipped);
      std::vector<std::uint8_t> junk(1 + rng() % 4000);
      for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
      damaged.push_back(junk);
    }
  }
  int errors = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    // Each case runs both as a key frame and as an inter frame, in a fresh decoder primed with
    // frame 0.
    for (DWORD flags : {0u, ICDECOMPRESS_NOTKEYFRAME}) {
      Decoder d(kMP42, Kind::Rgb555, 320, 240);
      Dib picture = EmptyDib(Kind::Rgb555, 320, 240);
      ASSERT_EQ(d.Run(0, s.coded[0].bytes, picture), kOk);
      Dib before = picture;
      DWORD r = d.Run(flags, damaged[i], picture);
      if (r != kOk) {
        ++errors;
        EXPECT_EQ(picture.bits, before.bits) << "case " << i;
      }
      // The decoder still works after the damage.
      EXPECT_EQ(d.Run(0, s.coded[0].bytes, picture), kOk) << "case " << i;
      // To show recovery, frame 0 decoded again must match the reference exactly.
      EXPECT_EQ(picture.bits, s.pictures[0].bits) << "case " << i;
    }
  }
  // The log level is restored before the checks below.
  av_log_set_level(logLevel);
  // At least some damage must be reported as an error rather than all of it being concealed.
  EXPECT_GT(errors, 0);
  // A size beyond any frame is refused without reading.
  Decoder d(kMP42, Kind::Rgb555, 320, 240);
  Dib picture = EmptyDib(Kind::Rgb555, 320, 240);
  std::uint8_t tiny[4] = {};
  // 0x7FFFFFFF bytes are claimed for a 4-byte buffer, and the expected answer is BADSIZE.
  d.in.biSizeImage = 0x7FFFFFFF;
  EXPECT_EQ(ICDecompress(d.d.h, 0, &d.in, tiny, &picture.bih, picture.bits.data()),
            static_cast<DWORD>(ICERR_BADSIZE));
}

TEST(VfwInterop, FfmpegDecodesOurMp42Stream) {
  // Our "MP42" bitstream through FFmpeg's own MS-MPEG-4 v2 decoder: every
  // frame decodes, the frames we flag as key frames are intra pictures, and
  // the luma equals what our decompressor gives (YUY2 keeps luma as is).
  EncodeOptions o;
  o.frames = 30;
  o.keyRate = 15;
  std::vector<Coded> coded = Encode(kMP42, Kind::Yuy2, o);
  ASSERT_EQ(coded.size(), 30u);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = o.width;
  ctx->height = o.height;
  // A single thread makes each packet give its frame at once, so receive_frame succeeds right
  // after each send.
  ctx->thread_count = 1;
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Decoder ours(kMP42, Kind::Yuy2, o.width, o.height);
  double worst = 99;
  for (int t = 0; t < o.frames; ++t) {
    // av_new_packet allocates the packet, and the frame's bytes are then copied into it.
    ASSERT_EQ(av_new_packet(pkt, static_cast<int>(coded[t].bytes.size())), 0);
    std::memcpy(pkt->data, coded[t].bytes.data(), coded[t].bytes.size());
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0) << "frame " << t;
    av_packet_unref(pkt);
    ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0) << "frame " << t;
    EXPECT_EQ(frame->pict_type == AV_PICTURE_TYPE_I, coded[t].key) << "frame " << t;
    // keyRate 15 with no requests places key frames at 0 and 15.
    EXPECT_EQ(coded[t].key, t % 15 == 0) << "frame " << t;

    Dib picture = EmptyDib(Kind::Yuy2, o.width, o.height);
    ASSERT_EQ(ours.Run(coded[t].key ? 0 : ICDECOMPRESS_NOTKEYFRAME, coded[t].bytes, picture), kOk);
    int mismatches = 0;
    for (int y = 0; y < o.height; ++y) {
      const std::uint8_t* row = picture.bits.data() + picture.Row(y);
      for (int x = 0; x < o.width; ++x) {
        // YUY2 stores luma in every even byte, so row[2*x] is compared with the plane-0 sample at
        // x.
        mismatches += row[2 * x] != frame->data[0][y * frame->linesize[0] + x];
      }
    }
    EXPECT_EQ(mismatches, 0) << "frame " << t;
    worst = std::min(worst, Psnr(picture, SceneDib(Kind::Yuy2, o.width, o.height, t)));
  }
  EXPECT_GT(worst, 34.0);
  // Frees the frame, packet and context allocated above.
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}
