// Colour tables and picture kernels: the edge values of the video-range
// conversion, the table-driven kernels against a plain per-pixel reference
// on random pictures, the 5-5-5 packing and the in-place line doubler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "pipeline/ColorTables.h"

using win::BYTE;
using win::WORD;

namespace {

// The conversion written out per pixel with multiplications, as the
// coefficients define it.
void ReferenceYuyvToBgr24(const BYTE* src, BYTE* dst, int width, int height) {
  auto clamp = [](int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const BYTE* pair = src + (row * width + (x & ~1)) * 2;
      const int y = (pair[(x & 1) * 2] - 16) * 76309;
      const int u = pair[1] - 128;
      const int v = pair[3] - 128;
      BYTE* d = dst + ((height - 1 - row) * width + x) * 3;
      d[0] = clamp((y + u * 132201) >> 16);
      d[1] = clamp((y - v * 53279 - u * 25675) >> 16);
      d[2] = clamp((y + v * 104597) >> 16);
    }
  }
}

std::vector<BYTE> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = static_cast<BYTE>(rng());
  return v;
}

struct EdgeCase {
  BYTE y, u, v;
  BYTE blue, green, red;
};

TEST(ColorTables, EdgeValuesOfTheVideoRange) {
  const EdgeCase cases[] = {
      {16, 128, 128, 0, 0, 0},        // black
      {126, 128, 128, 128, 128, 128}, // mid grey
      {235, 128, 128, 254, 254, 254}, // white: the shift rounds down
      {41, 240, 110, 255, 0, 0},      // blue, green clamped up from -1
      {0, 0, 0, 0, 135, 0},           // sums below zero clamp to 0
      {255, 255, 255, 255, 125, 255}, // sums far above 255 clamp to 255
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Y/U/V " << int(c.y) << "/" << int(c.u) << "/"
                                      << int(c.v));
    const BYTE pair[4] = {c.y, c.u, c.y, c.v};
    BYTE out[6];
    std::memset(out, 0xAA, sizeof out);
    g_colorTables.YuyvToBgr24(pair, out, 2, 1);
    const BYTE want[6] = {c.blue, c.green, c.red, c.blue, c.green, c.red};
    EXPECT_EQ(0, std::memcmp(out, want, 6))
        << int(out[0]) << "," << int(out[1]) << "," << int(out[2]);
  }
}

TEST(ColorTables, TablesAndClampAsBuilt) {
  EXPECT_EQ(g_colorTables.m_crToRed[0], -128 * 104597);
  EXPECT_EQ(g_colorTables.m_cbToBlue[255], 127 * 132201);
  EXPECT_EQ(g_colorTables.m_cbToGreen[128], 0);
  EXPECT_EQ(g_colorTables.m_crToGreen[1], -127 * 53279);
  EXPECT_EQ(g_colorTables.m_luma[16], 0);
  for (int k = 0; k < 1024; ++k) {
    const int want = k < 384 ? 0 : k >= 640 ? 255 : k - 384;
    ASSERT_EQ(g_colorTables.m_abClamp[k], want) << k;
  }
}

