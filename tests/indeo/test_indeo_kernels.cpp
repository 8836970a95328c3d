// The encoder's parts on their own: bit packing, codebooks, the slant
// transforms, and the vector kernels against the portable code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/vfw/indeo/BandCoder.h"
#include "platform/vfw/indeo/BitWriter.h"
#include "platform/vfw/indeo/Motion.h"
#include "platform/vfw/indeo/Slant.h"

namespace {

using namespace vfw::indeo;

// Fields go out from the least significant bit of each byte; codes with
// their first bit first.
TEST(BitWriter, FieldsLowBitFirstCodesFirstBitFirst) {
  std::vector<std::uint8_t> out;
  BitWriter w(out);
  w.Put(0x1F, 5);  // start code
  w.Put(1, 3);     // frame type
  w.Put(0xABC, 12);
  w.Align();
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x3F, 0xBC, 0x0A}));
  EXPECT_EQ(w.BitCount(), 24u);

  // Block codebook 7: symbol 0 is "0000", symbol 8 "10" then 0000; written
  // first bit first, they read 0x0 and, from bit 4 on, 1, 0, 0, 0, 0, 0.
  out.clear();
  BitWriter c(out);
  const Codebook& book = BlockCodebook(7);
  EXPECT_EQ(book.length[0], 4);
  EXPECT_EQ(book.length[8], 6);
  c.PutSymbol(book, 0);
  c.PutSymbol(book, 8);
  c.Align();
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x10, 0x00}));
}

// Every predefined codebook is a prefix code of codes of at most 13 bits;
// the block books have a code for every symbol, the default macroblock book
// for the 93 that vector differences of +-46 use.
TEST(Codebooks, PredefinedBooksArePrefixCodes) {
  auto check = [](const Codebook& book) {
    ASSERT_GT(book.count, 0);
    for (int a = 0; a < book.count; ++a) {
      ASSERT_GE(book.length[a], 1);
      ASSERT_LE(book.length[a], 13);
      for (int b = 0; b < book.count; ++b) {
        if (a == b || book.length[a] > book.length[b]) continue;
        // Codes are stored reversed: a prefix is a match of the low bits.
        const unsigned mask = (1u << book.length[a]) - 1;
        EXPECT_NE(book.code[a], book.code[b] & mask) << a << " is a prefix of " << b;
      }
    }
  };
  for (int i = 0; i < 8; ++i) {
    check(BlockCodebook(i));
    EXPECT_EQ(BlockCodebook(i).count, 256) << i;
    check(MbCodebook(i));
  }
  EXPECT_EQ(MbCodebook(7).count, 93);
}

// A codebook of our own is chosen only when it beats every predefined one,
// and gives every symbol used a code the decoder accepts.
TEST(Codebooks, OwnBookCoversItsSymbolsAndPays) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    SymbolCounts counts{};
    const int used = 2 + static_cast<int>(rng() % 250);
    for (int s = 0; s < used; ++s) counts[static_cast<std::size_t>(s)] = (rng() % 4 == 0) ? 0 : 1 + rng() % (4000 / (s + 1));
    counts[static_cast<std::size_t>(used - 1)] = 5;
    HuffDesc custom{};
    std::int64_t bits = 0;
    const int book = ChooseBook(counts, BookKind::Block, true, &custom, &bits);
    ASSERT_GE(book, 0);
    const Codebook chosen = book == kCustomBook ? Codebook::Build(custom) : BlockCodebook(book);
    ASSERT_GE(chosen.count, used);
    std::int64_t cost = 0;
    for (int s = 0; s < used; ++s) cost += std::int64_t{counts[static_cast<std::size_t>(s)]} * chosen.length[s];
    EXPECT_EQ(cost + BookHeaderBits(book, custom), bits) << trial;
    for (int b = 0; b < 8; ++b) {
      std::int64_t predefined = BookHeaderBits(b, custom);
      for (int s = 0; s < used; ++s) predefined += std::int64_t{counts[static_cast<std::size_t>(s)]} * BlockCodebook(b).length[s];
      EXPECT_LE(bits, predefined) << trial << " book " << b;
    }
    if (book == kCustomBook) {
      EXPECT_GE(custom.rows, 1);
      EXPECT_LE(custom.rows, 15);
    }
  }
}

