// The MoWave engine through its entry points (and, where a frame must be
// forged, its frame layout): exact inverse of the wavelet, lossless and
// stored frames, rate control, damaged and hostile frames, argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Frame.h"
#include "MoWave.h"
#include "MoWaveTestSupport.h"
#include "Picture.h"
#include "Wavelet.h"

namespace {

using mwtest::kRgb24;
using mwtest::kRgb555;
using mwtest::kYuy2;
using mwtest::kYvu9;

// A compressor and the decompressor of its stream.
struct Stream {
  // `c` and `d` are engine handles this Stream owns and the destructor releases both, so copying a
  // Stream would make two destructors release the same handles.
  MW_COMPRESSOR c = nullptr;
  MW_DECOMPRESSOR d = nullptr;
  // `info` is the stream information the compressor hands out and the decompressor needs;
  // `targetBytes` is the compressor's byte budget for a frame, `maxFrame` its minimum output
  // buffer and `pictureBytes` the size of a decoded picture.
  uint32_t info = 0, targetBytes = 0, maxFrame = 0, pictureBytes = 0;
  // The compressor comes first because its `info` is the decompressor's input; the sizes are asked
  // only once both exist. EXPECT rather than ASSERT lets construction carry on with null handles
  // after a failure.
  Stream(int code, int w, int h, float bpp) {
    EXPECT_EQ(MW_Initialize_Compressor(h, w, 0, code, bpp, &c, &info, &targetBytes), MW_OK);
    EXPECT_EQ(MW_Initialize_Decompressor(0, code, &d, info), MW_OK);
    EXPECT_EQ(MW_Compress_Get_Min_Buffer_Size(c, &maxFrame), MW_OK);
    EXPECT_EQ(MW_Decompress_Get_Output_Buffer_Size(d, &pictureBytes), MW_OK);
  }
  // Runs even when initialisation failed; releasing a null handle returns MW_OK, as the argument
  // test at the end shows.
  ~Stream() {
    MW_Release_Compressor(c);
    MW_Release_Decompressor(d);
  }
  // Compresses into a buffer of `maxFrame` bytes and shrinks it to the byte count the engine
  // reported, so the vector returned is exactly the frame.
  std::vector<uint8_t> Compress(const std::vector<uint8_t>& picture) {
    std::vector<uint8_t> frame(maxFrame);
    uint32_t bytes = 0;
    EXPECT_EQ(MW_Compress_Frame(c, picture.data(), 0, 0, frame.data(), maxFrame, &bytes), MW_OK);
    frame.resize(bytes);
    return frame;
  }
  // Decodes from a heap block of exactly `frame`'s size.
  int Decompress(const std::vector<uint8_t>& frame, std::vector<uint8_t>* picture) {
    // The 0xA5 fill lets a test tell whether a failed decode wrote anything into the picture.
    picture->assign(pictureBytes, 0xA5);
    // Copies the frame into a heap block of exactly its size, so any read past the frame's end
    // leaves the allocation where a memory checker can see it; an empty frame still gets one byte
    // so the pointer is real while `bytes` says 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size() + (frame.empty() ? 1 : 0)]);
    std::copy(frame.begin(), frame.end(), exact.get());
    // Goes in as the bytes available; the engine sets it to the bytes it used, which the argument
    // test checks with a larger value.
    uint32_t bytes = static_cast<uint32_t>(frame.size());
    return MW_Decompress_Frame(d, exact.get(), &bytes, picture->data(), 0, 0);
  }
};

// Sides of 1 in either direction and odd sides are included, with every depth from 0 up to
// kMaxLevels; the integer transform must give back the input exactly.
TEST(MoWaveTransform, InverseUndoesForwardAtEverySizeAndDepth) {
  std::mt19937 rng(7);
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {17, 13}, {64, 48}, {33, 70}};
  for (auto [w, h] : sizes) {
    for (int levels = 0; levels <= mowave::kMaxLevels; ++levels) {
      mowave::PlaneInfo p{w, h, levels, 1.0};
      // `b` is a second plane of the same size; the scratch length depends only on the width.
      std::vector<int32_t> a(static_cast<size_t>(w) * h), b(a.size()), scratch(mowave::TransformScratch(w));
      // `rng() % 511` is 0 to 510, so the samples run from -255 to 255.
      for (auto& v : a) v = static_cast<int32_t>(rng() % 511) - 255;
      const std::vector<int32_t> original = a;
      mowave::ForwardTransform(p, a.data(), b.data(), scratch.data());
      mowave::InverseTransform(p, a.data(), b.data(), scratch.data());
      EXPECT_EQ(a, original) << w << "x" << h << " levels " << levels;
    }
  }
}

