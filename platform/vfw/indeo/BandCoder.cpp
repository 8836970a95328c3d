#include "platform/vfw/indeo/BandCoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vfw::indeo {
namespace {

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
    // Level 1 is nearer than 0 from half its reconstruction on.
    zeroBelow_[pos] = (Dequantise(1, pos) + 1) / 2;
  }
}

namespace {

// 2-D basis energies of the inverse transforms, in 1/16: a coefficient
// error e costs about weight * e^2 / 16 in squared sample error.
int BasisWeight16(int size, int pos) {
  static constexpr double kNorm8[8] = {8.0, 7.9375, 7.25, 7.55078125, 8.0, 8.0, 7.25, 7.25};
  static constexpr double kNorm4[4] = {4.0, 3.625, 4.0, 3.625};
  const double* norm = size == 8 ? kNorm8 : kNorm4;
  const double e = norm[pos / size] * norm[pos % size] / 4;  // the final halving squared
  return static_cast<int>(e * 16 + 0.5);
}

struct BitTable {
  std::uint8_t bits[64][255];
  int eob;
};

const BitTable& DefaultBits() {
  static const BitTable table = [] {
    BitTable t{};
    const RunValueCoder& coder = Coder(kDefaultRunValueMap);
    const Codebook& book = BlockCodebook(7);
    for (int run = 1; run <= 64; ++run) {
      for (int level = -127; level <= 127; ++level) {
        int bits = 0;
        if (level != 0) {
          const int symbol = coder.Symbol(run, level);
          if (symbol >= 0) {
            bits = book.length[symbol];
          } else {
            const int v = SignedSymbol(level);
            bits = book.length[coder.Esc()] + book.length[run - 1] + book.length[v & 63] + book.length[v >> 6];
          }
        }
        t.bits[run - 1][level + 127] = static_cast<std::uint8_t>(bits);
      }
    }
    t.eob = book.length[coder.Eob()];
    return t;
  }();
  return table;
}

}  // namespace

int SymbolBits(int run, int level) {
  const BitTable& t = DefaultBits();
  if (level >= -127 && level <= 127) return t.bits[run - 1][level + 127];
  const Codebook& book = BlockCodebook(7);
  const int v = SignedSymbol(std::clamp(level, -kMaxLevel, kMaxLevel));
  return book.length[Coder(kDefaultRunValueMap).Esc()] + book.length[run - 1] + book.length[v & 63] +
         book.length[v >> 6];
}

void RdQuantiser::Set(const QuantMatrix* quant, int size, int lambda) {
  quant_ = quant;
  scan_ = size == 8 ? kZigzag8x8 : kScan4x4;
  count_ = size * size;
  lambda16_ = std::max(lambda, 1);
  // No level pays for less than the cheapest symbol.
  const BitTable& bits = DefaultBits();
  int cheapest = 255;
  for (int run = 1; run <= 64; ++run) {
    cheapest = std::min({cheapest, int{bits.bits[run - 1][127 + 1]}, int{bits.bits[run - 1][127 - 1]}});
  }
  for (int i = 0; i < count_; ++i) {
    const int pos = scan_[i];
    pos_[i] = static_cast<std::uint8_t>(pos);
    weight16_[i] = BasisWeight16(size, pos);
    scanOf_[pos] = static_cast<std::uint8_t>(i);
    // The largest magnitude that stays 0: nearest to 0, or nearest to 1
    // but not worth the cheapest symbol.
    const std::int64_t d1 = quant->Dequantise(1, pos);
    int m = quant->ZeroBelow(pos);
    while (m < 4096 && quant->Nearest(m, pos) == 1 &&
           weight16_[i] * (std::int64_t{m} * m - (m - d1) * (m - d1)) <= lambda16_ * cheapest) {
      ++m;
    }
    zeroUpTo_[pos] = m - 1;
  }
}

namespace {

// Raster positions whose magnitude exceeds `limit`, as bits.
std::uint64_t Above(const std::int32_t* coef, const std::int32_t* limit, int count, Kernels kernels) {
  std::uint64_t mask = 0;
  int p = 0;
#if defined(__SSE2__)
  if (kernels == Kernels::Best) {
    for (; p + 4 <= count; p += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + p));
      const __m128i sign = _mm_srai_epi32(c, 31);
      const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(c, sign), sign);
      const __m128i bound = _mm_load_si128(reinterpret_cast<const __m128i*>(limit + p));
      const __m128i above = _mm_cmpgt_epi32(magnitude, bound);
      mask |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(above))) << p;
    }
  }