// The forward transforms invert the decoder's: a block through both comes
// back but for the rounding of whole coefficients (a coefficient step is
// half a sample at the DC), for the 8x8 and the 4x4 transform.
TEST(Slant, ForwardInvertsTheDecodersInverse) {
  std::mt19937 rng(11);
  int worst8 = 0, worst4 = 0;
  double sum8 = 0, sum4 = 0;
  constexpr int kTrials = 2000;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::int16_t in[64], back[64];
    std::int32_t coef[64];
    for (auto& v : in) v = static_cast<std::int16_t>(static_cast<int>(rng() % 511) - 255);
    ForwardSlant8x8(in, 8, coef);
    InverseSlant8x8(coef, back, 8);
    for (int i = 0; i < 64; ++i) {
      worst8 = std::max(worst8, std::abs(back[i] - in[i]));
      sum8 += std::abs(back[i] - in[i]) / (64.0 * kTrials);
    }
    ForwardSlant4x4(in, 4, coef);
    InverseSlant4x4(coef, back, 4);
    for (int i = 0; i < 16; ++i) {
      worst4 = std::max(worst4, std::abs(back[i] - in[i]));
      sum4 += std::abs(back[i] - in[i]) / (16.0 * kTrials);
    }
  }
  EXPECT_LT(sum8, 1.2);  // about what rounding 64 coefficients to whole steps costs
  EXPECT_LT(sum4, 1.0);
  EXPECT_LE(worst8, 8);
  EXPECT_LE(worst4, 4);
  // The DC coefficient is twice the mean; a flat block is its own shortcut.
  std::int16_t flat[64];
  std::fill(flat, flat + 64, std::int16_t{37});
  std::int32_t coef[64];
  ForwardSlant8x8(flat, 8, coef);
  EXPECT_EQ(coef[0], 74);
  EXPECT_TRUE(std::all_of(coef + 1, coef + 64, [](std::int32_t c) { return c == 0; }));
  std::int16_t a[64], b[64];
  InverseSlant8x8(coef, a, 8);
  FlatBlock(coef[0], 8, b, 8);
  EXPECT_TRUE(std::equal(a, a + 64, b));
}

