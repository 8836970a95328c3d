// The ijl15 engine called directly: picture layouts, row order and padding,
// encoding, and hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <turbojpeg.h>

#include "JpegFixtures.h"
#include "ijl15.h"

namespace {

using jpegtest::Bytes;
using jpegtest::Sampling;

// Gives each test a zeroed record that ijlInit has prepared; a record whose init mark is cleared
// is refused with IJL_NOT_INITIALISED.
struct Record : JPEG_CORE_PROPERTIES {
  Record() {
    std::memset(static_cast<JPEG_CORE_PROPERTIES*>(this), 0, sizeof(JPEG_CORE_PROPERTIES));
    EXPECT_EQ(ijlInit(this), IJL_OK);
  }
  void Dib(uint8_t* bytes, int width, int height, int color, int channels, int pad = 0) {
    DIBBytes = bytes;
    DIBWidth = width;
    DIBHeight = height;
    DIBColor = color;
    DIBChannels = channels;
    // A YCbCr DIB is always described as 4:2:2, the YUY2 layout; every other colour carries no
    // subsampling.
    DIBSubsampling = color == IJL_COLOR_YCBCR ? IJL_SUB_422 : IJL_SUB_NONE;
    DIBPadBytes = pad;
  }
  int Read(const Bytes& jpeg) {
    // The record points into the caller's bytes, so the stream must stay alive for the whole
    // single-call decode.
    JPGBytes = const_cast<uint8_t*>(jpeg.data());
    JPGSizeBytes = static_cast<uint32_t>(jpeg.size());
    return ijlRead(this, IJL_JBUFF_READWHOLEIMAGE);
  }
};

Bytes Row(const Bytes& pic, size_t pitch, int y) {
  return Bytes(pic.begin() + static_cast<long>(pitch * y), pic.begin() + static_cast<long>(pitch * (y + 1)));
}

TEST(Ijl15, BottomUpIsTopDownMirroredForEveryLayout) {
  const int w = 160, h = 75;
  const Bytes jpeg = jpegtest::Compress(jpegtest::MakeBgr(w, h), w, h, Sampling::S420);
  struct Case { int color, channels, bpp; } cases[] = {
      {IJL_COLOR_BGR, 3, 3}, {IJL_COLOR_RGB, 3, 3}, {IJL_COLOR_YCBCR, 2, 2}, {IJL_COLOR_GREY, 1, 1}};
  Bytes bgrTop;
  for (auto c : cases) {
    SCOPED_TRACE(c.color);
    const size_t pitch = static_cast<size_t>(w) * c.bpp;
    Bytes top(pitch * h), bottom(pitch * h);
    Record a, b;
    // A negative DIB height asks for the top row first and a positive one for the bottom row
    // first, so the two decodes of one stream must be row mirrors.
    a.Dib(top.data(), w, -h, c.color, c.channels);
    b.Dib(bottom.data(), w, h, c.color, c.channels);
    ASSERT_EQ(a.Read(jpeg), IJL_OK);
    ASSERT_EQ(b.Read(jpeg), IJL_OK);
    // With no pad bytes the line length is just width times bytes per pixel, for example 160 * 3 =
    // 480 for BGR.
    EXPECT_EQ(a.jprops.DIBLineBytes, pitch);
    for (int y = 0; y < h; ++y) ASSERT_EQ(Row(top, pitch, y), Row(bottom, pitch, h - 1 - y)) << y;
    if (c.color == IJL_COLOR_BGR) {
      // Only BGR is compared byte for byte with TurboJPEG. RGB is checked by swapping its channels
      // back to BGR, so BGR must come before RGB in cases.
      EXPECT_EQ(top, jpegtest::TurboBgr(jpeg));
      bgrTop = top;
    }
    if (c.color == IJL_COLOR_RGB) {
      for (size_t i = 0; i < top.size(); i += 3) std::swap(top[i], top[i + 2]);
      EXPECT_EQ(top, bgrTop);
    }
  }
}

TEST(Ijl15, PaddingAndSmallerPicturesLeaveTheRestOfTheDibAlone) {
  // A 100x50 picture into a 110x60 DIB with 5 pad bytes per row: pixels land
  // top-left in picture order (bottom-up here), nothing else is written.
  const Bytes jpeg = jpegtest::Compress(jpegtest::MakeBgr(100, 50), 100, 50, Sampling::S422);
  const Bytes expect = jpegtest::TurboBgr(jpeg);
  for (int height : {-60, 60}) {
    // 110 * 3 + 5 = 335 bytes per row, and 0xAA marks every byte the engine must leave alone.
    const int pitch = 110 * 3 + 5;
    Bytes dib(static_cast<size_t>(pitch) * 60, 0xAA);
    Record r;
    r.Dib(dib.data(), 110, height, IJL_COLOR_BGR, 3, 5);
    ASSERT_EQ(r.Read(jpeg), IJL_OK);
    EXPECT_EQ(r.jprops.DIBLineBytes, static_cast<uint32_t>(pitch));
    EXPECT_EQ(r.JPGWidth, 100);
    EXPECT_EQ(r.JPGHeight, 50);
    EXPECT_EQ(r.JPGSubsampling, IJL_SUB_422);
    for (int row = 0; row < 60; ++row) {
      // A bottom-up DIB holds picture row 0 in its last row. With height 60, DIB row 10 therefore
      // shows picture row 49, and DIB row 9 lies past the picture.
      const int picY = height < 0 ? row : 59 - row;
      const uint8_t* p = &dib[static_cast<size_t>(row) * pitch];
      for (int i = 0; i < pitch; ++i) {
        // Only the first 100 * 3 = 300 bytes of each of the 50 picture rows carry pixels; pad
        // bytes and the 10 extra columns keep 0xAA.
        if (picY < 50 && i < 300) {
          ASSERT_EQ(p[i], expect[static_cast<size_t>(picY) * 300 + i]) << row << "," << i;
        } else {
          ASSERT_EQ(p[i], 0xAA) << row << "," << i;
        }
      }
    }
  }
}

TEST(Ijl15, EncodesBgrAndYuy2As422AtTheClampedQuality) {
  const int w = 320, h = 240;
  const Bytes bgr = jpegtest::MakeBgr(w, h);
  // The same picture as YUY2, through the engine's own decode.
  const Bytes source = jpegtest::Compress(bgr, w, h, Sampling::S422, 98);
  Bytes yuy2(static_cast<size_t>(w) * 2 * h);
  Record dec;
  dec.Dib(yuy2.data(), w, -h, IJL_COLOR_YCBCR, 2);
  ASSERT_EQ(dec.Read(source), IJL_OK);

  auto encode = [&](const Bytes& pic, int color, int channels, int height, uint32_t quality, Bytes& out) {
    Record r;
    r.Dib(const_cast<uint8_t*>(pic.data()), w, height, color, channels);
    r.jquality = quality;
    // JPGSizeBytes goes in as the buffer's capacity and comes back as the stream's length on
    // success; a failed write leaves out empty.
    out.assign(400000, 0);
    r.JPGBytes = out.data();
    r.JPGSizeBytes = static_cast<uint32_t>(out.size());
    const int result = ijlWrite(&r, IJL_JBUFF_WRITEWHOLEIMAGE);
    out.resize(result == IJL_OK ? r.JPGSizeBytes : 0);
    return result;
  };
  Bytes jpeg;
  // YUY2 described with 3 channels, as the codec library describes it.
  for (int channels : {2, 3}) {
    ASSERT_EQ(encode(yuy2, IJL_COLOR_YCBCR, channels, -h, 90, jpeg), IJL_OK);
    tjhandle tj = tjInitDecompress();
    int jw, jh, samp, space;
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &jw, &jh, &samp, &space), 0);
    tjDestroy(tj);
    // Both channel counts must give a full-size 4:2:2 stream that decodes to better than 30 dB
    // against the original BGR.
    EXPECT_EQ(samp, TJSAMP_422);
    EXPECT_EQ(jw, w);
    EXPECT_EQ(jh, h);
    EXPECT_GT(jpegtest::Psnr(jpegtest::TurboBgr(jpeg).data(), bgr.data(), bgr.size()), 30.0);
  }
  // A bottom-up source gives the same stream as its top-down mirror.
  Bytes flipped(bgr.size()), top, bottom;
  // Row y of flipped holds row h - 1 - y of bgr, so flipped read bottom-up is the same picture as
  // bgr read top-down.
  for (int y = 0; y < h; ++y)
    std::memcpy(&flipped[static_cast<size_t>(y) * w * 3], &bgr[static_cast<size_t>(h - 1 - y) * w * 3], w * 3);
  ASSERT_EQ(encode(bgr, IJL_COLOR_BGR, 3, -h, 75, top), IJL_OK);
  ASSERT_EQ(encode(flipped, IJL_COLOR_BGR, 3, h, 75, bottom), IJL_OK);
  EXPECT_EQ(top, bottom);
  EXPECT_GT(jpegtest::Psnr(jpegtest::TurboBgr(top).data(), bgr.data(), bgr.size()), 30.0);

  // Quality outside 1..100 is clamped; 0x80000005 (what the codec library's
  // default quality maps to) is the best quality.
  Bytes q0, q1, q100, qHuge;
  ASSERT_EQ(encode(bgr, IJL_COLOR_BGR, 3, -h, 0, q0), IJL_OK);
  ASSERT_EQ(encode(bgr, IJL_COLOR_BGR, 3, -h, 1, q1), IJL_OK);
  ASSERT_EQ(encode(bgr, IJL_COLOR_BGR, 3, -h, 100, q100), IJL_OK);
  ASSERT_EQ(encode(bgr, IJL_COLOR_BGR, 3, -h, 0x80000005u, qHuge), IJL_OK);
  // Qualities 0 and 1 must give identical streams, as must 100 and the out-of-range value. The
  // lowest quality must also come out under a quarter of the size of the best.
  EXPECT_EQ(q0, q1);
  EXPECT_EQ(q100, qHuge);
  EXPECT_LT(q1.size() * 4, q100.size());
}

