// The fixed tables of Indeo Video 5 that an encoder of one band per plane
// needs: the predefined Huffman descriptors, the run/value maps, the
// dequantisation matrices of luma band 0 and of chroma, the scan orders and
// the picture sizes that have a short code.
#pragma once

#include <cstdint>

namespace vfw::indeo {

// A Huffman codebook as the format describes it: row i holds 2^xbits[i]
// codes made of i one bits, a zero bit (not in the last row) and xbits[i]
// bits of index.
struct HuffDesc {
  int rows;
  std::uint8_t xbits[16];
};

// Codebooks selectable by number (0..6 in a header, 7 is the default).
extern const HuffDesc kMbHuffDesc[8];
extern const HuffDesc kBlockHuffDesc[8];

// Block symbols to (run, value): run 1 is the next scan position. `eob`
// ends a block; `esc` is followed by run - 1, the low six and the high bits
// of the coded value, each a symbol of its own.
struct RunValueMap {
  std::uint8_t eob;
  std::uint8_t esc;
  std::uint8_t run[256];
  std::int8_t value[256];
};
constexpr int kRunValueMaps = 9;
constexpr int kDefaultRunValueMap = 8;
extern const RunValueMap kRunValueMap[kRunValueMaps];

// Quantiser levels of a band: glob_quant (plus a delta) is clipped to these.
constexpr int kQuantLevels = 24;

// Dequantisation of luma with one band (matrix 0), 8x8 blocks, in raster order.
extern const std::uint16_t kBaseQuant8x8Intra[64];
extern const std::uint16_t kBaseQuant8x8Inter[64];
extern const std::uint8_t kScaleQuant8x8Intra[kQuantLevels];
extern const std::uint8_t kScaleQuant8x8Inter[kQuantLevels];
// Dequantisation of chroma, 4x4 blocks.
extern const std::uint16_t kBaseQuant4x4Intra[16];
extern const std::uint16_t kBaseQuant4x4Inter[16];
extern const std::uint8_t kScaleQuant4x4Intra[kQuantLevels];
extern const std::uint8_t kScaleQuant4x4Inter[kQuantLevels];

// Scan orders: scan position -> raster position.
extern const std::uint8_t kZigzag8x8[64];
extern const std::uint8_t kScan4x4[16];

// Picture sizes with a 4-bit code (width, height); 15 escapes to 13-bit
// fields. Codes without a size here are not used.
struct PicSize {
  int width;
  int height;
};
constexpr int kPicSizeCodes = 12;
extern const PicSize kPicSize[kPicSizeCodes];
constexpr int kPicSizeEscape = 15;

}  // namespace vfw::indeo
