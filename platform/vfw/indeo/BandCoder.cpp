#include "platform/vfw/indeo/BandCoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace vfw::indeo {
namespace {

constexpr int kRecipBits = 20;

// (run, level) -> block symbol of one run/value map, or -1 (an escape).
class RunValueCoder {
 public:
  explicit RunValueCoder(const RunValueMap& map) : eob_(map.eob), esc_(map.esc) {
    for (auto& run : symbol_) run.fill(-1);
    for (int s = 255; s >= 0; --s) {  // the lowest symbol wins
      if (s == map.eob || s == map.esc || map.run[s] == 0 || map.value[s] == 0) continue;
      symbol_[map.run[s] - 1][map.value[s] + 128] = static_cast<std::int16_t>(s);
    }
  }
  int Symbol(int run, int level) const {
    if (level < -127 || level > 127) return -1;
    return symbol_[run - 1][level + 128];
  }
  int Eob() const { return eob_; }
  int Esc() const { return esc_; }

 private:
  int eob_, esc_;
  std::array<std::array<std::int16_t, 256>, 64> symbol_;
};

const RunValueCoder& Coder(int map) {
  static std::once_flag once;
  static std::unique_ptr<RunValueCoder> coders[kRunValueMaps];
  std::call_once(once, [] {
    for (int m = 0; m < kRunValueMaps; ++m) coders[m] = std::make_unique<RunValueCoder>(kRunValueMap[m]);
  });
  return *coders[map];
}

void WriteBlock(BitWriter& out, const RunLevel*& rl, const RunValueCoder& coder, const Codebook& book) {
  for (; rl->run != 0; ++rl) {
    const int symbol = coder.Symbol(rl->run, rl->level);
    if (symbol >= 0) {
      out.PutSymbol(book, symbol);
    } else {
      // Escape: run - 1, then the signed value's low six and high bits.
      const int value = SignedSymbol(rl->level);
      out.PutSymbol(book, coder.Esc());
      out.PutSymbol(book, rl->run - 1);
      out.PutSymbol(book, value & 63);
      out.PutSymbol(book, value >> 6);
    }
  }
  ++rl;  // the block's end
  out.PutSymbol(book, coder.Eob());
}

void WriteMbInfo(BitWriter& out, const BandCode& band, const TileRecord& tile, const BandContext& context) {
  MotionVector predictor;  // the last coded vector of this tile
  for (int i = 0; i < tile.mbCount; ++i) {
    const MbRecord& mb = band.mbs[static_cast<std::size_t>(tile.firstMb + i)];
    out.Put(mb.empty ? 1 : 0, 1);
    if (mb.empty) continue;
    if (!context.luma) {
      out.Put(mb.cbp, 1);  // type and vector come from luma
      continue;
    }
    if (!context.intraFrame) out.Put(mb.intra ? 0 : 1, 1);
    out.Put(mb.cbp, 4);
    if (!mb.intra && !context.intraFrame) {
      out.PutSymbol(*context.mbBook, SignedSymbol(mb.mv.y - predictor.y));
      out.PutSymbol(*context.mbBook, SignedSymbol(mb.mv.x - predictor.x));
      predictor = mb.mv;
    }
  }
}

}  // namespace

void QuantMatrix::Set(const std::uint16_t* base, const std::uint8_t* scale, int level, int size) {
  for (int pos = 0; pos < size * size; ++pos) {
    const int q = (base[pos] * scale[level]) >> 9;
    step_[pos] = q;
    offset_[pos] = q > 1 ? ((q ^ 1) - 1) >> 1 : 0;
    const int divisor = std::max(q, 1);
    recip_[pos] = static_cast<std::uint32_t>(((1u << kRecipBits) + divisor - 1) / divisor);
  }
}

int QuantMatrix::Quantise(int coef, int pos, int bias) const {
  const int magnitude = std::abs(coef) - offset_[pos];
  if (magnitude <= 0) return 0;
  const std::int64_t scaled = std::int64_t{magnitude} * recip_[pos] +
                              (std::int64_t{128 - bias} << (kRecipBits - 8));
  const int level = static_cast<int>(std::min<std::int64_t>(scaled >> kRecipBits, kMaxLevel));
  return coef < 0 ? -level : level;
}

