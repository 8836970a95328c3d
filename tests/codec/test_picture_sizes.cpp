// Picture sizes of every codec family, through the real library and its
// engines: a family either refuses a pixel format or size in SetParam, or
// reports the size it writes, and no frame operation touches a byte past it.
// Pictures are decoded into a heap buffer of exactly imageSize bytes
// followed by guard bytes, so that an engine the sanitizer does not see
// (libjpeg-turbo, libavcodec, xvidcore) is caught by the guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KvxCodec.h"
#include "tests/support/CodecParams.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kGuard = 4096;
constexpr uint8_t kFill = 0xA5;

struct Family {
  const char* fourcc;
  bool encodes;  // the library can also make a stream of this family to decode
};
const Family kFamilies[] = {{"MJPG", true}, {"MW30", true}, {"XVID", true},
                            {"MP42", true}, {"MP43", true}, {"iv50", true}};

// The six formats of the interface, then formats no family can size.
const uint32_t kFormats[] = {KVX_FMT_RGB2, KVX_FMT_RGB3, KVX_FMT_YVU9, KVX_FMT_I420,
                             KVX_FMT_YUY2, KVX_FMT_YV12, KVX_FOURCC('U', 'Y', 'V', 'Y'),
                             KVX_FOURCC('Y', 'V', 'Y', 'U'), KVX_FOURCC('R', 'G', 'B', '4'),
                             KVX_FOURCC('R', 'G', 'B', '5'), KVX_FOURCC('R', 'G', 'B', ' '),
                             0, 2, 3};

struct Size {
  int32_t width, height;
  bool fits;            // the picture's bytes fit 32 bits
  uint32_t onlyFormat;  // the size is tried with this format alone (0: every one)
};
const Size kSizes[] = {
    {64, 48, true, 0},
    {33, 17, true, 0},
    {16, 89478486, false, KVX_FMT_RGB3},  // 4,294,967,328 bytes: 32 in 32-bit arithmetic
    {65536, 65537, false, 0},             // past 32 bits at one byte per pixel
    {0x7FFFFFFF, 2, false, 0},            // the row alone is past 32 bits
};
constexpr uint32_t kLargestPlausible = 64u << 20;

uint32_t FourCC(const char* s) { return KVX_FOURCC(s[0], s[1], s[2], s[3]); }

std::string Name(uint32_t f) {
  if (f < 256) return std::to_string(f);
  return std::string(reinterpret_cast<const char*>(&f), 4);
}

// One key frame of the family at this size, made from a picture of this
// format by the family's own encoder; empty when it cannot encode it.
Bytes Encode(uint32_t fourcc, const Size& size, uint32_t format) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(fourcc, CODEC_MODE_ENCODE);
  if (h == nullptr) return {};
  CodecParams p = testsupport::MakeParams(format, size.width, size.height);
  p.flags = 1;
  p.quality = fourcc == FourCC("MJPG") ? 140 : 75;
  Bytes out;
  if (KVX_SetParam(h, &p) == CODEC_OK && p.imageSize > 0) {
    Bytes picture(p.imageSize);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + i / 97);
    Bytes data(std::max<size_t>(p.compressedSize, p.imageSize) + 65536);
    uint32_t bytes = static_cast<uint32_t>(data.size());
    uint32_t flags = 1;
    KVX_EncodeStart(h);
    if (KVX_EncodeFrame(h, picture.data(), data.data(), &bytes, &flags) == CODEC_OK && bytes > 0)
      out.assign(data.begin(), data.begin() + bytes);
    KVX_EncodeEnd(h);
  }
  KVX_ReleaseCodec(h);
  return out;
}

bool GuardIntact(const uint8_t* guard) {
  return std::all_of(guard, guard + kGuard, [](uint8_t b) { return b == kFill; });
}

class PictureSizes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(KVX_CodecInit(), CODEC_OK); }
  static void TearDownTestSuite() { KVX_CodecClose(); }
};

