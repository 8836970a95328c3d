#include "BandCoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mowave {

namespace {

constexpr unsigned kEscape = 20;   // this many leading zeros announce a raw magnitude
constexpr unsigned kRawBits = 20;  // width of a raw magnitude
constexpr unsigned kMaxK = 20;
constexpr uint32_t kReset = 64;           // statistics are halved after this many values
constexpr int32_t kQMax = (1 << 19) - 1;  // largest quantised magnitude a decoder keeps
// Coefficients whose neighbourhood activity is at most this start a run.
constexpr uint32_t kRunActivity = 3;

// Run lengths: a '1' stands for 2^kJ[index] zeros (JPEG-LS run mode), the
// index growing with every whole block and shrinking after a short run.
constexpr uint8_t kJ[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                            4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Zeros in the blocks of indices below i: the ones of a run add up at once.
constexpr auto kBlocksBelow = [] {
  std::array<uint32_t, 33> sum{};
  for (int i = 0; i < 32; ++i) sum[i + 1] = sum[i] + (1u << kJ[i]);
  return sum;
}();

// Zeros in `count` whole blocks from index idx (which stops at 31).
MW_INLINE uint32_t BlockZeros(int idx, unsigned count) {
  const unsigned top = std::min<unsigned>(idx + count, 31);
  return kBlocksBelow[top] - kBlocksBelow[idx] + ((idx + count - top) << 15);
}

MW_INLINE uint32_t Abs(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// Context of an activity: 1, 2, 3, 4-5, 6-7, ..., 14-15, then octaves
// (16-31 -> 10, 32-63 -> 11, ...) up to 15.
constexpr uint8_t kBucketOf[64] = {
    0,  1,  2,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11};

MW_INLINE int Bucket(uint32_t activity) {
  if (activity < 64) [[likely]] return kBucketOf[activity];
  return std::min(15, 37 - __builtin_clz(activity));
}

MW_INLINE int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// Smallest k with 2 * n * 2^k >= a: the parameter that suits a geometric
// source whose mean is a / n.
// Without branches: whether k is 0 follows the data and would mispredict.
// a <= n gives a length difference of at most 0, and n << 0 < a fails then.
MW_INLINE unsigned RiceK(const RiceStat& s) {
  const uint32_t a = s.a | 1, n = 2 * s.n;  // a | 1: same result, no zero for clz
  const int d = __builtin_clz(n) - __builtin_clz(a);
  const unsigned k0 = static_cast<unsigned>(std::max(d, 0));
  const unsigned k = k0 + ((n << k0) < s.a);
  return std::min(k, kMaxK);
}

MW_INLINE void Update(RiceStat& s, uint32_t m) {
  s.a += m;  // m < 2^25 even from a damaged stream: no overflow within kReset values
  if (++s.n == kReset) {
    s.a >>= 1;
    s.n >>= 1;
  }
  s.k = RiceK(s);
}

// Magnitude `m` as a Rice code of parameter k, then the sign when m != 0.
MW_INLINE void PutRice(BitWriter& bw, uint32_t m, unsigned k, uint32_t negative, uint32_t withSign) {
  const uint32_t u = m >> k;
  if (u < kEscape) [[likely]] {
    const uint32_t sign = negative & withSign;
    const uint32_t tail = ((((1u << k) | (m & ((1u << k) - 1))) << withSign) | sign);
    const unsigned len = u + 1 + k + withSign;
    if (len <= 32) [[likely]] {
      bw.Put(tail, len);
    } else {
      bw.Put(0, u);
      bw.Put(tail, len - u);
    }
  } else {
    bw.Put(1, kEscape + 1);
    bw.Put(m, kRawBits);
    if (withSign) bw.Put(negative, 1);
  }
}

// Needs kEscape + 1 + kRawBits + 1 bits buffered. False for a code that
// cannot occur. Whatever the bits, m < 21 * 2^20 < 2^25.
MW_INLINE bool GetRice(BitReader& br, unsigned k, uint32_t* m) {
  const uint64_t v = br.Peek();
  if (v == 0) return false;
  const unsigned zeros = static_cast<unsigned>(__builtin_clzll(v));
  if (zeros < kEscape) [[likely]] {
    br.Skip(zeros + 1);
    *m = (zeros << k) | br.Get(k);
    return true;
  }
  if (zeros == kEscape) {
    br.Skip(kEscape + 1);
    *m = br.Get(kRawBits);
    return true;
  }
  return false;
}

// The sign bit that follows a non-zero magnitude.
MW_INLINE uint32_t GetSign(BitReader& br, uint32_t m) {
  const uint32_t present = m != 0;
  const uint32_t negative = static_cast<uint32_t>(br.Peek() >> 63) & present;
  br.Skip(present);
  return negative;
}

MW_INLINE int32_t Signed(uint32_t m, uint32_t negative) {
  const int32_t v = static_cast<int32_t>(m);  // m < 2^25: see GetRice
  return negative ? -v : v;
}

struct Dequantiser {
  int64_t step16;
  int64_t rho16;
  int32_t operator()(int32_t q) const {
    const int64_t m = q < 0 ? -static_cast<int64_t>(q) : q;
    int64_t r = std::min<int64_t>(((m * 16 + rho16) * step16) >> 8, kCoefMax);
    r &= -static_cast<int64_t>(m != 0);
    return static_cast<int32_t>(q < 0 ? -r : r);
  }
};

// The part of a coefficient's activity that the row above gives:
// 2|N| + |NW| + |NE|. Rows carry a zero on either side.
MW_INLINE void AboveActivity(const int32_t* __restrict prev, uint32_t* __restrict act, int w) {
  for (int x = 0; x < w; ++x) act[x] = 2 * Abs(prev[x]) + Abs(prev[x - 1]) + Abs(prev[x + 1]);
}

// Bit x set where cur[x] != 0, and a stop bit at w.
MW_INLINE void NonzeroMap(const int32_t* cur, uint64_t* map, int w) {
  const int words = w / 64 + 1;
  std::fill(map, map + words, 0);
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 4 <= w; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + x));
    const uint64_t bits = static_cast<uint64_t>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero))) ^ 0xF);
    map[x >> 6] |= bits << (x & 63);
  }