TEST(ColorTables, YuyvToBgr24MatchesReferenceAndFlipsRows) {
  for (auto [width, height] : {std::pair{640, 240}, std::pair{320, 240}, std::pair{2, 3},
                                  // around the four-pair step: tails of 1..3 pairs
                                  std::pair{8, 2}, std::pair{10, 3}, std::pair{14, 2},
                                  std::pair{22, 5}, std::pair{6, 4}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const auto src = RandomBytes(std::size_t(width) * height * 2, 7u + width);
    std::vector<BYTE> got(std::size_t(width) * height * 3 + 16, 0xCD);
    std::vector<BYTE> want(got.size(), 0xCD);
    g_colorTables.YuyvToBgr24(src.data(), got.data(), width, height);
    ReferenceYuyvToBgr24(src.data(), want.data(), width, height);
    EXPECT_EQ(got, want);  // includes the 16 guard bytes past the picture
  }
}

TEST(ColorTables, YuyvToBgr24RefusesWhatDoesNotFit) {
  std::vector<BYTE> src(640 * 240 * 2, 0x80), dst(640 * 240 * 3, 0x11);
  EXPECT_TRUE(g_colorTables.YuyvToBgr24(std::span<const BYTE>(src), std::span<BYTE>(dst), 640, 240));
  EXPECT_NE(dst[0], 0x11);
  std::fill(dst.begin(), dst.end(), 0x11);
  // Larger than either buffer, odd, zero or negative: nothing is written.
  const std::pair<int, int> refused[] = {{640, 241}, {642, 240}, {639, 240}, {0, 240},
                                         {-2, 240}, {640, -1}, {65534, 65535}};
  for (auto [w, h] : refused) {
    EXPECT_FALSE(g_colorTables.YuyvToBgr24(std::span<const BYTE>(src), std::span<BYTE>(dst), w, h))
        << w << "x" << h;
  }
  g_colorTables.YuyvToBgr24(src.data(), dst.data(), 639, 240);  // odd: kernel writes nothing
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](BYTE b) { return b == 0x11; }));
}

TEST(ColorTables, Bgr24ToRgb16Packs555) {
  struct {
    BYTE b, g, r;
    WORD word;
  } cases[] = {
      {255, 0, 0, 0x001F}, {0, 255, 0, 0x03E0}, {0, 0, 255, 0x7C00},
      {255, 255, 255, 0x7FFF}, {7, 7, 7, 0x0000}, {8, 16, 24, 0x0C41},
  };
  for (const auto& c : cases) {
    const BYTE px[3] = {c.b, c.g, c.r};
    WORD w = 0xFFFF;
    Bgr24ToRgb16(px, &w, 1);
    EXPECT_EQ(w, c.word) << int(c.b) << "," << int(c.g) << "," << int(c.r);
  }

  // Whole groups of eight pixels, then tails through the four-pixel step and
  // single pixels; the source is exactly as long as the pixels, so a read
  // past it shows under the address sanitizer.
  for (unsigned count : {640u * 240u, 1003u, 7u, 8u, 12u, 15u, 21u}) {
    const auto src = RandomBytes(count * 3, count);
    std::vector<WORD> got(count + 4, 0xBEEF);
    Bgr24ToRgb16(src.data(), got.data(), count);
    for (unsigned i = 0; i < count; ++i) {
      const WORD want =
          WORD((src[3 * i] >> 3) | (src[3 * i + 1] >> 3) << 5 | (src[3 * i + 2] >> 3) << 10);
      ASSERT_EQ(got[i], want) << i;
    }
    for (unsigned i = count; i < got.size(); ++i) EXPECT_EQ(got[i], 0xBEEF);
  }

  const unsigned count = 640 * 240;
  const auto src = RandomBytes(count * 3, 3);
  std::vector<WORD> got(count + 4);

  EXPECT_FALSE(Bgr24ToRgb16(std::span<const BYTE>(src), std::span<WORD>(got), count + 1));
  EXPECT_FALSE(Bgr24ToRgb16(std::span<const BYTE>(src), std::span<WORD>(got.data(), 10), 11));
  EXPECT_TRUE(Bgr24ToRgb16(std::span<const BYTE>(src), std::span<WORD>(got), count));
}

