/*
 * Computes the forward and inverse slant transforms for 8x8 luma and 4x4 chroma blocks. The
 * inverses repeat the decoder's integer steps: a column pass at full precision, then a row pass
 * whose results are halved, rounding up. The forward transform is the exact inverse of that
 * transform without its rounding. It is built at compile time in double by writing the 1-D inverse
 * as a matrix and inverting it, then scaled to 13 fractional bits. It is applied as 2 F X F^T so
 * that the inverse's halving restores X. The 8x8 transforms also have SSE2 forms with the same
 * integer sums.
 */
#include "platform/vfw/indeo/Slant.h"

#include <array>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vfw::indeo {
namespace {

// ---- Inverse: the decoder's integer arithmetic --------------------------

// (a, b) -> (a + b, a - b)
inline void Butterfly(int& a, int& b) {
  const int d = a - b;
  a += b;
  b = d;
}

// The reflection with factors 1/2 and 5/4.
inline void Reflect54(int& a, int& b) {
  // Rounds to nearest, halves up, through an arithmetic shift. Example: (4, 0) becomes (5, 2),
  // that is 5/4 and 1/2 of a.
  const int t = ((a + b * 2 + 2) >> 2) + a;
  b = ((a * 2 - b + 2) >> 2) - b;
  a = t;
}

// The reflection with factors 1/2 and 7/8 (first stage of the 8-point
// transform, on coefficients 1 and 3).
inline void Reflect78(int c1, int c3, int& o1, int& o2) {
  // Example: (c1, c3) = (8, 0) gives o1 = 0 + (36 >> 3) = 4 and o2 = 8 + (-4 >> 3) = 7, the shift
  // flooring the negative sum.
  o1 = c3 + ((c1 * 4 - c3 + 4) >> 3);
  o2 = c1 + ((-c1 - c3 * 4 + 4) >> 3);
}

// One 8-point inverse on coefficients c[0..7] (stride `cs`), samples to
// s[0..7] (stride `ss`), each put through `out`.
template <typename In, typename Out, typename Finish>
inline void InverseSlant8(const In* c, std::ptrdiff_t cs, Out* s, std::ptrdiff_t ss, Finish finish) {
  // The stage order and the pairings are the decoder's; changing either changes where rounding
  // happens and so the output samples.
  int t4, t5;
  Reflect78(c[1 * cs], c[3 * cs], t4, t5);
  int t1 = c[0], t2 = c[4 * cs], t6 = c[5 * cs], t7 = c[7 * cs], t3 = c[6 * cs];
  int t8 = c[2 * cs];
  Butterfly(t1, t5);
  Butterfly(t2, t6);
  Butterfly(t7, t3);
  Butterfly(t4, t8);
  Butterfly(t1, t2);
  Reflect54(t4, t3);
  Butterfly(t5, t6);
  Reflect54(t8, t7);
  Butterfly(t1, t4);
  Butterfly(t2, t3);
  Butterfly(t5, t8);
  Butterfly(t6, t7);
  s[0] = finish(t1);
  s[1 * ss] = finish(t2);
  s[2 * ss] = finish(t3);
  s[3 * ss] = finish(t4);
  s[4 * ss] = finish(t5);
  s[5 * ss] = finish(t6);
  s[6 * ss] = finish(t7);
  s[7 * ss] = finish(t8);
}

template <typename In, typename Out, typename Finish>
inline void InverseSlant4(const In* c, std::ptrdiff_t cs, Out* s, std::ptrdiff_t ss, Finish finish) {
  // The 4-point form is the 8-point transform's last stages: a butterfly of coefficients 0 and 2
  // and the 5/4 reflection of 1 and 3.
  int t1 = c[0], t2 = c[2 * cs], t4 = c[1 * cs], t3 = c[3 * cs];
  Butterfly(t1, t2);
  Reflect54(t4, t3);
  Butterfly(t1, t4);
  Butterfly(t2, t3);
  s[0] = finish(t1);
  s[1 * ss] = finish(t2);
  s[2 * ss] = finish(t3);
  s[3 * ss] = finish(t4);
}

// The column pass keeps every bit.
struct Keep {
  int operator()(int v) const { return v; }
};
// The row pass rounds half up: 7 becomes 4, -7 becomes -3.
struct Halve {
  std::int16_t operator()(int v) const { return static_cast<std::int16_t>((v + 1) >> 1); }
};

// ---- Forward: the inverse of the transform without its rounding ---------

template <int N>
using Matrix = std::array<std::array<double, N>, N>;

// The 1-D inverse as a matrix over exact arithmetic: column k is the
// transform of the k-th unit coefficient vector.
template <int N>
constexpr Matrix<N> InverseMatrix() {
  // Divisions stand in for the shifts, so nothing is rounded.
  Matrix<N> m{};
  for (int k = 0; k < N; ++k) {
    double c[N] = {};
    c[k] = 1;
    double s[N] = {};
    auto bf = [](double& a, double& b) {
      const double d = a - b;
      a += b;
      b = d;
    };
    auto r54 = [](double& a, double& b) {
      const double t = (a + 2 * b) / 4 + a;
      b = (2 * a - b) / 4 - b;
      a = t;
    };
    if constexpr (N == 8) {
      double t4 = c[3] + (4 * c[1] - c[3]) / 8, t5 = c[1] + (-c[1] - 4 * c[3]) / 8;
      double t1 = c[0], t2 = c[4], t6 = c[5], t7 = c[7], t3 = c[6], t8 = c[2];
      bf(t1, t5);
      bf(t2, t6);
      bf(t7, t3);
      bf(t4, t8);
      bf(t1, t2);
      r54(t4, t3);
      bf(t5, t6);
      r54(t8, t7);
      bf(t1, t4);
      bf(t2, t3);
      bf(t5, t8);
      bf(t6, t7);
      const double out[8] = {t1, t2, t3, t4, t5, t6, t7, t8};
      for (int i = 0; i < 8; ++i) s[i] = out[i];
    } else {
      double t1 = c[0], t2 = c[2], t4 = c[1], t3 = c[3];
      bf(t1, t2);
      r54(t4, t3);
      bf(t1, t4);
      bf(t2, t3);
      const double out[4] = {t1, t2, t3, t4};
      for (int i = 0; i < 4; ++i) s[i] = out[i];
    }
    // Column k holds the response to coefficient k, so this matrix times a coefficient vector is
    // the unrounded inverse.
    for (int i = 0; i < N; ++i) m[i][k] = s[i];
  }
  return m;
}

// Gauss-Jordan with partial pivoting.
template <int N>
constexpr Matrix<N> Inverted(Matrix<N> a) {
  Matrix<N> inv{};
  for (int i = 0; i < N; ++i) inv[i][i] = 1;
  for (int col = 0; col < N; ++col) {
    // Picks the row with the largest absolute value in this column, then scales it to a unit pivot
    // and clears the column in every other row.
    int pivot = col;
    for (int r = col + 1; r < N; ++r) {
      const double x = a[r][col] < 0 ? -a[r][col] : a[r][col];
      const double p = a[pivot][col] < 0 ? -a[pivot][col] : a[pivot][col];
      if (x > p) pivot = r;
    }
    std::swap(a[col], a[pivot]);
    std::swap(inv[col], inv[pivot]);
    const double d = a[col][col];
    for (int j = 0; j < N; ++j) {
      a[col][j] /= d;
      inv[col][j] /= d;
    }
    for (int r = 0; r < N; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      for (int j = 0; j < N; ++j) {
        a[r][j] -= f * a[col][j];
        inv[r][j] -= f * inv[col][j];
      }
    }
  }
  return inv;
}

constexpr int kFracBits = 13;

template <int N>
constexpr std::array<std::array<int, N>, N> FixedForward() {
  const Matrix<N> f = Inverted<N>(InverseMatrix<N>());
  std::array<std::array<int, N>, N> m{};
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const double v = f[i][j] * (1 << kFracBits);
      // Rounds half away from zero.
      m[i][j] = static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
    }
  }
  return m;
}