#endif
  for (; p < count; ++p) {
    if (std::abs(coef[p]) > limit[p]) mask |= std::uint64_t{1} << p;
  }
  return mask;
}

}  // namespace

RdQuantiser::Result RdQuantiser::Quantise(const std::int32_t* coef, std::int32_t* prevDc,
                                          std::vector<RunLevel>& out, std::int32_t* dequant,
                                          Kernels kernels) const {
  const QuantMatrix& q = *quant_;
  const BitTable& bits = DefaultBits();
  // The coefficients not nearest to 0 are the candidates, in scan order.
  std::uint64_t raster = Above(coef, zeroUpTo_, count_, kernels);
  const int dcDelta = prevDc != nullptr ? coef[0] - *prevDc : coef[0];
  if (prevDc != nullptr) {
    // The DC is coded as a difference from the running DC.
    raster = (raster & ~std::uint64_t{1}) | (std::abs(dcDelta) > zeroUpTo_[0] ? 1u : 0u);
  }
  std::uint64_t candidates = 0;
  for (std::uint64_t r = raster; r != 0; r &= r - 1) {
    candidates |= std::uint64_t{1} << scanOf_[__builtin_ctzll(r)];
  }

  RunLevel levels[64];
  int n = 0;
  int last = -1;
  // What the levels chosen gain over leaving their coefficients out.
  std::int64_t gain = 0;
  int levelBits = 0;
  for (std::uint64_t c = candidates; c != 0; c &= c - 1) {
    const int i = __builtin_ctzll(c);
    const int pos = pos_[i];
    const int value = i == 0 ? dcDelta : coef[pos];
    const int magnitude = value < 0 ? -value : value;
    const std::int64_t w = weight16_[i];
    const std::int64_t zeroCost = w * magnitude * magnitude;
    const int nearest = q.NearestNonZero(magnitude, pos);
    const int run = i - last;
    int level = 0, levelBitsHere = 0;
    std::int64_t best = zeroCost;
    for (int l = nearest; l >= std::max(nearest - 1, 1); --l) {
      const std::int64_t err = magnitude - q.Dequantise(l, pos);
      const int signedLevel = value < 0 ? -l : l;
      const int b = signedLevel >= -127 && signedLevel <= 127 ? bits.bits[run - 1][signedLevel + 127]
                                                             : SymbolBits(run, signedLevel);
      const std::int64_t cost = w * err * err + lambda16_ * b;
      if (cost < best) {
        best = cost;
        level = l;
        levelBitsHere = b;
      }
    }
    if (level != 0) {
      gain += zeroCost - best;
      levelBits += levelBitsHere;
      levels[n++] = {static_cast<std::uint8_t>(run), static_cast<std::int16_t>(value < 0 ? -level : level)};
      last = i;
    }
  }
  const bool coded = n > 0 && gain > lambda16_ * bits.eob;
  if (!coded) return {false, 0};  // the running DC stays
  // What the decoder will transform.
  std::fill(dequant, dequant + count_, 0);
  for (int k = 0, i = -1; k < n; ++k) {
    i += levels[k].run;
    const int pos = pos_[i];
    dequant[pos] = q.Dequantise(levels[k].level, pos);
  }
  out.insert(out.end(), levels, levels + n);
  out.push_back({0, 0});
  if (prevDc != nullptr) {
    // The running DC takes the coded difference; the block is built on it.
    *prevDc += dequant[0];
    dequant[0] = *prevDc;
  }
  return {true, levelBits + bits.eob};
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

namespace {

constexpr int kMaxCustomRows = 15;
constexpr std::uint32_t kCustomWorthSymbols = 1000;
constexpr int kMaxCodeLength = 13;

// The descriptor whose codes, given out in symbol order, cost the fewest
// bits for `counts` (symbols 0..n-1 all get a code). Rows 0..r-1: row i
// gives 2^x codes of i + x + 1 bits (the last row i + x).
bool BestCustom(const SymbolCounts& counts, int n, HuffDesc* desc, std::int64_t* bits) {
  std::int64_t prefix[257] = {};
  for (int s = 0; s < 256; ++s) prefix[s + 1] = prefix[s] + counts[static_cast<std::size_t>(s)];
  auto sum = [&](int from, int to) { return prefix[std::min(to, 256)] - prefix[std::min(from, 256)]; };
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  // cost[i][p]: symbols [0, p) coded by rows 0..i-1, none of them the last.
  static thread_local std::int64_t cost[kMaxCustomRows + 1][257];
  static thread_local std::int8_t choice[kMaxCustomRows + 1][257];
  for (auto& row : cost) std::fill(row, row + n + 1, kNone);
  cost[0][0] = 0;
  std::int64_t best = kNone;
  int bestRows = 0, bestLastX = 0, bestFrom = 0;
  for (int i = 0; i < kMaxCustomRows; ++i) {
    for (int p = 0; p < n; ++p) {
      if (cost[i][p] == kNone) continue;
      // Row i as the last: 2^x codes of i + x bits cover [p, n).
      for (int x = 0; i + x <= kMaxCodeLength; ++x) {
        if (p + (1 << x) >= n) {
          const int length = std::max(i + x, 1);
          const std::int64_t c = cost[i][p] + sum(p, n) * length + 4 * (i + 1);
          if (c < best) {
            best = c;
            bestRows = i + 1;
            bestLastX = x;
            bestFrom = p;
          }
          break;
        }
      }
      // Row i not the last: 2^x codes of i + x + 1 bits.
      if (i + 1 < kMaxCustomRows) {
        for (int x = 0; i + x + 1 <= kMaxCodeLength; ++x) {
          const int q = std::min(p + (1 << x), n);
          const std::int64_t c = cost[i][p] + sum(p, q) * (i + x + 1);
          if (c < cost[i + 1][q]) {
            cost[i + 1][q] = c;
            choice[i + 1][q] = static_cast<std::int8_t>(x);
          }
          if (q == n) break;
        }
      }
    }
  }
  if (best == kNone) return false;
  desc->rows = bestRows;
  std::fill(std::begin(desc->xbits), std::end(desc->xbits), 0);
  desc->xbits[bestRows - 1] = static_cast<std::uint8_t>(bestLastX);
  // Walk back: row i ends where row i + 1 starts.
  int p = bestFrom;
  for (int i = bestRows - 1; i > 0; --i) {
    const int x = choice[i][p];
    desc->xbits[i - 1] = static_cast<std::uint8_t>(x);
    // The row covered [p - 2^x, p) unless it was clipped at n, which only
    // the row that reaches n can be; that row is the last one.
    p -= 1 << x;
  }
  *bits = best + 3 + 4;  // the table number and the row count
  return true;
}

}  // namespace

int BookHeaderBits(int book, const HuffDesc& custom) {
  if (book == 7) return 0;
  return book == kCustomBook ? 3 + 4 + 4 * custom.rows : 3;
}

void WriteBookChoice(BitWriter& out, int book, const HuffDesc& custom) {
  if (book == kCustomBook) {
    out.Put(7, 3);
    out.Put(static_cast<std::uint32_t>(custom.rows), 4);
    for (int i = 0; i < custom.rows; ++i) out.Put(custom.xbits[i], 4);
  } else {
    out.Put(static_cast<std::uint32_t>(book), 3);
  }
}

int ChooseBook(const SymbolCounts& counts, BookKind kind, bool tryCustom, HuffDesc* custom, std::int64_t* bits) {
  // The symbols that occur, with their counts.
  std::uint8_t symbols[256];
  std::uint32_t symbolCounts[256];
  int used = 0, distinct = 0;
  std::uint32_t total = 0;
  for (int s = 0; s < 256; ++s) {
    const std::uint32_t c = counts[static_cast<std::size_t>(s)];
    if (c == 0) continue;
    symbols[distinct] = static_cast<std::uint8_t>(s);
    symbolCounts[distinct++] = c;
    used = s + 1;
    total += c;
  }
  int best = -1;
  std::int64_t bestBits = 0;
  for (int b = 0; b < 8; ++b) {
    const Codebook& book = kind == BookKind::Block ? BlockCodebook(b) : MbCodebook(b);
    if (used > book.count) continue;
    std::int64_t n = 0;
    for (int i = 0; i < distinct; ++i) n += std::int64_t{symbolCounts[i]} * book.length[symbols[i]];
    n += b == 7 ? 0 : 3;
    if (best < 0 || n < bestBits) {
      best = b;
      bestBits = n;
    }
  }
  // A codebook of its own costs its descriptor and a search: worth it for
  // many symbols only (intra frames, busy inter frames).
  tryCustom = tryCustom && total >= kCustomWorthSymbols;
  std::int64_t customBits = 0;
  if (tryCustom && used > 0 && BestCustom(counts, used, custom, &customBits) &&
      (best < 0 || customBits < bestBits)) {
    best = kCustomBook;
    bestBits = customBits;
  }
  *bits = bestBits;
  return best;
}

void ChooseBlockTables(BandCode& band) {
  // Counts of (run, level) pairs, and of what no map holds.
  static thread_local std::uint32_t pairs[64][255];
  static thread_local std::vector<std::pair<int, int>> touched;
  touched.clear();
  SymbolCounts escapes{};  // run - 1, low and high parts of large levels
  std::uint32_t bigLevels = 0, blocks = 0;
  for (const RunLevel& rl : band.levels) {
    if (rl.run == 0) {
      ++blocks;
    } else if (rl.level >= -127 && rl.level <= 127) {
      std::uint32_t& c = pairs[rl.run - 1][rl.level + 127];
      if (c++ == 0) touched.emplace_back(rl.run - 1, rl.level + 127);
    } else {
      const int v = SignedSymbol(rl.level);
      ++escapes[static_cast<std::size_t>(rl.run - 1)];
      ++escapes[static_cast<std::size_t>(v & 63)];
      ++escapes[static_cast<std::size_t>(v >> 6)];
      ++bigLevels;
    }
  }
  if (blocks == 0) {
    for (const auto& [r, l] : touched) pairs[r][l] = 0;
    return;  // nothing coded: the defaults cost no header bits
  }
  // Every map with its best predefined codebook; then a codebook of our
  // own for the best map.
  SymbolCounts counts[kRunValueMaps];
  std::int64_t mapBits[kRunValueMaps];
  int mapBook[kRunValueMaps];
  for (int m = 0; m < kRunValueMaps; ++m) {
    const RunValueCoder& coder = Coder(m);
    SymbolCounts& n = counts[m];
    n = escapes;
    n[static_cast<std::size_t>(coder.Esc())] += bigLevels;
    n[static_cast<std::size_t>(coder.Eob())] += blocks;
    for (const auto& [r, l] : touched) {
      const std::uint32_t c = pairs[r][l];
      const int symbol = coder.Symbol(r + 1, l - 127);
      if (symbol >= 0) {
        n[static_cast<std::size_t>(symbol)] += c;
      } else {
        const int v = SignedSymbol(l - 127);
        n[static_cast<std::size_t>(coder.Esc())] += c;
        n[static_cast<std::size_t>(r)] += c;
        n[static_cast<std::size_t>(v & 63)] += c;
        n[static_cast<std::size_t>(v >> 6)] += c;
      }
    }
    HuffDesc unused{};
    mapBook[m] = ChooseBook(n, BookKind::Block, false, &unused, &mapBits[m]);
    if (mapBook[m] < 0) mapBits[m] = std::numeric_limits<std::int64_t>::max();
    else if (m != kDefaultRunValueMap) mapBits[m] += 3;
  }
  for (const auto& [r, l] : touched) pairs[r][l] = 0;
  int order[kRunValueMaps];
  for (int m = 0; m < kRunValueMaps; ++m) order[m] = m;
  std::stable_sort(order, order + kRunValueMaps, [&](int a, int b) { return mapBits[a] < mapBits[b]; });
  std::int64_t bestBits = mapBits[order[0]];
  band.runValueMap = order[0];
  band.blockBook = mapBook[order[0]];
  for (int k = 0; k < 1; ++k) {
    const int m = order[k];
    HuffDesc custom{};
    std::int64_t bits = 0;
    const int book = ChooseBook(counts[m], BookKind::Block, true, &custom, &bits);
    if (book == kCustomBook) bits += m != kDefaultRunValueMap ? 3 : 0;
    if (book == kCustomBook && bits < bestBits) {
      bestBits = bits;
      band.runValueMap = m;
      band.blockBook = book;
      band.customBook = custom;
    }
  }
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
  if ((flags & 0x80) != 0) WriteBookChoice(out, band.blockBook, band.customBook);
  out.Put(0, 1);  // no checksum
  out.Put(static_cast<std::uint32_t>(band.quant), 5);  // glob_quant
  out.Align();

  const RunValueCoder& coder = Coder(band.runValueMap);
  const Codebook custom = band.blockBook == kCustomBook ? Codebook::Build(band.customBook) : Codebook{};
  const Codebook& book = band.blockBook == kCustomBook ? custom : BlockCodebook(band.blockBook);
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