// ---- hostile input ------------------------------------------------------

class Ijl15Bad : public ::testing::Test {
 protected:
  static constexpr int kW = 96, kH = 64;
  void SetUp() override {
    good = jpegtest::Compress(jpegtest::MakeBgr(kW, kH), kW, kH, Sampling::S422);
  }
  // Decodes into a DIB of exactly its size (ASan sees any byte past it).
  int Decode(const Bytes& jpeg, int color = IJL_COLOR_YCBCR, int w = kW, int h = kH) {
    const int bpp = color == IJL_COLOR_YCBCR ? 2 : 3;
    std::vector<uint8_t> dib(static_cast<size_t>(w) * bpp * h);
    Record r;
    r.Dib(dib.data(), w, -h, color, bpp);
    Bytes copy = jpeg;  // exact-size input buffer
    // The copy's allocation matches the stream's length, so any read past its end leaves the
    // buffer.
    copy.shrink_to_fit();
    return r.Read(copy);
  }
  Bytes good;
};

TEST_F(Ijl15Bad, NotJpegEmptyTruncatedAndOversizedFail) {
  ASSERT_EQ(Decode(good), IJL_OK);
  // An empty stream is refused as an argument error, and bytes that are not JPEG are refused as a
  // bad stream.
  EXPECT_EQ(Decode(Bytes{}), IJL_INVALID_ARGUMENT);
  Bytes text(500, 'x');
  EXPECT_EQ(Decode(text), IJL_BAD_STREAM);
  // Every cut that loses picture data fails, also between the scans of a
  // progressive stream; a baseline stream may lose its end marker.
  const Bytes progressive =
      jpegtest::Compress(jpegtest::MakeBgr(kW, kH), kW, kH, Sampling::S420, 90, true);
  ASSERT_EQ(Decode(progressive), IJL_OK);
  for (const Bytes* stream : {static_cast<const Bytes*>(&good), &progressive}) {
    // Cuts fall every third byte from 1 up to three bytes short of the end, and each cut is tried
    // for both YUY2 and BGR output.
    for (size_t cut = 1; cut + 2 < stream->size(); cut += 3) {
      Bytes part(stream->begin(), stream->begin() + static_cast<long>(cut));
      for (int color : {IJL_COLOR_YCBCR, IJL_COLOR_BGR}) {
        ASSERT_NE(Decode(part, color), IJL_OK) << "cut at " << cut;
      }
    }
  }
  // Dropping the last two bytes removes only the end-of-image marker, which a baseline stream may
  // lack.
  Bytes noEnd(good.begin(), good.end() - 2);
  EXPECT_EQ(Decode(noEnd), IJL_OK);
  // A picture larger than the DIB, in either direction.
  EXPECT_EQ(Decode(good, IJL_COLOR_YCBCR, kW - 2, kH), IJL_PICTURE_TOO_LARGE);
  EXPECT_EQ(Decode(good, IJL_COLOR_BGR, kW, kH - 1), IJL_PICTURE_TOO_LARGE);
  // A frame header that claims 65000 x 65000 pixels is refused before any
  // buffer is sized by it.
  Bytes bomb = good;
  // The first SOF0 marker (0xFF 0xC0) is followed by a two-byte length and a one-byte precision,
  // so offsets 5..8 hold the height and then the width. The loop bound keeps i + 8 inside the
  // stream.
  for (size_t i = 0; i + 8 < bomb.size(); ++i) {
    if (bomb[i] == 0xFF && bomb[i + 1] == 0xC0) {
      bomb[i + 5] = 0xFD, bomb[i + 6] = 0xE8, bomb[i + 7] = 0xFD, bomb[i + 8] = 0xE8;
      break;
    }
  }
  EXPECT_EQ(Decode(bomb), IJL_PICTURE_TOO_LARGE);
}

