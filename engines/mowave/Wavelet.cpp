/*
 * Runs the integer 5/3 lifting wavelet over a plane, records where its subbands land, and weighs
 * them by synthesis energy. ForwardTransform takes odd levels from a to b and even levels from b
 * to a. Each level writes its four bands into the region the previous low band held, so each
 * buffer keeps the bands of alternate levels; PlaneBands points into that layout. InverseTransform
 * undoes the levels coarsest first in the opposite direction, leaving the samples in a. Each level
 * transforms the rows first, then lifts the columns over a rolling window of transformed rows held
 * in scratch.
 */
#include "Wavelet.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace mowave {

namespace {

// One row into [low | high]: high[i] = x[2i+1] - (x[2i] + x[2i+2]) / 2,
// low[i] = x[2i] + (high[i-1] + high[i] + 2) / 4, mirrored at both ends.
// `even` holds n / 2 + 1 ints of scratch: the samples are split first so
// that the lifting runs over contiguous ints.
MW_INLINE void ForwardRow(const int32_t* __restrict in, int32_t* __restrict out, int n,
                          int32_t* __restrict even) {
  if (n == 1) {
    out[0] = in[0];
    return;
  }
  // Even samples become the nl = ceil(n/2) lows and odd samples the nh highs. Example: 10, 20, 30,
  // 40 give highs 0 and 10 and lows 10 and 30 + (12 >> 2) = 33, so out is 10, 33, 0, 10.
  const int nh = n / 2, nl = n - nh;
  int32_t* __restrict lo = out;
  int32_t* __restrict hi = out + nl;
  for (int i = 0; i < nh; ++i) {
    even[i] = in[2 * i];
    hi[i] = in[2 * i + 1];
  }
  even[nh] = (nl > nh) ? in[2 * nh] : in[2 * nh - 2];  // x[n] mirrors to x[n-2]
  for (int i = 0; i < nh; ++i) hi[i] -= (even[i] + even[i + 1]) >> 1;
  lo[0] = even[0] + ((2 * hi[0] + 2) >> 2);
  for (int i = 1; i < nh; ++i) lo[i] = even[i] + ((hi[i - 1] + hi[i] + 2) >> 2);
  if (nl > nh) lo[nh] = even[nh] + ((2 * hi[nh - 1] + 2) >> 2);
}

// The inverse; `even` as for ForwardRow.
MW_INLINE void InverseRow(const int32_t* __restrict in, int32_t* __restrict out, int n,
                          int32_t* __restrict even) {
  if (n == 1) {
    out[0] = in[0];
    return;
  }
  const int nh = n / 2, nl = n - nh;
  const int32_t* __restrict lo = in;
  const int32_t* __restrict hi = in + nl;
  // The low updates are undone first, so the even samples are back before the odd ones are
  // predicted from them. For example, 10, 33, 0, 10 gives evens 10 and 30, then odds 20 and 40.
  even[0] = lo[0] - ((2 * hi[0] + 2) >> 2);
  for (int i = 1; i < nh; ++i) even[i] = lo[i] - ((hi[i - 1] + hi[i] + 2) >> 2);
  even[nh] = (nl > nh) ? lo[nh] - ((2 * hi[nh - 1] + 2) >> 2) : even[nh - 1];  // mirror
  for (int i = 0; i < nh; ++i) {
    out[2 * i] = even[i];
    out[2 * i + 1] = hi[i] + ((even[i] + even[i + 1]) >> 1);
  }
  if (nl > nh) out[2 * nh] = even[nh];
}

MW_INLINE void ClampRow(int32_t* __restrict row, int n) {
  for (int i = 0; i < n; ++i) row[i] = std::clamp(row[i], -kCoefMax, kCoefMax);
}

// One level: the w x h low band at `in` into four bands at `out`.
MW_HOT void ForwardLevel(const int32_t* in, int32_t* out, size_t stride, int w, int h, int32_t* scratch) {
  if (h == 1) {
    ForwardRow(in, out, w, scratch);
    return;
  }
  const int nh = h / 2, nl = h - nh;
  int32_t* r0 = scratch;
  int32_t* r1 = scratch + w;
  int32_t* r2 = scratch + 2 * w;
  int32_t* even = scratch + 3 * w;
  ForwardRow(in, r0, w, even);
  // r0, r1 and r2 hold transformed rows 2i, 2i+1 and 2i+2, and a missing bottom row mirrors to row
  // 2i. The previous high row is read back from out, and the first low row uses its own high row
  // twice. The swap carries row 2i+2 into the next pair.
  for (int i = 0; i < nh; ++i) {
    ForwardRow(in + (2 * i + 1) * stride, r1, w, even);
    const int32_t* right = r0;
    if (2 * i + 2 < h) {
      ForwardRow(in + (2 * i + 2) * stride, r2, w, even);
      right = r2;
    }
    int32_t* __restrict hiRow = out + (nl + i) * stride;
    int32_t* __restrict loRow = out + i * stride;
    const int32_t* __restrict a = r0;
    const int32_t* __restrict b = r1;
    const int32_t* __restrict c = right;
    for (int x = 0; x < w; ++x) hiRow[x] = b[x] - ((a[x] + c[x]) >> 1);
    const int32_t* __restrict hPrev = i > 0 ? out + (nl + i - 1) * stride : hiRow;
    for (int x = 0; x < w; ++x) loRow[x] = a[x] + ((hPrev[x] + hiRow[x] + 2) >> 2);
    std::swap(r0, r2);
  }
  if (nl > nh) {
    const int32_t* __restrict hLast = out + (nl + nh - 1) * stride;
    int32_t* __restrict loRow = out + nh * stride;
    const int32_t* __restrict a = r0;
    for (int x = 0; x < w; ++x) loRow[x] = a[x] + ((2 * hLast[x] + 2) >> 2);
  }
}

// The same buffer and scratch rules apply as for ForwardLevel. Columns are undone first, on data
// that is still row-transformed, and then each rebuilt row goes through InverseRow, reversing the
// forward order.
MW_HOT void InverseLevel(const int32_t* in, int32_t* out, size_t stride, int w, int h, int32_t* scratch,
                  bool clamp) {
  if (h == 1) {
    InverseRow(in, out, w, scratch);
    if (clamp) ClampRow(out, w);
    return;
  }
  const int nh = h / 2, nl = h - nh;
  int32_t* e0 = scratch;
  int32_t* e1 = scratch + w;
  int32_t* odd = scratch + 2 * w;
  int32_t* even = scratch + 3 * w;
  auto lo = [&](int i) { return in + i * stride; };
  auto hi = [&](int i) { return in + (nl + i) * stride; };
  {
    const int32_t* __restrict l = lo(0);
    const int32_t* __restrict hh = hi(0);
    for (int x = 0; x < w; ++x) e0[x] = l[x] - ((2 * hh[x] + 2) >> 2);
  }
  // e0 is even row i with its vertical update undone, and e1 becomes even row i+1, mirroring the
  // high row below it at the bottom. Odd row i is then predicted from e0 and the next even row.
  for (int i = 0; i < nh; ++i) {
    const int32_t* next = e0;
    if (2 * i + 2 < h) {
      const int32_t* __restrict l = lo(i + 1);
      const int32_t* __restrict ha = hi(i);
      const int32_t* __restrict hb = (i + 1 < nh) ? hi(i + 1) : hi(i);
      int32_t* __restrict e = e1;
      for (int x = 0; x < w; ++x) e[x] = l[x] - ((ha[x] + hb[x] + 2) >> 2);
      next = e1;
    }
    {
      const int32_t* __restrict hh = hi(i);
      const int32_t* __restrict a = e0;
      const int32_t* __restrict b = next;
      int32_t* __restrict o = odd;
      for (int x = 0; x < w; ++x) o[x] = hh[x] + ((a[x] + b[x]) >> 1);
    }
    int32_t* evenOut = out + 2 * i * stride;
    int32_t* oddOut = out + (2 * i + 1) * stride;
    InverseRow(e0, evenOut, w, even);
    InverseRow(odd, oddOut, w, even);
    if (clamp) {
      ClampRow(evenOut, w);
      ClampRow(oddOut, w);
    }
    std::swap(e0, e1);
  }
  if (nl > nh) {
    int32_t* last = out + (h - 1) * stride;
    InverseRow(e0, last, w, even);
    if (clamp) ClampRow(last, w);
  }
}

int Halve(int n) { return (n + 1) / 2; }

// Linear (unrounded) 5/3 synthesis of one level, mirrored at the ends.
std::vector<double> Synthesise(const std::vector<double>& lo, const std::vector<double>& hi) {
  const int nl = static_cast<int>(lo.size()), nh = static_cast<int>(hi.size());
  const int n = nl + nh;
  std::vector<double> x(n);
  auto h = [&](int i) { return hi[std::clamp(i, 0, nh - 1)]; };
  for (int i = 0; i < nl; ++i) x[2 * i] = lo[i] - (h(i - 1) + h(i)) / 4;
  for (int i = 0; i < nh; ++i) {
    const double right = (2 * i + 2 < n) ? x[2 * i + 2] : x[2 * i];
    x[2 * i + 1] = hi[i] + (x[2 * i] + right) / 2;
  }
  return x;
}

// Energy of a unit coefficient in the low (high = false) or high band of
// `level` after synthesis down to the samples, in one dimension.
double Energy1D(int level, bool high) {
  // At the levels used, the band is at least 64 wide, with the unit in its middle. One synthesis
  // brings the band up a level, and zero high bands then carry it down to samples.
  const int n = 4096;
  const int size = n >> level;
  std::vector<double> lo(size, 0.0), hi(size, 0.0);
  (high ? hi : lo)[size / 2] = 1.0;
  std::vector<double> x = Synthesise(lo, hi);
  for (int k = level - 1; k >= 1; --k) x = Synthesise(x, std::vector<double>(x.size(), 0.0));
  double e = 0;
  for (double v : x) e += v * v;
  return e;
}

}  // namespace