#endif
  for (; x < w; ++x) map[x >> 6] |= static_cast<uint64_t>(cur[x] != 0) << (x & 63);
  map[w >> 6] |= uint64_t{1} << (w & 63);
}

// Position of the first set bit at or after x (the stop bit bounds it).
MW_INLINE int NextNonzero(const uint64_t* map, int x) {
  int word = x >> 6;
  uint64_t bits = map[word] >> (x & 63) << (x & 63);
  while (bits == 0) bits = map[++word];
  return (word << 6) + __builtin_ctzll(bits);
}

// Neighbours of the low band's predictor; the first row and column lean on
// what exists.
struct Neighbours {
  int32_t w, n, nw, ne;
};

MW_INLINE Neighbours LowNeighbours(const int32_t* prev, const int32_t* cur, int x, int width,
                                bool firstRow) {
  if (firstRow) {
    const int32_t w = x > 0 ? cur[x - 1] : 0;
    return {w, w, w, w};
  }
  const int32_t n = prev[x];
  return {x > 0 ? cur[x - 1] : n, n, x > 0 ? prev[x - 1] : n, x + 1 < width ? prev[x + 1] : n};
}

MW_INLINE int32_t MedianPredict(const Neighbours& nb) {
  const int32_t lo = std::min(nb.w, nb.n), hi = std::max(nb.w, nb.n);
  if (nb.nw >= hi) return lo;
  if (nb.nw <= lo) return hi;
  return nb.w + nb.n - nb.nw;
}

MW_INLINE uint32_t LowActivity(const Neighbours& nb) {
  return Abs(nb.w - nb.nw) + Abs(nb.n - nb.nw) + Abs(nb.ne - nb.n);
}

struct RowScratch {
  int32_t* prev;
  int32_t* cur;
  uint32_t* act;
  uint64_t* map;
};

MW_INLINE RowScratch SplitScratch(int32_t* scratch, int w) {
  std::fill(scratch, scratch + BandScratch(w), 0);
  RowScratch r;
  r.prev = scratch + 1;
  r.cur = scratch + (w + 2) + 1;
  r.act = reinterpret_cast<uint32_t*>(scratch + 2 * (w + 2));
  // The map needs 8-byte alignment: round its start up to an even int.
  size_t mapAt = 3 * static_cast<size_t>(w + 2);
  mapAt += (reinterpret_cast<uintptr_t>(scratch + mapAt) & 7) ? 1 : 0;
  r.map = reinterpret_cast<uint64_t*>(scratch + mapAt);
  return r;
}