// A target of 1000 bits a pixel is far above any picture's own size, so every colour code must
// come back unchanged, including 1x1 and very tall pictures.
TEST(MoWaveEngine, LosslessTargetReturnsEveryColourCodeBitForBit) {
  struct Case {
    int code, w, h;
  };
  const Case cases[] = {{kYuy2, 320, 240}, {kYuy2, 37, 23}, {kRgb24, 37, 23}, {kRgb24, 1, 1},
                        {kRgb555, 41, 17}, {kYvu9, 37, 23}, {kYvu9, 3, 2},    {kYuy2, 2, 700}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "code " << k.code << " " << k.w << "x" << k.h);
    Stream s(k.code, k.w, k.h, 1000.0f);
    ASSERT_EQ(s.pictureBytes, mwtest::PictureBytes(k.code, k.w, k.h));
    const std::vector<uint8_t> picture = mwtest::Natural(k.code, k.w, k.h, 3);
    const std::vector<uint8_t> frame = s.Compress(picture);
    ASSERT_FALSE(frame.empty());
    EXPECT_LE(frame.size(), s.maxFrame);
    std::vector<uint8_t> back;
    ASSERT_EQ(s.Decompress(frame, &back), MW_OK);
    EXPECT_EQ(back, picture);
  }
}

// Noise cannot be compressed, so the engine stores the picture as it is; the frame then equals
// `maxFrame` exactly, which shows the minimum buffer is header plus picture.
TEST(MoWaveEngine, IncompressiblePictureIsStoredAndFitsTheMinimumBuffer) {
  Stream s(kYuy2, 64, 32, 16.0f);
  const std::vector<uint8_t> picture = mwtest::Noise(s.pictureBytes, 11);
  const std::vector<uint8_t> frame = s.Compress(picture);
  EXPECT_EQ(frame.size(), s.maxFrame);  // header + the picture as it is
  std::vector<uint8_t> back;
  ASSERT_EQ(s.Decompress(frame, &back), MW_OK);
  EXPECT_EQ(back, picture);
}

// The target is bpp × w × h / 8 bytes, e.g. 1.6 × 320 × 240 / 8 = 15360; each frame must land
// between 95% and 100% of it.
TEST(MoWaveEngine, LossyFramesLandJustBelowTheirTarget) {
  struct Case {
    int code;
    float bpp;
  };
  const Case cases[] = {{kYuy2, 0.5f}, {kYuy2, 1.0f}, {kYuy2, 1.6f}, {kYuy2, 3.0f},
                        {kRgb24, 1.6f}, {kYvu9, 1.6f}};
  double lastPsnr = 0;
  for (const Case& k : cases) {
    Stream s(k.code, 320, 240, k.bpp);
    ASSERT_EQ(s.targetBytes, static_cast<uint32_t>(k.bpp * 320 * 240 / 8));
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      const std::vector<uint8_t> picture = mwtest::Natural(k.code, 320, 240, seed);
      const std::vector<uint8_t> frame = s.Compress(picture);
      EXPECT_LE(frame.size(), s.targetBytes);
      EXPECT_GE(frame.size(), 0.95 * s.targetBytes);
      std::vector<uint8_t> back;
      ASSERT_EQ(s.Decompress(frame, &back), MW_OK);
      const double psnr = mwtest::Psnr(picture.data(), back.data(), picture.size());
      std::printf("code %d at %.1f bpp, picture %u: %zu bytes of %u, PSNR %.2f dB\n", k.code,
                  k.bpp, seed, frame.size(), s.targetBytes, psnr);
      // The YUY2 cases are listed in rising rate (0.5, 1, 1.6, 3), so on the first picture each
      // must beat the previous PSNR; reordering them would break this check.
      if (k.code == kYuy2 && seed == 1) {
        EXPECT_GT(psnr, lastPsnr);  // more bits, a better picture
        lastPsnr = psnr;
      }
      if (k.code == kYuy2 && k.bpp == 1.6f) {
        EXPECT_GE(psnr, 36.0);
      }
    }
  }
}

