// One band of a frame: the quantisation of its blocks, the records of its
// macroblocks and tiles, and their bitstream (band header, tile headers,
// macroblock info, block symbols).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vfw/indeo/BitWriter.h"
#include "platform/vfw/indeo/Kernels.h"
#include "platform/vfw/indeo/Motion.h"
#include "platform/vfw/indeo/Tables.h"

namespace vfw::indeo {

// The largest coded level: an escape carries at most 14 bits of value.
constexpr int kMaxLevel = 8191;

// The dequantisation the decoder applies to one kind of block (intra or
// inter, 8x8 or 4x4) at one quantiser level.
class QuantMatrix {
 public:
  void Set(const std::uint16_t* base, const std::uint8_t* scale, int level, int size);

  // The decoder's coefficient for `level` at raster position `pos`: with a
  // step q > 1, level * q plus about half a step away from zero.
  int Dequantise(int level, int pos) const {
    if (level == 0 || step_[pos] <= 1) return level;
    return level > 0 ? level * step_[pos] + offset_[pos] : level * step_[pos] - offset_[pos];
  }
  // The level >= 0 whose reconstruction is nearest to `magnitude` >= 0.
  int Nearest(int magnitude, int pos) const {
    if (magnitude < zeroBelow_[pos]) return 0;
    return NearestNonZero(magnitude, pos);
  }
  // The same for a magnitude known not to be nearest to 0.
  int NearestNonZero(int magnitude, int pos) const {
    const int q = step_[pos];
    if (q <= 1) return magnitude < kMaxLevel ? magnitude : kMaxLevel;
    // Reconstructions lie at l * q + offset: round (m - offset) / q. The
    // reciprocal is rounded up, so the estimate is never too small.
    const std::int64_t scaled = std::int64_t{magnitude - offset_[pos]} * recip_[pos] + (1 << (kRecipBits - 1));
    int level = static_cast<int>(scaled >> kRecipBits);
    level = level < 1 ? 1 : level > kMaxLevel ? kMaxLevel : level;
    if (level > 1 && 2 * magnitude < (2 * level - 1) * q + 2 * offset_[pos]) --level;
    return level;
  }
  // Magnitudes below this are nearest to level 0.
  int ZeroBelow(int pos) const { return zeroBelow_[pos]; }

 private:
  static constexpr int kRecipBits = 20;
  int step_[64] = {};
  int offset_[64] = {};
  int zeroBelow_[64] = {};        // magnitudes below this are nearest to 0
  std::uint32_t recip_[64] = {};  // 2^20 / max(step, 1), rounded up
};

// One coded coefficient: `run` scan positions on from the last one.
struct RunLevel {
  std::uint8_t run;  // 0 ends a block
  std::int16_t level;
};

// Bits of one (run, level) with the default tables, escapes included: the
// rate model of the quantiser.
int SymbolBits(int run, int level);

// Rate-distortion quantisation of blocks of one kind: each level's squared
// error (a coefficient's error spreads over its block as the basis
// function's energy) against lambda per bit of it.
class RdQuantiser {
 public:
  // `lambda`: squared sample error worth one bit, in 1/16.
  void Set(const QuantMatrix* quant, int size, int lambda);

  struct Result {
    bool coded;
    int bits;  // of the block's symbols, its end included
  };
  // Quantises one block (coefficients in raster order, within +-4095) in
  // scan order and appends its levels to `out`, ended by a zero run, when
  // coding the block costs less than leaving it out. `dequant` receives the
  // coefficients the decoder will transform. For intra blocks `prevDc` is
  // the decoder's running DC: the DC is coded as a difference from it, and
  // it is updated as the decoder updates it.
  Result Quantise(const std::int32_t* coef, std::int32_t* prevDc, std::vector<RunLevel>& out,
                  std::int32_t* dequant, Kernels kernels = Kernels::Best) const;
  // The cost of `bits` bits, in 1/16 squared sample errors.
  std::int64_t Rate(int bits) const { return lambda16_ * bits; }

 private:
  const QuantMatrix* quant_ = nullptr;
  const std::uint8_t* scan_ = nullptr;
  int count_ = 0;
  // In scan order: raster position, basis weight.
  std::uint8_t pos_[64] = {};
  int weight16_[64] = {};
  // In raster order: the scan position, and the largest magnitude nearest
  // to level 0.
  std::uint8_t scanOf_[64] = {};
  alignas(16) std::int32_t zeroUpTo_[64] = {};
  std::int64_t lambda16_ = 16;
};

// A macroblock as coded. Luma: `empty` is a skipped macroblock (inter, no
// blocks, no motion); otherwise `intra` or inter with `mv` and the coded
// blocks in `cbp` (bit 0 top left, 1 top right, 2 bottom left, 3 bottom
// right). Chroma: type and vector come from luma; `cbp` is 0 or 1.
struct MbRecord {
  bool empty = false;
  bool intra = false;
  std::uint8_t cbp = 0;
  MotionVector mv;
};

struct TileRecord {
  bool empty = false;      // nothing coded: the decoder copies or predicts
  int firstMb = 0;         // index into the band's macroblocks (tile order)
  int mbCount = 0;
  std::size_t firstLevel = 0;  // index into the band's levels
  std::size_t endLevel = 0;
};

// Everything a band of one frame codes.
struct BandCode {
  std::vector<MbRecord> mbs;
  std::vector<TileRecord> tiles;
  std::vector<RunLevel> levels;
  int quant = 0;       // glob_quant
  int runValueMap = kDefaultRunValueMap;
  int blockBook = 7;   // predefined block codebook, or kCustomBook
  HuffDesc customBook{};
  void Clear() {
    mbs.clear();
    tiles.clear();
    levels.clear();
    runValueMap = kDefaultRunValueMap;
    blockBook = 7;
  }
};

// A codebook sent with the band or frame header instead of a predefined one.
constexpr int kCustomBook = 8;

// Symbol counts, and the codebook that codes them in the fewest bits with
// its header: a predefined one (0..7, 7 is the default) or kCustomBook,
// whose descriptor goes to `custom`. -1 when no codebook has every symbol.
using SymbolCounts = std::array<std::uint32_t, 256>;
enum class BookKind { Block, Macroblock };
int ChooseBook(const SymbolCounts& counts, BookKind kind, bool tryCustom, HuffDesc* custom, std::int64_t* bits);

// Picks the run/value map and the block codebook that code the band's
// levels in the fewest bits.
void ChooseBlockTables(BandCode& band);

// How the frame codes its bands.
struct BandContext {
  bool intraFrame = false;
  bool luma = false;
  bool inheritsMotion = false;   // chroma of inter frames: type and vector from luma
  const Codebook* mbBook = nullptr;
};

// The header bits that select a codebook: 3 for a predefined one other than
// the default, 3 + 4 + 4 per row for a custom one.
int BookHeaderBits(int book, const HuffDesc& custom);
void WriteBookChoice(BitWriter& out, int book, const HuffDesc& custom);

// Writes a band: its header, then its tiles. `scratch` holds a tile's body
// while its size is counted.
void WriteBand(BitWriter& out, const BandCode& band, const BandContext& context,
               std::vector<std::uint8_t>& scratch);

// The codebook of a predefined block or macroblock table (0..7).
const Codebook& BlockCodebook(int index);
const Codebook& MbCodebook(int index);

// Signed values as macroblock symbols: 1 -> 1, -1 -> 2, 2 -> 3, ...
inline int SignedSymbol(int v) { return v > 0 ? 2 * v - 1 : -2 * v; }

}  // namespace vfw::indeo