MW_INLINE void EncodeLowRow(BitWriter& bw, PlaneContexts& ctx, const int32_t* prev, const int32_t* cur,
                  int w, bool firstRow) {
  for (int x = 0; x < w; ++x) {
    const Neighbours nb = LowNeighbours(prev, cur, x, w, firstRow);
    const int32_t e = cur[x] - MedianPredict(nb);
    const uint32_t m = Abs(e);
    RiceStat& s = ctx.lowBand[Bucket(LowActivity(nb))];
    PutRice(bw, m, s.k, e < 0, m != 0);
    Update(s, m);
  }
}

MW_INLINE void EncodeRow(BitWriter& bw, PlaneContexts& ctx, const RowScratch& r, int w) {
  const int32_t* __restrict cur = r.cur;
  uint32_t* __restrict act = r.act;
  AboveActivity(r.prev, act, w);
  for (int x = 0; x < w; ++x) act[x] += 2 * Abs(cur[x - 1]);
  NonzeroMap(cur, r.map, w);

  int x = 0;
  while (x < w) {
    if (act[x] <= kRunActivity) {
      // A run of zeros up to the next non-zero value or the end of the row.
      const int end = NextNonzero(r.map, x);
      int idx = ctx.runIndex;
      int rem = end - x;
      uint32_t ones = 0;
      unsigned count = 0;
      while (rem >= (1 << kJ[idx])) {
        ones = (ones << 1) | 1;
        if (++count == 32) {
          bw.Put(ones, 32);
          ones = count = 0;
        }
        rem -= 1 << kJ[idx];
        if (idx < 31) ++idx;
      }
      if (count > 0) bw.Put(ones, count);
      x = end;
      if (x == w) {
        if (rem > 0) bw.Put(1, 1);  // the run ends with the row
        ctx.runIndex = idx;
        return;
      }
      bw.Put(static_cast<uint32_t>(rem), kJ[idx] + 1u);  // a zero bit, then the remainder
      const int32_t q = cur[x];
      const uint32_t m = Abs(q) - 1;
      PutRice(bw, m, ctx.interrupt.k, q < 0, 1);
      Update(ctx.interrupt, m);
      ctx.runIndex = idx > 0 ? idx - 1 : 0;
      ++x;
    } else {
      const int32_t q = cur[x];
      const uint32_t m = Abs(q);
      RiceStat& s = ctx.regular[Bucket(act[x])];
      PutRice(bw, m, s.k, q < 0, m != 0);
      Update(s, m);
      ++x;
    }
  }
}

MW_INLINE bool DecodeLowRow(BitReader& br, PlaneContexts& ctx, const int32_t* prev, int32_t* cur,
                  int32_t* out, int w, bool firstRow, const Dequantiser& deq) {
  for (int x = 0; x < w; ++x) {
    br.Refill();
    const Neighbours nb = LowNeighbours(prev, cur, x, w, firstRow);
    RiceStat& s = ctx.lowBand[Bucket(LowActivity(nb))];
    uint32_t m;
    if (!GetRice(br, s.k, &m)) return false;
    const uint32_t negative = GetSign(br, m);
    Update(s, m);
    const int32_t q = std::clamp(MedianPredict(nb) + Signed(m, negative), -kQMax, kQMax);
    cur[x] = q;
    out[x] = deq(q);
  }
  return true;
}