// Both tables are fixed at compile time; nothing is inverted at run time.
constexpr auto kForward8 = FixedForward<8>();
constexpr auto kForward4 = FixedForward<4>();

// C = 2 F X F^T: rows of X through F first (keeping 3 fractional bits),
// then the columns.
template <int N>
void Forward(const std::array<std::array<int, N>, N>& f, const std::int16_t* in, std::ptrdiff_t pitch,
             std::int32_t* out) {
  constexpr int kKeep = 3;
  int tmp[N][N];
  for (int r = 0; r < N; ++r) {
    const std::int16_t* row = in + r * pitch;
    for (int k = 0; k < N; ++k) {
      int sum = 0;
      for (int c = 0; c < N; ++c) sum += f[k][c] * row[c];
      // tmp[r][k] is row r of X times row k of F, so tmp = X F^T, with its 13 fractional bits cut
      // to 3 by a rounded shift.
      tmp[r][k] = (sum + (1 << (kFracBits - kKeep - 1))) >> (kFracBits - kKeep);
    }
  }
  // F carries 13 fractional bits and tmp 3, so dividing by 2^16 would give F X F^T. Shifting by
  // only 15 leaves the factor 2 that the inverse's halving removes. In exact arithmetic a flat
  // block of value v gives DC 2v and nothing else, and FlatBlock maps 2v back to v.
  constexpr int kShift = kFracBits + kKeep - 1;  // the factor 2 of the definition
  for (int k = 0; k < N; ++k) {
    for (int j = 0; j < N; ++j) {
      int sum = 0;
      for (int r = 0; r < N; ++r) sum += f[k][r] * tmp[r][j];
      out[k * N + j] = (sum + (1 << (kShift - 1))) >> kShift;
    }
  }
}