int QuantMatrix::Nearest(int coef, int pos) const {
  const int sign = coef < 0 ? -1 : 1;
  const int magnitude = std::abs(coef);
  const int guess = std::abs(Quantise(magnitude, pos, 0));
  int best = 0, bestError = magnitude;
  for (int l = std::max(guess - 1, 1); l <= std::min(guess + 1, kMaxLevel); ++l) {
    const int error = std::abs(magnitude - Dequantise(l, pos));
    if (error < bestError) {
      best = l;
      bestError = error;
    }
  }
  return sign * best;
}

bool QuantiseBlock(const std::int32_t* coef, const QuantMatrix& quant, const std::uint8_t* scan, int count,
                   int bias, std::int32_t* prevDc, std::vector<RunLevel>& out, std::int32_t* dequant) {
  const std::size_t start = out.size();
  int last = -1;
  for (int i = 0; i < count; ++i) {
    const int pos = scan[i];
    int level;
    if (i == 0 && prevDc != nullptr) {
      level = quant.Nearest(coef[0] - *prevDc, 0);
      *prevDc += quant.Dequantise(level, 0);
      dequant[0] = *prevDc;
    } else {
      level = quant.Quantise(coef[pos], pos, bias);
      dequant[pos] = quant.Dequantise(level, pos);
    }
    if (level != 0) {
      out.push_back({static_cast<std::uint8_t>(i - last), static_cast<std::int16_t>(level)});
      last = i;
    }
  }
  if (out.size() == start) return false;
  out.push_back({0, 0});
  return true;
}

const Codebook& BlockCodebook(int index) {
  static const auto books = [] {
    std::array<Codebook, 8> b;
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = Codebook::Build(kBlockHuffDesc[i]);
    return b;
  }();
  return books[static_cast<std::size_t>(index)];
}

const Codebook& MbCodebook(int index) {
  static const auto books = [] {
    std::array<Codebook, 8> b;
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = Codebook::Build(kMbHuffDesc[i]);
    return b;
  }();
  return books[static_cast<std::size_t>(index)];
}

void WriteBand(BitWriter& out, const BandCode& band, const BandContext& context,
               std::vector<std::uint8_t>& scratch) {
  // Band header.
  int flags = 0;
  if (context.inheritsMotion) flags |= 0x02;
  if (band.runValueMap != kDefaultRunValueMap) flags |= 0x40;
  if (band.blockBook != 7) flags |= 0x80;
  out.Put(static_cast<std::uint32_t>(flags), 8);  // band_flags
  if ((flags & 0x40) != 0) out.Put(static_cast<std::uint32_t>(band.runValueMap), 3);
  if ((flags & 0x80) != 0) out.Put(static_cast<std::uint32_t>(band.blockBook), 3);
  out.Put(0, 1);  // no checksum
  out.Put(static_cast<std::uint32_t>(band.quant), 5);  // glob_quant
  out.Align();

  const RunValueCoder& coder = Coder(band.runValueMap);
  const Codebook& book = BlockCodebook(band.blockBook);
  std::size_t mark = out.BitCount();  // where the next tile's size counts from
  for (const TileRecord& tile : band.tiles) {
    if (tile.empty) {
      out.Put(1, 1);
      continue;
    }
    scratch.clear();
    {
      BitWriter body(scratch);
      WriteMbInfo(body, band, tile, context);
      body.Align();
      const RunLevel* rl = band.levels.data() + tile.firstLevel;
      const RunLevel* end = band.levels.data() + tile.endLevel;
      while (rl != end) WriteBlock(body, rl, coder, book);
      body.Align();
    }
    // The size counts every byte from the mark (empty tiles before this one
    // included) to the end of this tile's data, its own field too.
    const std::size_t before = out.BitCount() - mark;
    std::size_t size = (before + 10 + 7) / 8 + scratch.size();
    out.Put(0, 1);  // not empty
    out.Put(1, 1);  // a size follows
    if (size < 255) {
      out.Put(static_cast<std::uint32_t>(size), 8);
    } else {
      size = (before + 34 + 7) / 8 + scratch.size();
      out.Put(255, 8);
      out.Put(static_cast<std::uint32_t>(size), 24);
    }
    out.PutBytes(scratch);
    mark = out.BitCount();
  }
  out.Align();
}

}  // namespace vfw::indeo