TEST(Kernels, VectorCodeMatchesPortableCode) {
  std::mt19937 rng(5);
  // SAD of every half-pel kind, at unaligned places.
  std::vector<std::uint8_t> src(48 * 40), ref(48 * 40);
  for (auto& v : src) v = static_cast<std::uint8_t>(rng());
  for (auto& v : ref) v = static_cast<std::uint8_t>(rng());
  for (int kind = 0; kind < 4; ++kind) {
    for (int off : {0, 1, 7, 48 + 3}) {
      EXPECT_EQ(Sad16(src.data() + off, 48, ref.data() + off + 5, 48, kind, Kernels::Best),
                Sad16(src.data() + off, 48, ref.data() + off + 5, 48, kind, Kernels::Portable))
          << kind << " " << off;
    }
  }
  // 8-bit samples of a band buffer, extremes included.
  std::vector<std::int16_t> buffer(1000);
  for (auto& v : buffer) v = static_cast<std::int16_t>(rng());
  buffer[0] = 32767;
  buffer[1] = -32768;
  buffer[2] = 127;
  buffer[3] = -128;
  std::vector<std::uint8_t> a(buffer.size()), b(buffer.size());
  ToSamples(buffer.data(), a.data(), buffer.size(), Kernels::Best);
  ToSamples(buffer.data(), b.data(), buffer.size(), Kernels::Portable);
  EXPECT_EQ(a, b);
  // The 8x8 forward transform.
  for (int trial = 0; trial < 500; ++trial) {
    std::int16_t in[80];
    for (auto& v : in) v = static_cast<std::int16_t>(static_cast<int>(rng() % 4095) - 2047);
    std::int32_t x[64], y[64];
    ForwardSlant8x8(in, 10, x, Kernels::Best);
    ForwardSlant8x8(in, 10, y, Kernels::Portable);
    ASSERT_TRUE(std::equal(x, x + 64, y)) << trial;
  }
  // The decoder's 8x8 inverse, coefficients as quantised ones come.
  for (int trial = 0; trial < 2000; ++trial) {
    std::int32_t coef[64];
    const int range = trial % 3 == 0 ? 4000 : 300;
    for (auto& c : coef) c = (rng() % 4 == 0) ? static_cast<std::int32_t>(rng() % (2 * range + 1)) - range : 0;
    std::int16_t a[80], b[80];
    InverseSlant8x8(coef, a, 10, Kernels::Best);
    InverseSlant8x8(coef, b, 10, Kernels::Portable);
    for (int r = 0; r < 8; ++r) ASSERT_TRUE(std::equal(a + r * 10, a + r * 10 + 8, b + r * 10)) << trial;
  }
  // The quantiser's choice of coefficients.
  QuantMatrix q;
  q.Set(kBaseQuant8x8Inter, kScaleQuant8x8Inter, 3, 8);
  RdQuantiser rd;
  rd.Set(&q, 8, 200);
  for (int trial = 0; trial < 500; ++trial) {
    std::int32_t coef[64], da[64], db[64];
    for (auto& c : coef) c = static_cast<std::int32_t>(rng() % 41) - 20;
    std::vector<RunLevel> la, lb;
    const auto ra = rd.Quantise(coef, nullptr, la, da, Kernels::Best);
    const auto rb = rd.Quantise(coef, nullptr, lb, db, Kernels::Portable);
    ASSERT_EQ(ra.coded, rb.coded);
    ASSERT_EQ(ra.bits, rb.bits);
    ASSERT_EQ(la.size(), lb.size());
  }
}

// The decoder's prediction: whole pels copied, half pels averaged and
// rounded down, in int16 without clipping.
TEST(Motion, PredictionAsTheDecoderForms) {
  BandLayout band = BandLayout::Luma(32, 32);
  std::vector<std::int16_t> ref(band.Samples());
  for (std::size_t i = 0; i < ref.size(); ++i) ref[i] = static_cast<std::int16_t>((i * 37) % 601) - 300;
  std::int16_t out[256];
  Predict(ref.data(), band, 8, 8, {3, -1}, 16, out, 16);  // (+1.5, -0.5)
  const auto at = [&](int x, int y) { return ref[static_cast<std::size_t>(y) * band.pitch + x]; };
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      const int x = 8 + j + 1, y = 8 + i - 1;
      EXPECT_EQ(out[i * 16 + j], (at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1)) >> 2);
    }
  }
  // Vectors that read outside the picture's visible samples are refused.
  const BandLayout edge = BandLayout::Luma(40, 24);  // buffer 48x32
  EXPECT_TRUE(VectorAllowed(edge, 16, 0, {0, 0}));
  EXPECT_FALSE(VectorAllowed(edge, 0, 0, {-1, 0}));
  EXPECT_FALSE(VectorAllowed(edge, 32, 16, {1, 0}));  // visible part is 8x8 wide
  EXPECT_TRUE(VectorAllowed(edge, 16, 0, {16, 16}));
  EXPECT_FALSE(VectorAllowed(edge, 16, 0, {17, 0}));
  EXPECT_EQ(ChromaVector({1, -1}).x, 0);
  EXPECT_EQ(ChromaVector({2, -2}).x, 1);
  EXPECT_EQ(ChromaVector({2, -2}).y, -1);
  EXPECT_EQ(ChromaVector({6, -6}).x, 2);
}

}  // namespace