// bands must have room for 1 + 3 × levels entries: the coarsest LL, then HL, LH and HH per level
// from coarsest to finest. In the buffer level k wrote, HL starts at column w[k] and LH at row
// h[k]. Example: 640 × 480 with 5 levels has a 20 × 15 LL in b and level 1's 320 × 240 HL at
// column 320 of b.
int PlaneBands(const PlaneInfo& p, int32_t* a, int32_t* b, Band* bands) {
  const size_t stride = static_cast<size_t>(p.width);
  int w[kMaxLevels + 1], h[kMaxLevels + 1];
  w[0] = p.width;
  h[0] = p.height;
  for (int k = 1; k <= p.levels; ++k) {
    w[k] = Halve(w[k - 1]);
    h[k] = Halve(h[k - 1]);
  }
  auto out = [&](int k) { return (k % 2 == 1) ? b : a; };  // where level k writes
  int n = 0;
  const int L = p.levels;
  bands[n++] = Band{L == 0 ? a : out(L), stride, w[L], h[L], L, kLL};
  for (int k = L; k >= 1; --k) {
    int32_t* base = out(k);
    bands[n++] = Band{base + w[k], stride, w[k - 1] - w[k], h[k], k, kHL};
    bands[n++] = Band{base + h[k] * stride, stride, w[k], h[k - 1] - h[k], k, kLH};
    bands[n++] = Band{base + h[k] * stride + w[k], stride, w[k - 1] - w[k], h[k - 1] - h[k], k, kHH};
  }
  return n;
}