// YUY2 to 5-5-5 in one pass gives the words of the two-step path, and with
// a repeat of 2 the doubled picture, on random pictures and on one that
// sweeps every Y and every Cb; sizes around the four-pair step.
TEST(ColorTables, YuyvToRgb16IsTheTwoStepPathWordForWord) {
  std::vector<BYTE> sweep(512 * 256 * 2);
  for (int row = 0; row < 256; ++row) {
    for (int p = 0; p < 256; ++p) {
      BYTE* q = sweep.data() + (row * 256 + p) * 4;
      q[0] = BYTE(p);
      q[1] = BYTE(row);
      q[2] = BYTE(255 - p);
      q[3] = BYTE(p * 7 + row * 13);
    }
  }
  struct Case {
    int width, height;
    std::vector<BYTE> src;
  };
  std::vector<Case> cases = {{512, 256, sweep}};
  for (auto [width, height] : {std::pair{640, 240}, std::pair{320, 240}, std::pair{2, 3},
                                std::pair{8, 2}, std::pair{10, 3}, std::pair{14, 2},
                                std::pair{22, 5}, std::pair{6, 4}}) {
    cases.push_back({width, height, RandomBytes(std::size_t(width) * height * 2, 29u + width)});
  }
  for (const Case& c : cases) {
    for (int repeat : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " repeat " << repeat);
      const std::size_t pixels = std::size_t(c.width) * c.height;
      std::vector<BYTE> bgr(pixels * 3);
      g_colorTables.YuyvToBgr24(c.src.data(), bgr.data(), c.width, c.height);
      std::vector<WORD> want(pixels * repeat + 8, 0xBEEF);
      Bgr24ToRgb16(bgr.data(), want.data(), unsigned(pixels));
      if (repeat == 2) {
        for (std::size_t k = c.height; k-- > 0;) {
          std::copy_n(want.begin() + k * c.width, c.width, want.begin() + (2 * k + 1) * c.width);
          std::copy_n(want.begin() + (2 * k + 1) * c.width, c.width, want.begin() + 2 * k * c.width);
        }
      }
      std::vector<WORD> got(want.size(), 0xBEEF);
      ASSERT_TRUE(g_colorTables.YuyvToRgb16(std::span<const BYTE>(c.src),
                                            std::span<WORD>(got.data(), pixels * repeat), c.width,
                                            c.height, repeat));
      EXPECT_EQ(got, want);  // includes the guard words past the picture
    }
  }

  // Nothing is written for what does not fit, an odd width or another repeat.
  std::vector<BYTE> src(640 * 240 * 2, 0x80);
  std::vector<WORD> dst(640 * 480, 0x1111);
  const std::tuple<int, int, int> refused[] = {{640, 241, 1}, {642, 240, 1}, {639, 240, 1},
                                               {0, 240, 1},   {640, -1, 1},  {640, 240, 3},
                                               {640, 240, 0}, {640, 241, 2}, {65534, 65535, 1}};
  for (auto [w, h, repeat] : refused) {
    EXPECT_FALSE(g_colorTables.YuyvToRgb16(std::span<const BYTE>(src), std::span<WORD>(dst), w, h, repeat))
        << w << "x" << h << " repeat " << repeat;
  }
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](WORD w) { return w == 0x1111; }));
  EXPECT_FALSE(g_colorTables.YuyvToRgb16(std::span<const BYTE>(src),
                                         std::span<WORD>(dst.data(), 640 * 480 - 1), 640, 240, 2));
}

TEST(ColorTables, DoubleLinesInPlace) {
  for (int bitCount : {16, 24}) {
    SCOPED_TRACE(bitCount);
    const std::size_t row = 640 * bitCount / 8;
    // 921,600 bytes: the picture buffer, of which 480 rows are used.
    std::vector<BYTE> picture = RandomBytes(921600, 11u + bitCount);
    const std::vector<BYTE> before = picture;
    DoubleLines(picture.data(), bitCount);
    for (std::size_t k = 0; k < 240; ++k) {
      const BYTE* source = before.data() + k * row;
      ASSERT_EQ(0, std::memcmp(picture.data() + 2 * k * row, source, row)) << "row " << 2 * k;
      ASSERT_EQ(0, std::memcmp(picture.data() + (2 * k + 1) * row, source, row)) << "row " << 2 * k + 1;
    }
    EXPECT_TRUE(std::equal(picture.begin() + 480 * row, picture.end(), before.begin() + 480 * row));
  }

  // Left alone: no picture, or a bit count the picture buffer cannot double.
  DoubleLines(nullptr, 16);
  std::vector<BYTE> picture = RandomBytes(921600, 5);
  const std::vector<BYTE> before = picture;
  for (int bitCount : {0, 4, 12, 32, -16}) DoubleLines(picture.data(), bitCount);
  EXPECT_EQ(picture, before);
}

}  // namespace
