// One band of a frame: the quantisation of its blocks, the records of its
// macroblocks and tiles, and their bitstream (band header, tile headers,
// macroblock info, block symbols).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vfw/indeo/BitWriter.h"
#include "platform/vfw/indeo/Motion.h"
#include "platform/vfw/indeo/Tables.h"

namespace vfw::indeo {

// The dequantisation the decoder applies to one kind of block (intra or
// inter, 8x8 or 4x4) at one quantiser level, and the encoder's quantiser
// that goes with it.
class QuantMatrix {
 public:
  void Set(const std::uint16_t* base, const std::uint8_t* scale, int level, int size);

  // The decoder's coefficient for `level` at raster position `pos`: with a
  // step q > 1, level * q plus about half a step away from zero.
  int Dequantise(int level, int pos) const {
    if (level == 0 || step_[pos] <= 1) return level;
    return level > 0 ? level * step_[pos] + offset_[pos] : level * step_[pos] - offset_[pos];
  }
  // The level whose reconstruction is nearest to `coef`, with its
  // magnitude lowered by `bias` (in 1/256 of a step) for rate.
  int Quantise(int coef, int pos, int bias) const;
  // The level nearest to `coef` (no bias), for DC differences.
  int Nearest(int coef, int pos) const;

 private:
  int step_[64] = {};
  int offset_[64] = {};
  std::uint32_t recip_[64] = {};  // 2^20 / max(step, 1)
};

// One coded coefficient: `run` scan positions on from the last one.
struct RunLevel {
  std::uint8_t run;  // 0 ends a block
  std::int16_t level;
};

// The largest coded level: an escape carries at most 14 bits of value.
constexpr int kMaxLevel = 8191;

// Quantises one block (coefficients in raster order) in scan order and
// appends its levels to `out`, ended by a zero run, when any is non-zero.
// `dequant` receives the coefficients the decoder will transform. For
// intra 2-D blocks `prevDc` is the decoder's running DC: the DC is coded as
// a difference from it, and it is updated as the decoder updates it.
// Returns whether the block is coded.
bool QuantiseBlock(const std::int32_t* coef, const QuantMatrix& quant, const std::uint8_t* scan, int count,
                   int bias, std::int32_t* prevDc, std::vector<RunLevel>& out, std::int32_t* dequant);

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
  int blockBook = 7;   // predefined block codebook
  void Clear() {
    mbs.clear();
    tiles.clear();
    levels.clear();
  }
};

// How the frame codes its bands.
struct BandContext {
  bool intraFrame = false;
  bool luma = false;
  bool inheritsMotion = false;   // chroma of inter frames: type and vector from luma
  int blocksPerMb = 4;
  const Codebook* mbBook = nullptr;
};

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