// A target of 0 still yields a frame no larger than the header plus 8 bytes, and that frame must
// decode.
TEST(MoWaveEngine, TinyTargetGivesTheSmallestFrameThatStillDecodes) {
  Stream s(kYuy2, 64, 48, 0.0f);
  const std::vector<uint8_t> frame = s.Compress(mwtest::Natural(kYuy2, 64, 48, 1));
  uint32_t header = 0;
  ASSERT_EQ(MW_Decompress_Get_Frame_Header_Size(s.d, &header), MW_OK);
  EXPECT_LE(frame.size(), header + 8);
  std::vector<uint8_t> back;
  EXPECT_EQ(s.Decompress(frame, &back), MW_OK);
}

// Every proper prefix, including the empty one, must be refused with the 0xA5 fill left intact, so
// the decoder has to see the shortfall before it writes any pixel.
TEST(MoWaveEngine, TruncatedFramesFailAndLeaveThePictureAlone) {
  Stream s(kYuy2, 64, 48, 2.0f);
  const std::vector<uint8_t> frame = s.Compress(mwtest::Natural(kYuy2, 64, 48, 2));
  for (size_t n = 0; n < frame.size(); ++n) {
    std::vector<uint8_t> back;
    ASSERT_EQ(s.Decompress(std::vector<uint8_t>(frame.begin(), frame.begin() + n), &back),
              MW_E_CORRUPT)
        << n;
    ASSERT_EQ(back, std::vector<uint8_t>(s.pictureBytes, 0xA5)) << n;
  }
}

// One bit a byte is flipped, its position cycling with the offset; every such frame must fail,
// which the frame's check (see the CRC at the forged frames) makes possible.
TEST(MoWaveEngine, DamagedFramesFail) {
  Stream s(kRgb24, 48, 40, 2.0f);
  const std::vector<uint8_t> frame = s.Compress(mwtest::Natural(kRgb24, 48, 40, 4));
  for (size_t at = 0; at < frame.size(); ++at) {
    std::vector<uint8_t> damaged = frame;
    damaged[at] ^= static_cast<uint8_t>(1u << (at % 8));
    std::vector<uint8_t> back;
    ASSERT_EQ(s.Decompress(damaged, &back), MW_E_CORRUPT) << at;
  }
}

// Frames whose check is right but whose steps and payload are random: the
// decoder must stay inside its buffers whatever it makes of them.
TEST(MoWaveEngine, HostileFramesWithAValidCheckStayInBounds) {
  const int w = 40, h = 30;
  mowave::Geometry g;
  ASSERT_TRUE(mowave::MakeGeometry(w, h, kYuy2, &g));
  Stream s(kYuy2, w, h, 3.0f);
  const std::vector<uint8_t> frame = s.Compress(mwtest::Natural(kYuy2, w, h, 5));
  // The header's size for this geometry; the forged frames keep the real header so size and colour
  // code match the stream.
  const size_t header = mowave::HeaderBytes(g);
  std::mt19937 rng(99);
  int decoded = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> forged(frame.begin(), frame.begin() + header);
    const size_t payload = rng() % 600;
    for (size_t i = 0; i < payload; ++i) {
      // Mostly zero bits, so that long zero runs and escapes come up too.
      forged.push_back(round % 3 == 0 ? static_cast<uint8_t>(rng() & rng()) : static_cast<uint8_t>(rng()));
    }
    // On even rounds the header bytes from offset 20 that hold more than 6 get random values.
    for (size_t at = 20; at + 1 < header; ++at) {
      if (forged[at] > 6 && round % 2 == 0) forged[at] = static_cast<uint8_t>(rng());  // steps
    }
    // Steps are read here as byte pairs from offset 20; a pair that is all zero is set to 16.
    for (size_t at = 20; at < header; at += 2) {
      if (forged[at] == 0 && forged[at + 1] == 0) forged[at] = 16;  // a step is at least 16
    }
    // As laid out here, bytes 12–15 hold the payload length and bytes 16–19 the check, which
    // covers the whole frame with its own field zeroed.
    const uint32_t n = static_cast<uint32_t>(payload);
    std::memcpy(forged.data() + 12, &n, 4);
    std::memset(forged.data() + 16, 0, 4);
    const uint32_t check = mowave::Crc32c(0, forged.data(), forged.size());
    std::memcpy(forged.data() + 16, &check, 4);
    std::vector<uint8_t> back;
    const int rc = s.Decompress(forged, &back);
    // Only success or MW_E_CORRUPT may come back; an overread of the exact-size block from
    // Decompress would show up under a memory checker.
    ASSERT_TRUE(rc == MW_OK || rc == MW_E_CORRUPT) << rc;
    decoded += rc == MW_OK;
  }
  // The count is only printed; how many forged frames decode is not checked.
  std::printf("%d of 400 forged frames decoded to some picture\n", decoded);
}