TEST_F(Ijl15Bad, CorruptedStreamsNeverCrash) {
  // Damaged bytes anywhere: some damage still decodes (a changed coefficient),
  // but nothing may crash, hang or write outside the DIB.
  std::mt19937 rng(7);
  int failures = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes bad = good;
    // Each round overwrites one to four random bytes, and the rounds alternate between BGR and
    // YUY2 output.
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < hits; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    const int r = Decode(bad, round % 2 ? IJL_COLOR_YCBCR : IJL_COLOR_BGR);
    // A result above zero fails the test. Any result other than IJL_OK counts as a refused stream,
    // and at least one of the 300 rounds must be refused.
    ASSERT_LE(r, 0);
    failures += r != IJL_OK;
  }
  EXPECT_GT(failures, 0);
  // A restart marker in the middle of the scan data of a stream without
  // restart intervals is damage the decoder sees.
  Bytes marker = good;
  // The marker bytes go 200 bytes before the end of this small stream.
  marker[marker.size() - 200] = 0xFF;
  marker[marker.size() - 199] = 0xD3;
  EXPECT_EQ(Decode(marker), IJL_BAD_STREAM);
}

TEST_F(Ijl15Bad, RecordsAndBuffersAreChecked) {
  Bytes dib(static_cast<size_t>(kW) * 3 * kH);
  Record r;
  r.Dib(dib.data(), kW, -kH, IJL_COLOR_BGR, 3);
  EXPECT_EQ(ijlRead(nullptr, IJL_JBUFF_READWHOLEIMAGE), IJL_INVALID_ARGUMENT);
  r.JPGBytes = good.data();
  r.JPGSizeBytes = static_cast<uint32_t>(good.size());
  // 2 is not a read mode, and ijlWrite refuses a read mode.
  EXPECT_EQ(ijlRead(&r, 2), IJL_UNSUPPORTED_IOTYPE);
  EXPECT_EQ(ijlWrite(&r, IJL_JBUFF_READWHOLEIMAGE), IJL_UNSUPPORTED_IOTYPE);

  // Each case spoils one field of a copy of the valid record r, so only that field can cause the
  // expected result.
  struct Bad { const char* what; void (*spoil)(Record&); int result; } cases[] = {
      {"no DIB", [](Record& x) { x.DIBBytes = nullptr; }, IJL_INVALID_ARGUMENT},
      {"zero width", [](Record& x) { x.DIBWidth = 0; }, IJL_INVALID_ARGUMENT},
      {"zero height", [](Record& x) { x.DIBHeight = 0; }, IJL_INVALID_ARGUMENT},
      {"lowest height", [](Record& x) { x.DIBHeight = INT32_MIN; }, IJL_INVALID_ARGUMENT},
      {"negative pad", [](Record& x) { x.DIBPadBytes = -1; }, IJL_INVALID_ARGUMENT},
      {"BGR with 4 channels", [](Record& x) { x.DIBChannels = 4; }, IJL_UNSUPPORTED_LAYOUT},
      {"RGBA", [](Record& x) { x.DIBColor = IJL_COLOR_RGBA; }, IJL_UNSUPPORTED_LAYOUT},
      {"YCbCr 4:1:1", [](Record& x) { x.DIBColor = IJL_COLOR_YCBCR; x.DIBSubsampling = IJL_SUB_411; x.DIBChannels = 2; }, IJL_UNSUPPORTED_LAYOUT},
      {"YUY2 read with 3 channels", [](Record& x) { x.DIBColor = IJL_COLOR_YCBCR; x.DIBSubsampling = IJL_SUB_422; }, IJL_UNSUPPORTED_LAYOUT},
      {"YUY2 of odd width", [](Record& x) { x.DIBColor = IJL_COLOR_YCBCR; x.DIBSubsampling = IJL_SUB_422; x.DIBChannels = 2; x.DIBWidth = kW - 1; }, IJL_UNSUPPORTED_LAYOUT},
      {"no stream", [](Record& x) { x.JPGBytes = nullptr; }, IJL_INVALID_ARGUMENT},
      {"not initialised", [](Record& x) { x.jprops.initMark = 0; }, IJL_NOT_INITIALISED},
  };
  for (const Bad& c : cases) {
    // The copy carries r's init mark, so the not-initialised case is the only one that clears it.
    Record x = r;
    c.spoil(x);
    EXPECT_EQ(ijlRead(&x, IJL_JBUFF_READWHOLEIMAGE), c.result) << c.what;
    // Every error code tested here must have its own message rather than the fallback text.
    EXPECT_STRNE(ijlErrorStr(c.result), "unknown error") << c.what;
  }
  EXPECT_EQ(ijlFree(&r), IJL_OK);
  // ijlFree clears the record's initialisation, so freeing the same record twice reports
  // IJL_NOT_INITIALISED.
  EXPECT_EQ(ijlFree(&r), IJL_NOT_INITIALISED);
}