#if defined(__SSE2__)
// The same arithmetic with pairwise multiply-adds: rows of X against
// interleaved column pairs of F^T, then rows of F against interleaved row
// pairs of the intermediate block. Every sum is the portable code's sum.
struct ForwardConstants {
  // Half 0 holds outputs k = 0..3 and half 1 holds k = 4..7. Each 32-bit lane holds the pair that
  // _mm_madd_epi16 multiplies by samples 2m and 2m+1.
  __m128i rowPairs[4][2];    // (F[k][2m], F[k][2m+1]) for k = 0..3 and 4..7
  // Row r of F as broadcast pairs, for the column pass against interleaved rows 2m and 2m+1 of
  // tmp.
  __m128i colPairs[8][4];    // (F[k][2m], F[k][2m+1]) broadcast, m = 0..3
};

const ForwardConstants& Constants8() {
  // Built once, on the first call, from kForward8 narrowed to int16 for the multiply-adds.
  static const ForwardConstants c = [] {
    ForwardConstants k{};
    for (int m = 0; m < 4; ++m) {
      for (int half = 0; half < 2; ++half) {
        alignas(16) std::int16_t v[8];
        for (int i = 0; i < 4; ++i) {
          v[2 * i] = static_cast<std::int16_t>(kForward8[half * 4 + i][2 * m]);
          v[2 * i + 1] = static_cast<std::int16_t>(kForward8[half * 4 + i][2 * m + 1]);
        }
        k.rowPairs[m][half] = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
      }
    }
    for (int r = 0; r < 8; ++r) {
      for (int m = 0; m < 4; ++m) {
        const auto lo = static_cast<std::uint16_t>(kForward8[r][2 * m]);
        const auto hi = static_cast<std::uint16_t>(kForward8[r][2 * m + 1]);
        k.colPairs[r][m] = _mm_set1_epi32(static_cast<int>(lo | (static_cast<std::uint32_t>(hi) << 16)));
      }
    }
    return k;
  }();
  return c;
}