// A frame carries its stream's geometry and colour code: decompressors for 64x50 or for RGB refuse
// a 64x48 YUY2 frame that its own stream accepts.
TEST(MoWaveEngine, FramesOfAnotherStreamAreRefused) {
  Stream source(kYuy2, 64, 48, 2.0f);
  const std::vector<uint8_t> frame = source.Compress(mwtest::Natural(kYuy2, 64, 48, 6));
  Stream taller(kYuy2, 64, 50, 2.0f);
  Stream rgb(kRgb24, 64, 48, 2.0f);
  std::vector<uint8_t> back;
  EXPECT_EQ(taller.Decompress(frame, &back), MW_E_CORRUPT);
  EXPECT_EQ(rgb.Decompress(frame, &back), MW_E_CORRUPT);
  EXPECT_EQ(source.Decompress(frame, &back), MW_OK);
}

// Capacities of 0, the header and the header plus 7 are all below header + 8 and must give
// MW_E_BUFFER; the others must succeed within the capacity.
TEST(MoWaveEngine, CapacityIsNeverPassed) {
  Stream s(kYuy2, 64, 48, 4.0f);
  const std::vector<uint8_t> picture = mwtest::Natural(kYuy2, 64, 48, 7);
  uint32_t header = 0;
  ASSERT_EQ(MW_Decompress_Get_Frame_Header_Size(s.d, &header), MW_OK);
  for (uint32_t capacity : {0u, header, header + 7, header + 200, s.targetBytes / 2}) {
    std::vector<uint8_t> buffer(capacity + 64, 0x5A);
    uint32_t bytes = 12345;
    const int rc = MW_Compress_Frame(s.c, picture.data(), 0, 0, buffer.data(), capacity, &bytes);
    if (capacity < header + 8) {
      EXPECT_EQ(rc, MW_E_BUFFER) << capacity;
    } else {
      ASSERT_EQ(rc, MW_OK) << capacity;
      EXPECT_LE(bytes, capacity);
      std::vector<uint8_t> back;
      EXPECT_EQ(s.Decompress(std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), &back),
                MW_OK);
    }
    // On either path the 64 guard bytes of 0x5A after the capacity must be untouched.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + capacity, buffer.end()),
              std::vector<uint8_t>(64, 0x5A))
        << capacity;
  }
}

// The new target applies to the very next frame: 0.5 bits a pixel at 160x120 is 160 × 120 × 0.5 /
// 8 = 1200 bytes, which is 160 × 120 / 16.
TEST(MoWaveEngine, UpdatedTargetAppliesToTheNextFrame) {
  Stream s(kYuy2, 160, 120, 2.0f);
  const std::vector<uint8_t> picture = mwtest::Natural(kYuy2, 160, 120, 8);
  const size_t before = s.Compress(picture).size();
  ASSERT_EQ(MW_Compress_Update_TargetBitsPerPixel(s.c, 0.5f), MW_OK);
  const size_t after = s.Compress(picture).size();
  EXPECT_LE(after, 160u * 120 / 16);
  EXPECT_LT(after, before / 3);
}

