#include "BandCoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mowave {

namespace {

constexpr unsigned kEscape = 20;   // this many leading zeros announce a raw magnitude
constexpr unsigned kRawBits = 20;  // width of a raw magnitude
constexpr unsigned kMaxK = 20;
constexpr uint32_t kReset = 64;           // statistics are halved after this many values
constexpr int32_t kQMax = (1 << 19) - 1;  // largest quantised magnitude a decoder keeps
constexpr uint32_t kRho16 = 3;            // reconstruction offset in sixteenths of a step

// Run lengths: a '1' stands for 2^kJ[index] zeros (JPEG-LS run mode).
constexpr uint8_t kJ[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                            4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

inline uint32_t Abs(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

inline int Bucket(uint32_t activity) {
  static constexpr uint8_t kSmall[16] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
  if (activity < 16) return kSmall[activity];
  return std::min(15, 37 - __builtin_clz(activity));  // 16..31 -> 10, 32..63 -> 11, ...
}

// Smallest k with n * 2^k >= a.
inline unsigned RiceK(const RiceStat& s) {
  if (s.a <= s.n) return 0;
  int k = (32 - __builtin_clz(s.a)) - (32 - __builtin_clz(s.n));
  if ((s.n << k) < s.a) ++k;
  return std::min<unsigned>(static_cast<unsigned>(k), kMaxK);
}

inline void Update(RiceStat& s, uint32_t m) {
  s.a += std::min<uint32_t>(m, kQMax);
  if (++s.n == kReset) {
    s.a >>= 1;
    s.n >>= 1;
  }
}

inline void PutRice(BitWriter& bw, uint32_t m, unsigned k) {
  const uint32_t u = m >> k;
  if (u < kEscape) {
    const uint32_t tail = (1u << k) | (m & ((1u << k) - 1));  // the terminating one, then k bits
    if (u + 1 + k <= 32) {
      bw.Put(tail, u + 1 + k);
    } else {
      bw.Put(0, u);
      bw.Put(tail, k + 1);
    }
  } else {
    bw.Put(1, kEscape + 1);
    bw.Put(m, kRawBits);
  }
}

// Needs kEscape + 1 + kRawBits bits buffered.
inline bool GetRice(BitReader& br, unsigned k, uint32_t* m) {
  const uint64_t v = br.Peek();
  const unsigned zeros = v != 0 ? static_cast<unsigned>(__builtin_clzll(v)) : 64;
  if (zeros < kEscape) {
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

inline int32_t Signed(uint32_t m, uint32_t negative) {
  const int32_t v = static_cast<int32_t>(std::min<uint32_t>(m, kQMax));
  return negative ? -v : v;
}

struct Dequantiser {
  uint32_t step16;
  uint32_t rho16;
  int32_t operator()(int32_t q) const {
    if (q == 0) return 0;
    const int64_t m = q < 0 ? -static_cast<int64_t>(q) : q;
    const int64_t r = std::min<int64_t>(((m * 16 + rho16) * step16) >> 8, kCoefMax);
    return q < 0 ? static_cast<int32_t>(-r) : static_cast<int32_t>(r);
  }
};

// Neighbours of the low band's predictor; the first row and column lean on
// what exists.
struct Neighbours {
  int32_t w, n, nw, ne;
};

inline Neighbours LowNeighbours(const int32_t* prev, const int32_t* cur, int x, int width,
                                bool firstRow) {
  if (firstRow) {
    const int32_t w = x > 0 ? cur[x - 1] : 0;
    return {w, w, w, w};
  }
  const int32_t n = prev[x];
  return {x > 0 ? cur[x - 1] : n, n, x > 0 ? prev[x - 1] : n, x + 1 < width ? prev[x + 1] : n};
}

inline int32_t MedianPredict(const Neighbours& nb) {
  const int32_t lo = std::min(nb.w, nb.n), hi = std::max(nb.w, nb.n);
  if (nb.nw >= hi) return lo;
  if (nb.nw <= lo) return hi;
  return nb.w + nb.n - nb.nw;
}

inline uint32_t LowActivity(const Neighbours& nb) {
  return Abs(nb.w - nb.nw) + Abs(nb.n - nb.nw) + Abs(nb.ne - nb.n);
}

// Activity of a high-band coefficient: rows carry a zero on either side.
inline uint32_t Activity(const int32_t* prev, const int32_t* cur, int x) {
  return 2 * (Abs(cur[x - 1]) + Abs(prev[x])) + Abs(prev[x - 1]) + Abs(prev[x + 1]);
}

void EncodeLowRow(BitWriter& bw, PlaneContexts& ctx, const int32_t* prev, const int32_t* cur,
                  int w, bool firstRow) {
  for (int x = 0; x < w; ++x) {
    const Neighbours nb = LowNeighbours(prev, cur, x, w, firstRow);
    const int32_t e = cur[x] - MedianPredict(nb);
    const uint32_t m = Abs(e);
    RiceStat& s = ctx.lowBand[Bucket(LowActivity(nb))];
    PutRice(bw, m, RiceK(s));
    if (m != 0) bw.Put(e < 0, 1);
    Update(s, m);
  }
}

void EncodeRow(BitWriter& bw, PlaneContexts& ctx, const int32_t* prev, const int32_t* cur, int w) {
  int x = 0;
  while (x < w) {
    const uint32_t act = Activity(prev, cur, x);
    if (act == 0) {
      int r = 0;
      while (x + r < w && cur[x + r] == 0) ++r;
      int idx = ctx.runIndex;
      int rem = r;
      while (rem >= (1 << kJ[idx])) {
        bw.Put(1, 1);
        rem -= 1 << kJ[idx];
        if (idx < 31) ++idx;
      }
      x += r;
      if (x == w) {
        if (rem > 0) bw.Put(1, 1);  // the run ends with the row
        ctx.runIndex = idx;
        return;
      }
      bw.Put(static_cast<uint32_t>(rem), kJ[idx] + 1u);  // a zero bit, then the remainder
      const int32_t q = cur[x];
      const uint32_t m = Abs(q) - 1;
      PutRice(bw, m, RiceK(ctx.interrupt));
      bw.Put(q < 0, 1);
      Update(ctx.interrupt, m);
      ctx.runIndex = idx > 0 ? idx - 1 : 0;
      ++x;
    } else {
      const int32_t q = cur[x];
      const uint32_t m = Abs(q);
      RiceStat& s = ctx.regular[Bucket(act)];
      PutRice(bw, m, RiceK(s));
      if (m != 0) bw.Put(q < 0, 1);
      Update(s, m);
      ++x;
    }
  }
}

bool DecodeLowRow(BitReader& br, PlaneContexts& ctx, const int32_t* prev, int32_t* cur,
                  int32_t* out, int w, bool firstRow, const Dequantiser& deq) {
  for (int x = 0; x < w; ++x) {
    br.Refill();
    const Neighbours nb = LowNeighbours(prev, cur, x, w, firstRow);
    RiceStat& s = ctx.lowBand[Bucket(LowActivity(nb))];
    uint32_t m;
    if (!GetRice(br, RiceK(s), &m)) return false;
    const uint32_t negative = m != 0 ? br.Get(1) : 0;
    Update(s, m);
    const int32_t q = std::clamp(MedianPredict(nb) + Signed(m, negative), -kQMax, kQMax);
    cur[x] = q;
    out[x] = deq(q);
  }
  return true;
}

bool DecodeRow(BitReader& br, PlaneContexts& ctx, const int32_t* prev, int32_t* cur, int32_t* out,
               int w, const Dequantiser& deq) {
  int x = 0;
  while (x < w) {
    br.Refill();
    const uint32_t act = Activity(prev, cur, x);
    if (act == 0) {
      int idx = ctx.runIndex;
      for (;;) {
        if (br.Buffered() < 16) br.Refill();
        if (br.Get(1)) {
          const int block = 1 << kJ[idx];
          const int count = std::min(block, w - x);
          std::memset(cur + x, 0, sizeof(int32_t) * count);
          std::memset(out + x, 0, sizeof(int32_t) * count);
          x += count;
          if (count == block && idx < 31) ++idx;
          if (x == w) break;
        } else {
          const int rem = static_cast<int>(br.Get(kJ[idx]));
          if (rem >= w - x) return false;  // a run must stop before the row ends
          std::memset(cur + x, 0, sizeof(int32_t) * rem);
          std::memset(out + x, 0, sizeof(int32_t) * rem);
          x += rem;
          br.Refill();
          uint32_t m;
          if (!GetRice(br, RiceK(ctx.interrupt), &m)) return false;
          const uint32_t negative = br.Get(1);
          Update(ctx.interrupt, m);
          cur[x] = Signed(m + 1, negative);
          out[x] = deq(cur[x]);
          ++x;
          idx = idx > 0 ? idx - 1 : 0;
          break;
        }
      }
      ctx.runIndex = idx;
    } else {
      RiceStat& s = ctx.regular[Bucket(act)];
      uint32_t m;
      if (!GetRice(br, RiceK(s), &m)) return false;
      const uint32_t negative = m != 0 ? br.Get(1) : 0;
      Update(s, m);
      cur[x] = Signed(m, negative);
      out[x] = deq(cur[x]);
      ++x;
    }
  }
  return true;
}

}  // namespace

void PlaneContexts::Reset() {
  for (auto& s : regular) s = {1, 1};
  for (auto& s : lowBand) s = {4, 1};
  interrupt = {1, 1};
  runIndex = 0;
}

Quantiser Quantiser::For(uint32_t step16, float rounding) {
  Quantiser q;
  q.inverse = static_cast<float>(kStepOne) / static_cast<float>(step16);
  q.rounding = step16 <= kStepOne ? 0.0f : rounding;
  return q;
}

void EncodeBand(BitWriter& bw, PlaneContexts& ctx, const Band& band, bool lowBand,
                const Quantiser& quant, int32_t* scratch) {
  const int w = band.width, h = band.height;
  if (w <= 0 || h <= 0) return;
  std::fill(scratch, scratch + BandScratch(w), 0);
  int32_t* prev = scratch + 1;
  int32_t* cur = scratch + (w + 2) + 1;
  ctx.runIndex = 0;
  for (int y = 0; y < h; ++y) {
    const int32_t* __restrict c = band.data + y * band.stride;
    int32_t* __restrict q = cur;
    for (int x = 0; x < w; ++x) q[x] = quant(c[x]);
    if (lowBand) {
      EncodeLowRow(bw, ctx, prev, cur, w, y == 0);
    } else {
      EncodeRow(bw, ctx, prev, cur, w);
    }
    std::swap(prev, cur);
  }
}

bool DecodeBand(BitReader& br, PlaneContexts& ctx, const Band& band, bool lowBand,
                uint32_t step16, int32_t* scratch) {
  const int w = band.width, h = band.height;
  if (w <= 0 || h <= 0) return true;
  std::fill(scratch, scratch + BandScratch(w), 0);
  int32_t* prev = scratch + 1;
  int32_t* cur = scratch + (w + 2) + 1;
  ctx.runIndex = 0;
  const Dequantiser deq{step16, step16 > kStepOne ? kRho16 : 0};
  for (int y = 0; y < h; ++y) {
    int32_t* out = band.data + y * band.stride;
    const bool ok = lowBand ? DecodeLowRow(br, ctx, prev, cur, out, w, y == 0, deq)
                            : DecodeRow(br, ctx, prev, cur, out, w, deq);
    if (!ok || br.Overrun()) return false;
    std::swap(prev, cur);
  }
  return true;
}

}  // namespace mowave