void Forward8Sse2(const std::int16_t* in, std::ptrdiff_t pitch, std::int32_t* out) {
  constexpr int kKeep = 3;
  const ForwardConstants& k = Constants8();
  const __m128i round1 = _mm_set1_epi32(1 << (kFracBits - kKeep - 1));
  __m128i tmp[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r * pitch));
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    // Each shuffle broadcasts one 32-bit pair of samples: 0x00 gives samples 0 and 1, 0x55 gives
    // samples 2 and 3, and so on.
    const __m128i pairs[4] = {_mm_shuffle_epi32(x, 0x00), _mm_shuffle_epi32(x, 0x55), _mm_shuffle_epi32(x, 0xAA),
                              _mm_shuffle_epi32(x, 0xFF)};
    for (int m = 0; m < 4; ++m) {
      lo = _mm_add_epi32(lo, _mm_madd_epi16(pairs[m], k.rowPairs[m][0]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(pairs[m], k.rowPairs[m][1]));
    }
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round1), kFracBits - kKeep);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round1), kFracBits - kKeep);
    tmp[r] = _mm_packs_epi32(lo, hi);
  }
  // Row pairs of the intermediate block, interleaved for the multiply-adds.
  __m128i inter[4][2];
  for (int m = 0; m < 4; ++m) {
    // Each 32-bit lane becomes (tmp[2m][j], tmp[2m+1][j]), with columns 0..3 in the low half and
    // 4..7 in the high half.
    inter[m][0] = _mm_unpacklo_epi16(tmp[2 * m], tmp[2 * m + 1]);
    inter[m][1] = _mm_unpackhi_epi16(tmp[2 * m], tmp[2 * m + 1]);
  }
  constexpr int kShift = kFracBits + kKeep - 1;
  const __m128i round2 = _mm_set1_epi32(1 << (kShift - 1));
  for (int r = 0; r < 8; ++r) {
    // Starting from the rounding term gives the same total as adding it last.
    __m128i lo = round2, hi = round2;
    for (int m = 0; m < 4; ++m) {
      lo = _mm_add_epi32(lo, _mm_madd_epi16(k.colPairs[r][m], inter[m][0]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(k.colPairs[r][m], inter[m][1]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8), _mm_srai_epi32(lo, kShift));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8 + 4), _mm_srai_epi32(hi, kShift));
  }
}
#endif

}  // namespace

// Best uses SSE2 only where it was compiled; otherwise both choices run the portable code.
void ForwardSlant8x8(const std::int16_t* in, std::ptrdiff_t pitch, std::int32_t* out, Kernels kernels) {
#if defined(__SSE2__)
  if (kernels == Kernels::Best) return Forward8Sse2(in, pitch, out);
#endif
  Forward<8>(kForward8, in, pitch, out);
}

// 4x4 blocks have no vector form.
void ForwardSlant4x4(const std::int16_t* in, std::ptrdiff_t pitch, std::int32_t* out) {
  Forward<4>(kForward4, in, pitch, out);
}

namespace {

#if defined(__SSE2__)
// The decoder's 8-point inverse on four lanes at once: the same additions,
// subtractions and arithmetic shifts, so every lane is bit for bit the
// decoder's result.
struct Lanes8 {
  __m128i v[8];
};

// Arithmetic shifts floor negative values, as the decoder's shifts do.
inline __m128i Shr(__m128i a, int n) { return _mm_srai_epi32(a, n); }
inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
inline __m128i Shl(__m128i a, int n) { return _mm_slli_epi32(a, n); }

inline void Butterfly(__m128i& a, __m128i& b) {
  const __m128i d = Sub(a, b);
  a = Add(a, b);
  b = d;
}

inline void Reflect54(__m128i& a, __m128i& b) {
  const __m128i two = _mm_set1_epi32(2);
  const __m128i t = Add(Shr(Add(Add(a, Shl(b, 1)), two), 2), a);
  b = Sub(Shr(Add(Sub(Shl(a, 1), b), two), 2), b);
  a = t;
}

inline Lanes8 InverseLanes(const __m128i* c) {
  const __m128i four = _mm_set1_epi32(4);
  // Reflect78 written out, with o1 going into t4 and o2 into t5.
  __m128i t4 = Add(c[3], Shr(Add(Sub(Shl(c[1], 2), c[3]), four), 3));
  __m128i t5 = Add(c[1], Shr(Add(Sub(_mm_setzero_si128(), Add(c[1], Shl(c[3], 2))), four), 3));
  __m128i t1 = c[0], t2 = c[4], t6 = c[5], t7 = c[7], t3 = c[6], t8 = c[2];
  Butterfly(t1, t5);
  Butterfly(t2, t6);
  Butterfly(t7, t3);
  Butterfly(t4, t8);
  Butterfly(t1, t2);
  Reflect54(t4, t3);
  Butterfly(t5, t6);
  Reflect54(t8, t7);
  Butterfly(t1, t4);
  Butterfly(t2, t3);
  Butterfly(t5, t8);
  Butterfly(t6, t7);
  return {{t1, t2, t3, t4, t5, t6, t7, t8}};
}

// Rows r0..r3 of a 4x4 block of int32 become its columns.
inline void Transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpacklo_epi32(r2, r3);
  const __m128i c = _mm_unpackhi_epi32(r0, r1), d = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(a, b);
  r1 = _mm_unpackhi_epi64(a, b);
  r2 = _mm_unpacklo_epi64(c, d);
  r3 = _mm_unpackhi_epi64(c, d);
}