void ForwardTransform(const PlaneInfo& p, int32_t* a, int32_t* b, int32_t* scratch) {
  const size_t stride = static_cast<size_t>(p.width);
  int w = p.width, h = p.height;
  for (int k = 1; k <= p.levels; ++k) {
    const int32_t* in = (k % 2 == 1) ? a : b;
    int32_t* out = (k % 2 == 1) ? b : a;
    ForwardLevel(in, out, stride, w, h, scratch);
    w = Halve(w);
    h = Halve(h);
  }
}

void InverseTransform(const PlaneInfo& p, int32_t* a, int32_t* b, int32_t* scratch) {
  const size_t stride = static_cast<size_t>(p.width);
  int w[kMaxLevels + 1], h[kMaxLevels + 1];
  w[0] = p.width;
  h[0] = p.height;
  for (int k = 1; k <= p.levels; ++k) {
    w[k] = Halve(w[k - 1]);
    h[k] = Halve(h[k - 1]);
  }
  // Level k writes the w[k-1] × h[k-1] region of the other buffer, exactly where level k-1's low
  // band lies, so each rebuilt low band is already in place for the next step.
  for (int k = p.levels; k >= 1; --k) {
    const int32_t* in = (k % 2 == 1) ? b : a;
    int32_t* out = (k % 2 == 1) ? a : b;
    // Levels above the first rebuild a low band for the next level: keep it in range.
    InverseLevel(in, out, stride, w[k - 1], h[k - 1], scratch, k > 1);
  }
}

// A band's 2-D weight is the product of the 1-D energies along its two directions. The static
// lambda fills the tables for levels 1 to kMaxLevels once.
double SynthesisEnergy(int level, int orientation) {
  if (level == 0) return 1.0;
  static double lowE[kMaxLevels + 1], highE[kMaxLevels + 1];
  static bool ready = [] {
    for (int k = 1; k <= kMaxLevels; ++k) {
      lowE[k] = Energy1D(k, false);
      highE[k] = Energy1D(k, true);
    }
    return true;
  }();
  (void)ready;
  switch (orientation) {
    case kLL: return lowE[level] * lowE[level];
    case kHL:
    case kLH: return lowE[level] * highE[level];
    default: return highE[level] * highE[level];
  }
}

}  // namespace mowave