// `cur` and `out` arrive zeroed; only non-zero coefficients are written. The
// reader and the run state live in locals while the row is decoded.
MW_INLINE bool DecodeRow(BitReader& reader, PlaneContexts& ctx, const RowScratch& r,
                         int32_t* __restrict out, int w, const Dequantiser deq) {
  int32_t* __restrict cur = r.cur;
  const uint32_t* __restrict above = r.act;
  RiceStat* __restrict regular = ctx.regular;
  AboveActivity(r.prev, r.act, w);
  BitReader br = reader;
  RiceStat interrupt = ctx.interrupt;
  int idx = ctx.runIndex;
  uint32_t west = 0;  // |cur[x - 1]|
  bool ok = true;
  int x = 0;
  while (x < w) {
    br.Refill();
    const uint32_t act = above[x] + 2 * west;
    if (act <= kRunActivity) {
      // Whole blocks of zeros while the bits are ones; a zero bit brings the
      // remainder and the value that ends the run.
      bool ended = false;
      for (;;) {
        // The leading ones, all at once while they stay inside the row.
        const uint64_t inverted = ~br.Peek();
        const unsigned ones = std::min(inverted != 0 ? static_cast<unsigned>(__builtin_clzll(inverted)) : 64u, 40u);
        const uint32_t zeros = BlockZeros(idx, ones);
        if (static_cast<uint32_t>(w - x) > zeros) [[likely]] {
          x += static_cast<int>(zeros);
          idx = std::min<int>(idx + static_cast<int>(ones), 31);
          br.Skip(ones);
          br.Refill();
          if (ones < 40) break;
          continue;
        }
        // The row ends within them: the last block, whole or cut short.
        unsigned used = 0;
        while (used < ones) {
          ++used;
          const int block = 1 << kJ[idx];
          if (w - x <= block) {
            if (w - x == block) idx = std::min(idx + 1, 31);
            x = w;
            break;
          }
          x += block;
          idx = std::min(idx + 1, 31);
        }
        br.Skip(used);
        ended = x == w;
        break;
      }
      if (ended) break;
      br.Skip(1);
      const int rem = static_cast<int>(br.Get(kJ[idx]));
      if (rem >= w - x) {  // a run must stop before the row ends
        ok = false;
        break;
      }
      x += rem;
      br.Refill();
      uint32_t m;
      if (!GetRice(br, interrupt.k, &m)) {
        ok = false;
        break;
      }
      const uint32_t negative = GetSign(br, 1);
      Update(interrupt, m);
      const int32_t q = Signed(m + 1, negative);
      cur[x] = q;
      out[x] = deq(q);
      west = Abs(q);
      ++x;
      idx = idx > 0 ? idx - 1 : 0;
    } else {
      RiceStat& s = regular[Bucket(act)];
      uint32_t m;
      if (!GetRice(br, s.k, &m)) {
        ok = false;
        break;
      }
      const uint32_t negative = GetSign(br, m);
      Update(s, m);
      const int32_t q = Signed(m, negative);
      cur[x] = q;
      out[x] = deq(q);
      west = Abs(q);
      ++x;
    }
  }
  reader = br;
  ctx.interrupt = interrupt;
  ctx.runIndex = idx;
  return ok;
}

}  // namespace

void PlaneContexts::Reset() {
  for (auto& s : regular) s = {1, 1, 0};
  for (auto& s : lowBand) s = {4, 1, 1};
  interrupt = {1, 1, 0};
  runIndex = 0;
}

Quantiser Quantiser::For(uint32_t step16, float rounding) {
  Quantiser q;
  q.inverse = static_cast<float>(kStepOne) / static_cast<float>(step16);
  q.rounding = step16 <= kStepOne ? 0.0f : rounding;
  return q;
}

MW_HOT void EncodeBand(BitWriter& bw, PlaneContexts& ctx, const Band& band, bool lowBand,
                       const Quantiser& quant, int32_t* scratch) {
  const int w = band.width, h = band.height;
  if (w <= 0 || h <= 0) return;
  RowScratch r = SplitScratch(scratch, w);
  ctx.runIndex = 0;
  const float inverse = quant.inverse, rounding = quant.rounding;
  auto quantise = [&](int y, int32_t* __restrict q) {
    const int32_t* __restrict c = band.data + y * band.stride;
    for (int x = 0; x < w; ++x) {
      const int32_t m = c[x] < 0 ? -c[x] : c[x];
      const int32_t v = static_cast<int32_t>(static_cast<float>(m) * inverse + rounding);
      q[x] = c[x] < 0 ? -v : v;
    }
  };
  for (int y = 0; y < h; ++y) {
    quantise(y, r.cur);
    if (lowBand) {
      EncodeLowRow(bw, ctx, r.prev, r.cur, w, y == 0);
    } else {
      EncodeRow(bw, ctx, r, w);
    }
    std::swap(r.prev, r.cur);
  }
}

MW_HOT bool DecodeBand(BitReader& br, PlaneContexts& ctx, const Band& band, bool lowBand,
                uint32_t step16, int32_t* scratch) {
  const int w = band.width, h = band.height;
  if (w <= 0 || h <= 0) return true;
  RowScratch r = SplitScratch(scratch, w);
  ctx.runIndex = 0;
  const Dequantiser deq{step16, step16 > kStepOne ? kRho16 : 0};
  for (int y = 0; y < h; ++y) {
    int32_t* out = band.data + y * band.stride;
    std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(w));
    std::memset(r.cur, 0, sizeof(int32_t) * static_cast<size_t>(w));
    const bool ok = lowBand ? DecodeLowRow(br, ctx, r.prev, r.cur, out, w, y == 0, deq)
                            : DecodeRow(br, ctx, r, out, w, deq);
    if (!ok || br.Overrun()) return false;
    std::swap(r.prev, r.cur);
  }
  return true;
}

}  // namespace mowave