// An 8x8 block held as [row][half] is turned over its diagonal.
inline void Transpose8(__m128i (&m)[8][2]) {
  // The two diagonal quarters turn in place; the other two turn and then trade places in the swap
  // below.
  Transpose4(m[0][0], m[1][0], m[2][0], m[3][0]);
  Transpose4(m[4][1], m[5][1], m[6][1], m[7][1]);
  Transpose4(m[0][1], m[1][1], m[2][1], m[3][1]);
  Transpose4(m[4][0], m[5][0], m[6][0], m[7][0]);
  for (int i = 0; i < 4; ++i) std::swap(m[i][1], m[i + 4][0]);
}

void Inverse8Sse2(const std::int32_t* in, std::int16_t* out, std::ptrdiff_t pitch) {
  __m128i m[8][2];
  // Columns: lanes are columns, the registers the coefficient rows.
  for (int half = 0; half < 2; ++half) {
    __m128i c[8];
    // Each half is four columns, one per lane, with the eight coefficient rows as registers; this
    // pass keeps every bit.
    for (int r = 0; r < 8; ++r) c[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r * 8 + half * 4));
    const Lanes8 s = InverseLanes(c);
    for (int r = 0; r < 8; ++r) m[r][half] = s.v[r];
  }
  // Rows: turned over, lanes are rows.
  Transpose8(m);
  const __m128i one = _mm_set1_epi32(1);
  for (int half = 0; half < 2; ++half) {
    __m128i c[8];
    for (int k = 0; k < 8; ++k) c[k] = m[k][half];
    const Lanes8 s = InverseLanes(c);
    // The decoder's halving, (v + 1) >> 1, applied to each row result.
    for (int k = 0; k < 8; ++k) m[k][half] = Shr(Add(s.v[k], one), 1);
  }
  // Back to row order for the stores, each row packed to int16.
  Transpose8(m);
  for (int r = 0; r < 8; ++r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * pitch), _mm_packs_epi32(m[r][0], m[r][1]));
  }
}
#endif

}  // namespace

void InverseSlant8x8(const std::int32_t* in, std::int16_t* out, std::ptrdiff_t pitch, Kernels kernels) {
#if defined(__SSE2__)
  if (kernels == Kernels::Best) return Inverse8Sse2(in, out, pitch);
#endif
  // Columns first at full precision, then rows halved, in the decoder's order.
  int tmp[64];
  for (int col = 0; col < 8; ++col) InverseSlant8(in + col, 8, tmp + col, 8, Keep{});
  for (int row = 0; row < 8; ++row) InverseSlant8(tmp + row * 8, 1, out + row * pitch, 1, Halve{});
}

void InverseSlant4x4(const std::int32_t* in, std::int16_t* out, std::ptrdiff_t pitch) {
  int tmp[16];
  for (int col = 0; col < 4; ++col) InverseSlant4(in + col, 4, tmp + col, 4, Keep{});
  for (int row = 0; row < 4; ++row) InverseSlant4(tmp + row * 4, 1, out + row * pitch, 1, Halve{});
}

// Equals either inverse of a block whose only nonzero coefficient is dc: every stage passes dc to
// all samples unchanged, and the row pass halves it. Example: dc = 5 gives 3, and dc = -5 gives
// -2.
void FlatBlock(std::int32_t dc, int size, std::int16_t* out, std::ptrdiff_t pitch) {
  const auto v = static_cast<std::int16_t>((dc + 1) >> 1);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) out[y * pitch + x] = v;
  }
}

}  // namespace vfw::indeo