TEST(MoWaveEngine, BadArgumentsAreRefused) {
  MW_COMPRESSOR c = nullptr;
  MW_DECOMPRESSOR d = nullptr;
  uint32_t info = 0, other = 0, size = 0;
  EXPECT_EQ(MW_Initialize_Compressor(240, 320, 0, kYuy2, 1.6f, nullptr, &info, &other), MW_E_ARGUMENT);
  // A nonzero third argument is refused, as are a negative or NaN target below.
  EXPECT_EQ(MW_Initialize_Compressor(240, 320, 1, kYuy2, 1.6f, &c, &info, &other), MW_E_ARGUMENT);
  EXPECT_EQ(MW_Initialize_Compressor(240, 320, 0, kYuy2, -1.0f, &c, &info, &other), MW_E_ARGUMENT);
  EXPECT_EQ(MW_Initialize_Compressor(240, 320, 0, kYuy2, NAN, &c, &info, &other), MW_E_ARGUMENT);
  // Refused: colour code 4, a zero height, a negative width and a side of 16384 in either
  // direction; 16383 is accepted further down.
  for (auto [h, w, code] : {std::tuple{240, 320, 4}, {0, 320, kYuy2}, {240, -1, kYuy2},
                            {240, 16384, kYuy2}, {16384, 8, kRgb24}}) {
    EXPECT_EQ(MW_Compress_Support(h, w, code), MW_E_UNSUPPORTED) << h << " " << w << " " << code;
    EXPECT_EQ(MW_Initialize_Compressor(h, w, 0, code, 1.6f, &c, &info, &other), MW_E_UNSUPPORTED);
    // A refused compressor leaves the handle null.
    EXPECT_EQ(c, nullptr);
  }
  EXPECT_EQ(MW_Compress_Support(16383, 1, kYvu9), MW_OK);
  EXPECT_EQ(MW_Initialize_Decompressor(0, kYuy2, &d, 0), MW_E_ARGUMENT);  // not stream information
  EXPECT_EQ(d, nullptr);

  Stream s(kYuy2, 32, 16, 1.6f);
  const std::vector<uint8_t> picture = mwtest::Natural(kYuy2, 32, 16, 9);
  std::vector<uint8_t> frame(s.maxFrame);
  uint32_t bytes = 0;
  // Each of these calls has a single bad argument: null handle, null picture, nonzero fourth
  // argument, null byte count.
  EXPECT_EQ(MW_Compress_Frame(nullptr, picture.data(), 0, 0, frame.data(), s.maxFrame, &bytes), MW_E_ARGUMENT);
  EXPECT_EQ(MW_Compress_Frame(s.c, nullptr, 0, 0, frame.data(), s.maxFrame, &bytes), MW_E_ARGUMENT);
  EXPECT_EQ(MW_Compress_Frame(s.c, picture.data(), 1, 0, frame.data(), s.maxFrame, &bytes), MW_E_ARGUMENT);
  EXPECT_EQ(MW_Compress_Frame(s.c, picture.data(), 0, 0, frame.data(), s.maxFrame, nullptr), MW_E_ARGUMENT);
  ASSERT_EQ(MW_Compress_Frame(s.c, picture.data(), 0, 0, frame.data(), s.maxFrame, &bytes), MW_OK);
  std::vector<uint8_t> back(s.pictureBytes);
  uint32_t available = bytes;
  EXPECT_EQ(MW_Decompress_Frame(s.d, frame.data(), &available, back.data(), 0, 1), MW_E_ARGUMENT);
  EXPECT_EQ(MW_Decompress_Frame(s.d, frame.data(), nullptr, back.data(), 0, 0), MW_E_ARGUMENT);
  EXPECT_EQ(MW_Decompress_Frame(nullptr, frame.data(), &available, back.data(), 0, 0), MW_E_ARGUMENT);
  available = bytes + 100;  // more than the frame: it uses what it needs
  EXPECT_EQ(MW_Decompress_Frame(s.d, frame.data(), &available, back.data(), 0, 0), MW_OK);
  // The engine reports the bytes the frame used, not the bytes it was offered.
  EXPECT_EQ(available, bytes);
  EXPECT_EQ(MW_Compress_Update_TargetBitsPerPixel(s.c, -2.0f), MW_E_ARGUMENT);
  EXPECT_EQ(MW_Decompress_Update_Flags(s.d, 0), MW_OK);
  EXPECT_EQ(MW_Decompress_Update_Flags(s.d, 1), MW_E_ARGUMENT);
  EXPECT_EQ(MW_Decompress_Get_Output_Buffer_Size(s.d, &size), MW_OK);
  // 32 × 16 YUY2 at 2 bytes a pixel is 1024 bytes.
  EXPECT_EQ(size, 32u * 16 * 2);
  // Releasing null succeeds, which Stream's destructor relies on after a failed initialisation.
  EXPECT_EQ(MW_Release_Compressor(nullptr), MW_OK);
  EXPECT_EQ(MW_Release_Decompressor(nullptr), MW_OK);
}

TEST(MoWaveFrame, CheckIsCrc32c) {
  const char text[] = "123456789";
  EXPECT_EQ(mowave::Crc32c(0, reinterpret_cast<const uint8_t*>(text), 9), 0xE3069283u);
}

}  // namespace