TEST_F(Ijl15Bad, EncodingIntoTooSmallABufferFails) {
  const Bytes bgr = jpegtest::MakeBgr(kW, kH);
  for (uint32_t capacity : {0u, 1u, 100u, 1000u}) {
    Record r;
    r.Dib(const_cast<uint8_t*>(bgr.data()), kW, -kH, IJL_COLOR_BGR, 3);
    // A zero capacity still gets a one-byte buffer, so the failure comes from JPGSizeBytes and not
    // from a null pointer.
    std::vector<uint8_t> out(capacity == 0 ? 1 : capacity);
    r.JPGBytes = out.data();
    r.JPGSizeBytes = capacity;
    EXPECT_EQ(ijlWrite(&r, IJL_JBUFF_WRITEWHOLEIMAGE), IJL_BUFFER_TOO_SMALL) << capacity;
  }
  // A stream size larger than the picture it is taken from.
  Record r;
  r.Dib(const_cast<uint8_t*>(bgr.data()), kW, -kH, IJL_COLOR_BGR, 3);
  // A stream width one column wider than the DIB is refused as an invalid argument.
  r.JPGWidth = kW + 1;
  Bytes out(100000);
  r.JPGBytes = out.data();
  r.JPGSizeBytes = static_cast<uint32_t>(out.size());
  EXPECT_EQ(ijlWrite(&r, IJL_JBUFF_WRITEWHOLEIMAGE), IJL_INVALID_ARGUMENT);
}

}  // namespace