TEST_F(PictureSizes, NoFamilyWritesPastTheSizeItReports) {
  int decoded = 0;
  for (const Family& family : kFamilies) {
    const uint32_t codec = FourCC(family.fourcc);
    KVX_HANDLE probe = KVX_AcquireCodec4CC(codec, CODEC_MODE_DECODE);
    if (probe == nullptr) {
      ADD_FAILURE() << family.fourcc << " is not in this build";
      continue;
    }
    uint32_t listed[16];
    const uint16_t listedCount = KVX_GetPixelFormats(probe, listed, 16);
    KVX_ReleaseCodec(probe);

    // A stream of the family at a plausible size, decoded at every size.
    const Bytes even = family.encodes ? Encode(codec, kSizes[0], KVX_FMT_RGB3) : Bytes{};
    if (family.encodes) {
      EXPECT_FALSE(even.empty()) << family.fourcc;
    }
    for (const Size& size : kSizes) {
      for (uint32_t format : kFormats) {
        if (size.onlyFormat != 0 && format != size.onlyFormat) continue;
        SCOPED_TRACE(std::string(family.fourcc) + " " + Name(format) + " " +
                     std::to_string(size.width) + "x" + std::to_string(size.height));
        // A stream of this size, made from this format where the family
        // lists it (a wavelet stream decodes only to the format it was made
        // from), else from RGB3.
        const bool ownFormat = std::find(listed, listed + listedCount, format) != listed + listedCount;
        Bytes own = size.fits && family.encodes
                        ? Encode(codec, size, ownFormat ? format : KVX_FMT_RGB3)
                        : Bytes{};
        if (family.encodes && size.fits && size.width % 2 == 0) {
          EXPECT_FALSE(own.empty());
        }
        const Bytes& stream = !own.empty() ? own : !even.empty() ? even : Bytes(256, 0x55);

        KVX_HANDLE h = KVX_AcquireCodec4CC(codec, CODEC_MODE_DECODE);
        ASSERT_NE(h, nullptr);
        CodecParams p = testsupport::MakeParams(format, size.width, size.height);
        const int set = KVX_SetParam(h, &p);
        CodecParams now = testsupport::MakeParams(0, 0, 0);
        ASSERT_EQ(KVX_GetParam(h, &now), CODEC_OK);
        if (!size.fits) {
          EXPECT_EQ(set, CODEC_E_FORMAT);
          EXPECT_EQ(p.imageSize, 0u);
          EXPECT_EQ(now.imageSize, 0u);
        }
        // Accepted means a size to write into.
        if (set == CODEC_OK) {
          EXPECT_GT(p.imageSize, 0u);
          ASSERT_LE(p.imageSize, kLargestPlausible);
        }
        EXPECT_EQ(now.imageSize, p.imageSize);

        const size_t pictureBytes = set == CODEC_OK ? p.imageSize : 0;
        Bytes buffer(pictureBytes + kGuard, kFill);
        Bytes data(stream);  // exactly its size
        uint32_t bytes = static_cast<uint32_t>(data.size());
        uint32_t flags = 1;
        KVX_DecodeStart(h);
        const int r = KVX_DecodeFrame(h, buffer.data(), data.data(), &bytes, &flags);
        KVX_DecodeEnd(h);
        EXPECT_TRUE(GuardIntact(buffer.data() + pictureBytes)) << "decode result " << r;
        if (set != CODEC_OK && now.imageSize == 0) {
          EXPECT_NE(r, CODEC_OK);
        }
        if (r == CODEC_OK && codec != FourCC("XVID")) {
          EXPECT_LE(bytes, pictureBytes);
        }
        if (!own.empty() && ownFormat && size.width % 2 == 0) {
          EXPECT_EQ(r, CODEC_OK);
          decoded += r == CODEC_OK;
        }
        KVX_ReleaseCodec(h);
      }
    }
  }
  EXPECT_GE(decoded, 20);  // 2 JPEG, 4 wavelet, 5 XviD, 3 of each MS-MPEG-4 and of Indeo
}

// Encoding reads a picture of the record's sides: a refused size reaches no
// engine, which would read far past the caller's picture.
TEST_F(PictureSizes, EncodersRefuseASizeThatDoesNotFit) {
  for (const Family& family : kFamilies) {
    if (!family.encodes) continue;
    for (const Size& size : kSizes) {
      if (size.fits) continue;  // every overflowing size, in RGB3
      SCOPED_TRACE(std::string(family.fourcc) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      KVX_HANDLE h = KVX_AcquireCodec4CC(FourCC(family.fourcc), CODEC_MODE_ENCODE);
      ASSERT_NE(h, nullptr);
      CodecParams p = testsupport::MakeParams(KVX_FMT_RGB3, size.width, size.height);
      EXPECT_EQ(KVX_SetParam(h, &p), CODEC_E_FORMAT);
      EXPECT_EQ(p.imageSize, 0u);
      Bytes picture(64, 0x10), data(1024);
      uint32_t bytes = static_cast<uint32_t>(data.size()), flags = 1;
      KVX_EncodeStart(h);
      EXPECT_NE(KVX_EncodeFrame(h, picture.data(), data.data(), &bytes, &flags), CODEC_OK);
      EXPECT_EQ(bytes, 0u);
      KVX_EncodeEnd(h);
      KVX_ReleaseCodec(h);
    }
  }
}

}  // namespace
