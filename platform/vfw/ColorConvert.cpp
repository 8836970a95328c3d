/*
 * Converts frames in both directions between packed 5-5-5 RGB, 24-bit BGR or YUY2 and planar
 * 4:2:0, with the bt601 fixed-point arithmetic. Every conversion has a scalar loop. When SSE2 is
 * built in and the Kernels value allows it, vector loops take whole blocks and return the first
 * pixel they left, which the scalar tail finishes; 5-5-5 encoding also uses AVX2 when the
 * processor has it. Toward 4:2:0, pairs of lines are encoded together. From 4:2:0, chroma is
 * interpolated vertically, then horizontally. Lines are a start pointer plus a signed step.
 */
#include "platform/vfw/ColorConvert.h"

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VFW_HAVE_SSE2 1
#else
#define VFW_HAVE_SSE2 0
#endif
// AVX2 code is compiled for its own functions and chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VFW_HAVE_AVX2 1
// The target attribute lets these functions use AVX2 instructions without building the whole file
// for AVX2, so they may run only after UseAvx2 has found the processor supports it.
#define VFW_AVX2 __attribute__((target("avx2")))
#else
#define VFW_HAVE_AVX2 0
#endif

namespace vfw::detail {
namespace {

using namespace bt601;

// Scratch lines are this much longer than the picture: room for one
// repeated pixel and for whole vectors.
constexpr int kSlack = 32;

// SSE2 kernels run for every Kernels value except Portable, provided the build has SSE2.
bool UseSimd(Kernels kernels) { return VFW_HAVE_SSE2 && kernels != Kernels::Portable; }

bool UseAvx2(Kernels kernels) {
#if VFW_HAVE_AVX2
  // The processor is asked once, on the first call, and the answer kept.
  static const bool present = __builtin_cpu_supports("avx2");
  // AVX2 only for Kernels::Best; any other non-portable choice stops at SSE2.
  return present && kernels == Kernels::Best;
#else
  (void)kernels;
  return false;
#endif
}

// ---------------------------------------------------------------------------
// To 4:2:0: packed lines are first spread into planar 8-bit R, G, B lines
// (one repeated pixel past the end), then two such lines give two luma lines
// and one chroma line.

struct RgbLine {
  // Each points into RgbScratch storage and is valid while that scratch lives.
  std::uint8_t* r;
  std::uint8_t* g;
  std::uint8_t* b;
};

// Scratch for two planar lines.
class RgbScratch {
 public:
  explicit RgbScratch(int width) : stride_(static_cast<std::size_t>(width) + kSlack),
                                   bytes_(stride_ * 6) {}
  RgbLine Line(int i) {
    std::uint8_t* base = bytes_.data() + stride_ * 3 * static_cast<std::size_t>(i);
    return {base, base + stride_, base + 2 * stride_};
  }

 private:
  std::size_t stride_;
  std::vector<std::uint8_t> bytes_;
};

// Writes pixel width, one past the last, so the last 2x2 block of an odd width (pixels width-1 and
// width) reads a copy: width 5 has its last block at 4 and 5. Needs a width of at least 1.
void RepeatLast(const RgbLine& line, int width) {
  line.r[width] = line.r[width - 1];
  line.g[width] = line.g[width - 1];
  line.b[width] = line.b[width - 1];
}

// Pixels [x, width) of a 5-5-5 line, and the repeated last one.
void Spread555(const std::uint8_t* src, int x, int width, const RgbLine& out, bool simd) {
#if VFW_HAVE_SSE2
  if (simd) {
    // Mask 0xF8: each 5-bit field is moved to bits 3-7, that is multiplied by 8. Red comes from
    // bits 10-14 by a right shift of 7, green from 5-9 by 2, blue from 0-4 by a left shift of 3.
    // The word 0x7FFF gives 248 for each.
    const __m128i mask = _mm_set1_epi16(0x1F << 3);
    for (; x + 16 <= width; x += 16) {
      __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
      __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
      // No lane exceeds 248, so the saturating pack to bytes changes nothing.
      __m128i r = _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(p0, 7), mask),
                                   _mm_and_si128(_mm_srli_epi16(p1, 7), mask));
      __m128i g = _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(p0, 2), mask),
                                   _mm_and_si128(_mm_srli_epi16(p1, 2), mask));
      __m128i b = _mm_packus_epi16(_mm_and_si128(_mm_slli_epi16(p0, 3), mask),
                                   _mm_and_si128(_mm_slli_epi16(p1, 3), mask));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.r + x), r);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.g + x), g);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.b + x), b);
    }
  }
#endif
  for (; x < width; ++x) {
    // Little-endian word; bit 15 is ignored.
    const unsigned p = src[2 * x] | (src[2 * x + 1] << 8);
    out.r[x] = static_cast<std::uint8_t>(((p >> 10) & 31) << 3);
    out.g[x] = static_cast<std::uint8_t>(((p >> 5) & 31) << 3);
    out.b[x] = static_cast<std::uint8_t>((p & 31) << 3);
  }
  RepeatLast(out, width);
}

void Spread24(const std::uint8_t* src, int width, const RgbLine& out, bool simd) {
  int x = 0;
#if VFW_HAVE_SSE2
  if (simd) {
    // Four pixels (12 bytes) at a time into 32-bit lanes B, G, R, 0: pixel
    // k moves up by k bytes. The last load of a block reads 4 bytes beyond
    // its 48, so the loop stops while 2 more pixels follow.
    const __m128i lane0 = _mm_setr_epi32(0xFFFFFF, 0, 0, 0);
    const __m128i lane1 = _mm_setr_epi32(0, 0xFFFFFF, 0, 0);
    const __m128i lane2 = _mm_setr_epi32(0, 0, 0xFFFFFF, 0);
    const __m128i lane3 = _mm_setr_epi32(0, 0, 0, 0xFFFFFF);
    const __m128i low = _mm_set1_epi32(0xFF);
    // Shifting the load left by k bytes moves pixel k (bytes 3k..3k+2) to lane k (bytes 4k..4k+2),
    // so each lane holds B | G << 8 | R << 16.
    auto four = [&](const std::uint8_t* p) {
      __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      return _mm_or_si128(_mm_or_si128(_mm_and_si128(l, lane0), _mm_and_si128(_mm_slli_si128(l, 1), lane1)),
                          _mm_or_si128(_mm_and_si128(_mm_slli_si128(l, 2), lane2),
                                       _mm_and_si128(_mm_slli_si128(l, 3), lane3)));
    };
    // Sixteen lanes of 0..255 narrowed to 16 bytes in order; with values this small neither pack
    // saturates.
    auto bytes = [](__m128i a, __m128i b, __m128i c, __m128i d) {
      return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    };
    // Width 32 gets one block (pixels 0-15), since a second would need 34 pixels; the scalar loop
    // does 16-31.
    for (; x + 18 <= width; x += 16) {
      const std::uint8_t* p = src + 3 * x;
      __m128i p0 = four(p), p1 = four(p + 12), p2 = four(p + 24), p3 = four(p + 36);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.b + x),
                       bytes(_mm_and_si128(p0, low), _mm_and_si128(p1, low), _mm_and_si128(p2, low),
                             _mm_and_si128(p3, low)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.g + x),
                       bytes(_mm_and_si128(_mm_srli_epi32(p0, 8), low), _mm_and_si128(_mm_srli_epi32(p1, 8), low),
                             _mm_and_si128(_mm_srli_epi32(p2, 8), low), _mm_and_si128(_mm_srli_epi32(p3, 8), low)));
      // R is bits 16-23 and the lane's top byte is 0, so the shift needs no mask.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.r + x),
                       bytes(_mm_srli_epi32(p0, 16), _mm_srli_epi32(p1, 16), _mm_srli_epi32(p2, 16),
                             _mm_srli_epi32(p3, 16)));
    }
  }
#endif
  for (; x < width; ++x) {
    out.b[x] = src[3 * x];
    out.g[x] = src[3 * x + 1];
    out.r[x] = src[3 * x + 2];
  }
  RepeatLast(out, width);
}

// Luma of pixels [x, width) of both lines, chroma of their 2x2 blocks (x
// even). y1 is null for the single last line of an odd height, whose line 1
// is line 0 again.
void EncodeTail(const RgbLine& l0, const RgbLine& l1, int x, int width, std::uint8_t* y0,
                std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
  for (int i = x; i < width; ++i) {
    y0[i] = Luma(l0.r[i], l0.g[i], l0.b[i]);
    if (y1 != nullptr) y1[i] = Luma(l1.r[i], l1.g[i], l1.b[i]);
  }
  // x must be even; at an odd width the last block's i + 1 is the pixel RepeatLast wrote. The
  // four-pixel sums, up to 1020, go to ChromaU and ChromaV as sums.
  for (int i = x; i < width; i += 2) {
    const int r = l0.r[i] + l0.r[i + 1] + l1.r[i] + l1.r[i + 1];
    const int g = l0.g[i] + l0.g[i + 1] + l1.g[i] + l1.g[i + 1];
    const int b = l0.b[i] + l0.b[i + 1] + l1.b[i] + l1.b[i + 1];
    u[i / 2] = ChromaU(r, g, b);
    v[i / 2] = ChromaV(r, g, b);
  }
}

#if VFW_HAVE_SSE2
// 8 lumas from 8 pixels' components in 16-bit lanes.
inline __m128i Luma8(__m128i r, __m128i g, __m128i b) {
  // Pairs (r, g) with (kYR, kYG) and (b, 1) with (kYB, 1 << 14), so each 32-bit lane is kYR*r +
  // kYG*g + kYB*b + 2^14; the added constant rounds the shift by 15 to nearest before 16 is added.
  const __m128i crg = _mm_setr_epi16(kYR, kYG, kYR, kYG, kYR, kYG, kYR, kYG);
  const __m128i cb1 = _mm_setr_epi16(kYB, 1 << 14, kYB, 1 << 14, kYB, 1 << 14, kYB, 1 << 14);
  const __m128i one = _mm_set1_epi16(1);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), crg),
                             _mm_madd_epi16(_mm_unpacklo_epi16(b, one), cb1));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), crg),
                             _mm_madd_epi16(_mm_unpackhi_epi16(b, one), cb1));
  return _mm_add_epi16(_mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15)),
                       _mm_set1_epi16(16));
}

// 8 chroma values (128 added) from the block sums of R, G, B in 16-bit
// lanes, with the coefficients of U or V.
inline __m128i Chroma8(__m128i r, __m128i g, __m128i b, __m128i crg, __m128i cb) {
  // Block sums of R and G pair with the first two coefficients and (b, 0) with (cb, 0); adding 1
  // << 16 rounds the shift by 17 to nearest, and 128 is added last.
  const __m128i round = _mm_set1_epi32(1 << 16);
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), crg),
                             _mm_madd_epi16(_mm_unpacklo_epi16(b, zero), cb));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), crg),
                             _mm_madd_epi16(_mm_unpackhi_epi16(b, zero), cb));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 17);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 17);
  return _mm_add_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(128));
}

// Sums of horizontal pairs of two lines' 16 pixels: 8 block sums.
inline __m128i BlockSums(__m128i lo0, __m128i hi0, __m128i lo1, __m128i hi1) {
  // The two lines are added first, then a multiply-add by 1 sums neighbours: lane k holds pixels
  // 2k and 2k + 1 of both lines, so the low registers give blocks 0-3 and the high ones 4-7.
  const __m128i one = _mm_set1_epi16(1);
  return _mm_packs_epi32(_mm_madd_epi16(_mm_add_epi16(lo0, lo1), one),
                         _mm_madd_epi16(_mm_add_epi16(hi0, hi1), one));
}

// The components of 16 pixels of one line in 16-bit lanes: pixels 0-7 in
// the low registers, 8-15 in the high ones.
struct Rgb16Lanes {
  __m128i rl, rh, gl, gh, bl, bh;
};

// Luma of the 16 pixels of two lines and chroma of their 8 blocks. y1 is
// null for the single last line of an odd height.
inline void Encode16(const Rgb16Lanes& a, const Rgb16Lanes& b, std::uint8_t* y0, std::uint8_t* y1,
                     std::uint8_t* u, std::uint8_t* v) {
  const __m128i urg = _mm_setr_epi16(kUR, kUG, kUR, kUG, kUR, kUG, kUR, kUG);
  const __m128i ub = _mm_setr_epi16(kUB, 0, kUB, 0, kUB, 0, kUB, 0);
  const __m128i vrg = _mm_setr_epi16(kVR, kVG, kVR, kVG, kVR, kVG, kVR, kVG);
  const __m128i vb = _mm_setr_epi16(kVB, 0, kVB, 0, kVB, 0, kVB, 0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y0),
                   _mm_packus_epi16(Luma8(a.rl, a.gl, a.bl), Luma8(a.rh, a.gh, a.bh)));
  if (y1 != nullptr) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1),
                     _mm_packus_epi16(Luma8(b.rl, b.gl, b.bl), Luma8(b.rh, b.gh, b.bh)));
  }
  const __m128i sr = BlockSums(a.rl, a.rh, b.rl, b.rh);
  const __m128i sg = BlockSums(a.gl, a.gh, b.gl, b.gh);
  const __m128i sb = BlockSums(a.bl, a.bh, b.bl, b.bh);
  // U fills the low 8 bytes and V the high 8, each clamped to 0..255, and the two halves are
  // stored separately.
  const __m128i uv = _mm_packus_epi16(Chroma8(sr, sg, sb, urg, ub), Chroma8(sr, sg, sb, vrg, vb));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u), uv);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(uv, 8));
}

// 16 pixels of planar 8-bit lines from pixel x.
inline Rgb16Lanes PlanarLanes(const RgbLine& line, int x) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.r + x));
  const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.g + x));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.b + x));
  // Bytes are zero-extended to 16-bit lanes.
  return {_mm_unpacklo_epi8(r, zero), _mm_unpackhi_epi8(r, zero), _mm_unpacklo_epi8(g, zero),
          _mm_unpackhi_epi8(g, zero), _mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)};
}

// 16 pixels of a 5-5-5 line from pixel x, each component at 8 times its
// level as Spread555 gives it, straight from the words.
inline Rgb16Lanes Rgb555Lanes(const std::uint8_t* src, int x) {
  const __m128i mask = _mm_set1_epi16(0x1F << 3);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
  // Same placement as Spread555, so the vector and scalar paths see the same component values.
  return {_mm_and_si128(_mm_srli_epi16(lo, 7), mask), _mm_and_si128(_mm_srli_epi16(hi, 7), mask),
          _mm_and_si128(_mm_srli_epi16(lo, 2), mask), _mm_and_si128(_mm_srli_epi16(hi, 2), mask),
          _mm_and_si128(_mm_slli_epi16(lo, 3), mask), _mm_and_si128(_mm_slli_epi16(hi, 3), mask)};
}

// Returns the first pixel left for the tail.
int EncodeSimd(const RgbLine& l0, const RgbLine& l1, int width, std::uint8_t* y0,
               std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
  int x = 0;
  // Each step codes 16 pixels and 8 chroma samples; width 40 codes 0-31 and returns 32 for the
  // tail.
  for (; x + 16 <= width; x += 16) {
    Encode16(PlanarLanes(l0, x), PlanarLanes(l1, x), y0 + x, y1 != nullptr ? y1 + x : nullptr,
             u + x / 2, v + x / 2);
  }
  return x;
}

// The same from two 5-5-5 lines, without spreading them first.
int Encode555Simd(const std::uint8_t* s0, const std::uint8_t* s1, int width, std::uint8_t* y0,
                  std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    Encode16(Rgb555Lanes(s0, x), Rgb555Lanes(s1, x), y0 + x, y1 != nullptr ? y1 + x : nullptr,
             u + x / 2, v + x / 2);
  }
  return x;
}
#endif

#if VFW_HAVE_AVX2
// The same arithmetic as Luma8, Chroma8 and BlockSums on 16 lanes. Unpacks,
// multiply-adds and packs each work within the two 128-bit halves, so lane
// order is kept through them; only packs of two registers mix the halves.
VFW_AVX2 inline __m256i Luma16(__m256i r, __m256i g, __m256i b) {
  const __m256i crg = _mm256_setr_epi16(kYR, kYG, kYR, kYG, kYR, kYG, kYR, kYG, kYR, kYG, kYR, kYG, kYR,
                                        kYG, kYR, kYG);
  const __m256i cb1 = _mm256_setr_epi16(kYB, 1 << 14, kYB, 1 << 14, kYB, 1 << 14, kYB, 1 << 14, kYB,
                                        1 << 14, kYB, 1 << 14, kYB, 1 << 14, kYB, 1 << 14);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), crg),
                                      _mm256_madd_epi16(_mm256_unpacklo_epi16(b, one), cb1));
  const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), crg),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi16(b, one), cb1));
  return _mm256_add_epi16(_mm256_packs_epi32(_mm256_srai_epi32(lo, 15), _mm256_srai_epi32(hi, 15)),
                          _mm256_set1_epi16(16));
}

VFW_AVX2 inline __m256i Chroma16(__m256i r, __m256i g, __m256i b, __m256i crg, __m256i cb) {
  const __m256i round = _mm256_set1_epi32(1 << 16);
  const __m256i zero = _mm256_setzero_si256();
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), crg),
                                _mm256_madd_epi16(_mm256_unpacklo_epi16(b, zero), cb));
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), crg),
                                _mm256_madd_epi16(_mm256_unpackhi_epi16(b, zero), cb));
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 17);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 17);
  return _mm256_add_epi16(_mm256_packs_epi32(lo, hi), _mm256_set1_epi16(128));
}

// Block sums of two lines' 32 pixels (a: pixels 0-15, b: 16-31), in the
// order blocks 0-3, 8-11, 4-7, 12-15 that the pack of the halves gives.
VFW_AVX2 inline __m256i BlockSums16(__m256i a0, __m256i b0, __m256i a1, __m256i b1) {
  const __m256i one = _mm256_set1_epi16(1);
  return _mm256_packs_epi32(_mm256_madd_epi16(_mm256_add_epi16(a0, a1), one),
                            _mm256_madd_epi16(_mm256_add_epi16(b0, b1), one));
}

struct Rgb555x16 {
  __m256i r, g, b;
};

// One 32-byte load is 16 pixels.
VFW_AVX2 inline Rgb555x16 Rgb555Lanes16(const std::uint8_t* src) {
  const __m256i mask = _mm256_set1_epi16(0x1F << 3);
  const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  return {_mm256_and_si256(_mm256_srli_epi16(p, 7), mask), _mm256_and_si256(_mm256_srli_epi16(p, 2), mask),
          _mm256_and_si256(_mm256_slli_epi16(p, 3), mask)};
}

// 32 lumas of one line from its two halves' 16-bit lumas, in pixel order.
VFW_AVX2 inline void StoreLuma32(std::uint8_t* y, __m256i a, __m256i b) {
  // The pack within halves gives a0-7, b0-7, a8-15, b8-15 as quadwords; the permute 0xD8 picks
  // quadwords 0, 2, 1, 3, restoring a0-15, b0-15.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y),
                      _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
}

// Blocks of 32 pixels of two 5-5-5 lines; returns the first pixel left.
VFW_AVX2 int Encode555Avx2(const std::uint8_t* s0, const std::uint8_t* s1, int width, std::uint8_t* y0,
                           std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
  const __m256i urg = _mm256_setr_epi16(kUR, kUG, kUR, kUG, kUR, kUG, kUR, kUG, kUR, kUG, kUR, kUG, kUR,
                                        kUG, kUR, kUG);
  const __m256i ub = _mm256_setr_epi16(kUB, 0, kUB, 0, kUB, 0, kUB, 0, kUB, 0, kUB, 0, kUB, 0, kUB, 0);
  const __m256i vrg = _mm256_setr_epi16(kVR, kVG, kVR, kVG, kVR, kVG, kVR, kVG, kVR, kVG, kVR, kVG, kVR,
                                        kVG, kVR, kVG);
  const __m256i vb = _mm256_setr_epi16(kVB, 0, kVB, 0, kVB, 0, kVB, 0, kVB, 0, kVB, 0, kVB, 0, kVB, 0);
  int x = 0;
  // Width 120: blocks at 0, 32 and 64 end at 96; the SSE2 loop then codes 96-111 and the tail
  // 112-119.
  for (; x + 32 <= width; x += 32) {
    // a covers pixels x..x+15 and b covers x+16..x+31 of each line.
    const Rgb555x16 a0 = Rgb555Lanes16(s0 + 2 * x), b0 = Rgb555Lanes16(s0 + 2 * x + 32);
    const Rgb555x16 a1 = Rgb555Lanes16(s1 + 2 * x), b1 = Rgb555Lanes16(s1 + 2 * x + 32);
    StoreLuma32(y0 + x, Luma16(a0.r, a0.g, a0.b), Luma16(b0.r, b0.g, b0.b));
    if (y1 != nullptr) StoreLuma32(y1 + x, Luma16(a1.r, a1.g, a1.b), Luma16(b1.r, b1.g, b1.b));
    const __m256i sr = BlockSums16(a0.r, b0.r, a1.r, b1.r);
    const __m256i sg = BlockSums16(a0.g, b0.g, a1.g, b1.g);
    const __m256i sb = BlockSums16(a0.b, b0.b, a1.b, b1.b);
    // Bytes U(0-3, 8-11), V(0-3, 8-11) | U(4-7, 12-15), V(4-7, 12-15): the
    // quadwords to U U V V, then the doublewords of each half in order.
    __m256i uv = _mm256_packus_epi16(Chroma16(sr, sg, sb, urg, ub), Chroma16(sr, sg, sb, vrg, vb));
    uv = _mm256_shuffle_epi32(_mm256_permute4x64_epi64(uv, 0xD8), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  return x;
}
#endif

void EncodeLines(const RgbLine& l0, const RgbLine& l1, int width, std::uint8_t* y0,
                 std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, bool simd) {
  int x = 0;
#if VFW_HAVE_SSE2
  // Vector blocks first, then the scalar tail from where they stopped.
  if (simd) x = EncodeSimd(l0, l1, width, y0, y1, u, v);
#endif
  EncodeTail(l0, l1, x, width, y0, y1, u, v);
}

template <typename Spread>
void RgbToI420(const std::uint8_t* top, std::ptrdiff_t step, int width, int height,
               const Plane420& out, bool simd, Spread spread) {
  RgbScratch scratch(width);
  const RgbLine l0 = scratch.Line(0), l1 = scratch.Line(1);
  for (int y = 0; y < height; y += 2) {
    const int c = y / 2;
    std::uint8_t* u = out.u + out.uStep * c;
    std::uint8_t* v = out.v + out.vStep * c;
    std::uint8_t* y0 = out.y + out.yStep * y;
    // The same two scratch lines are refilled for each pair.
    spread(top + step * y, l0);
    if (y + 1 < height) {
      spread(top + step * (y + 1), l1);
      EncodeLines(l0, l1, width, y0, y0 + out.yStep, u, v, simd);
    } else {
      EncodeLines(l0, l0, width, y0, nullptr, u, v, simd);
    }
  }
}

// ---------------------------------------------------------------------------
// From 4:2:0: the chroma of each output line is first interpolated
// vertically into a 16-bit line at 16 times the scale (two repeated samples
// at each end), then horizontally per pixel; the pixels are computed into
// planar 8-bit R, G, B lines, which are packed into the DIB.

// The chroma lines around an output line: the nearer, the farther, and the
// next ones out beyond each, clamped to the picture.
struct CubicTaps {
  int nearer, farther, nearerOut, fartherOut;
};

CubicTaps TapsFor(int y, int lines) {
  // Even output lines lie toward the chroma line above, odd ones toward the line below. y = 5
  // gives nearer 2, farther 3, nearerOut 1, fartherOut 4; y = 0 gives 0, 0, 1, 0 after clamping to
  // 0..lines-1.
  const int nearer = y / 2, dir = (y & 1) ? 1 : -1;
  auto clamp = [lines](int i) { return std::clamp(i, 0, lines - 1); };
  return {nearer, clamp(nearer + dir), clamp(nearer - dir), clamp(nearer + 2 * dir)};
}

// One chroma line interpolated vertically, for `count` samples, into
// out[0..count) at 16 times the scale; out[-2..-1] and out[count..count+1]
// repeat the ends.
void VerticalChroma(const std::uint8_t* plane, std::ptrdiff_t step, const CubicTaps& taps,
                    int count, std::int16_t* out, bool simd) {
  const std::uint8_t* n = plane + step * taps.nearer;
  const std::uint8_t* f = plane + step * taps.farther;
  const std::uint8_t* no = plane + step * taps.nearerOut;
  const std::uint8_t* fo = plane + step * taps.fartherOut;
  int i = 0;
#if VFW_HAVE_SSE2
  if (simd) {
    const __m128i zero = _mm_setzero_si128();
    // Pairs (nearer, farther) with (kNear, kFar) and the outer pair with (kNearOut, kFarOut), the
    // four taps Cubic takes; adding 4 rounds the shift by 3 as the scalar loop does.
    const __m128i kIn = _mm_setr_epi16(kNear, kFar, kNear, kFar, kNear, kFar, kNear, kFar);
    const __m128i kOut = _mm_setr_epi16(kNearOut, kFarOut, kNearOut, kFarOut, kNearOut, kFarOut,
                                        kNearOut, kFarOut);
    const __m128i round = _mm_set1_epi32(4);
    for (; i + 8 <= count; i += 8) {
      auto load = [i, zero](const std::uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)), zero);
      };
      __m128i a = load(n), b = load(f), c = load(no), d = load(fo);
      __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), kIn),
                                 _mm_madd_epi16(_mm_unpacklo_epi16(c, d), kOut));
      __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), kIn),
                                 _mm_madd_epi16(_mm_unpackhi_epi16(c, d), kOut));
      lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 3);
      hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
    }
  }
#endif
  for (; i < count; ++i) out[i] = static_cast<std::int16_t>((Cubic(n[i], f[i], no[i], fo[i]) + 4) >> 3);
  // The repeated ends let HorizontalChroma read from index -2 to count + 1 without a test; count
  // must be at least 1.
  out[-2] = out[-1] = out[0];
  out[count] = out[count + 1] = out[count - 1];
}

// Chroma of pixel x (16 times the scale) from a vertically interpolated line.
inline int HorizontalChroma(const std::int16_t* c, int x) {
  // x = 5 uses c[2], c[3], c[1], c[4]; x = 4 uses c[2], c[1], c[3], c[0]. Adding 64 rounds the
  // shift by 7.
  const int i = x / 2, dir = (x & 1) ? 1 : -1;
  return (Cubic(c[i], c[i + dir], c[i - dir], c[i + 2 * dir]) + 64) >> 7;
}

// Pixels [x, width) of one line from its luma and its vertically
// interpolated chroma lines.
void DecodeTail(const std::uint8_t* yl, const std::int16_t* cu, const std::int16_t* cv, int x,
                int width, const RgbLine& out) {
  for (; x < width; ++x) {
    const Rgb8 c = ToRgb(yl[x], HorizontalChroma(cu, x), HorizontalChroma(cv, x));
    out.r[x] = c.r;
    out.g[x] = c.g;
    out.b[x] = c.b;
  }
}

#if VFW_HAVE_SSE2
// Horizontal interpolation of the 8 chroma samples at c into 16 pixels'
// chroma, centred (minus 128 at 16 times the scale): low and high 8 pixels.
inline void HorizontalChroma16(const std::int16_t* c, __m128i* lo, __m128i* hi) {
  auto load = [c](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + at)); };
  const __m128i kIn = _mm_setr_epi16(kNear, kFar, kNear, kFar, kNear, kFar, kNear, kFar);
  const __m128i kOut = _mm_setr_epi16(kNearOut, kFarOut, kNearOut, kFarOut, kNearOut, kFarOut,
                                      kNearOut, kFarOut);
  const __m128i round = _mm_set1_epi32(64);
  // The five loads give, in lane j, sample j and its neighbours j-2 to j+2.
  __m128i m2 = load(-2), m1 = load(-1), c0 = load(0), p1 = load(1), p2 = load(2);
  auto taps = [&](__m128i nf_lo, __m128i nf_hi, __m128i out_lo, __m128i out_hi) {
    __m128i l = _mm_add_epi32(_mm_madd_epi16(nf_lo, kIn), _mm_madd_epi16(out_lo, kOut));
    __m128i h = _mm_add_epi32(_mm_madd_epi16(nf_hi, kIn), _mm_madd_epi16(out_hi, kOut));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(l, round), 7),
                           _mm_srai_epi32(_mm_add_epi32(h, round), 7));
  };
  // Even pixels lie towards the sample on the left, odd ones towards the right.
  __m128i even = taps(_mm_unpacklo_epi16(c0, m1), _mm_unpackhi_epi16(c0, m1),
                      _mm_unpacklo_epi16(p1, m2), _mm_unpackhi_epi16(p1, m2));
  // Odd pixel 2j+1 takes c[j], c[j+1] and outer c[j-1], c[j+2]; even pixel 2j takes c[j], c[j-1]
  // and outer c[j+1], c[j-2], the same taps HorizontalChroma picks.
  __m128i odd = taps(_mm_unpacklo_epi16(c0, p1), _mm_unpackhi_epi16(c0, p1),
                     _mm_unpacklo_epi16(m1, p2), _mm_unpackhi_epi16(m1, p2));
  // Interleaving even and odd puts the 16 pixels in order; 128 * 16 is subtracted so chroma is
  // centred at the scale of 16.
  const __m128i c128 = _mm_set1_epi16(128 * 16);
  *lo = _mm_sub_epi16(_mm_unpacklo_epi16(even, odd), c128);
  *hi = _mm_sub_epi16(_mm_unpackhi_epi16(even, odd), c128);
}

// R, G, B of 8 pixels (16-bit lanes) from luma (16 * (Y - 16)) and centred
// chroma (at 16 times the scale).
inline void Rgb8Pixels(__m128i yc, __m128i uc, __m128i vc, __m128i* r, __m128i* g, __m128i* b) {
  const __m128i cyv = _mm_setr_epi16(kY, kRV, kY, kRV, kY, kRV, kY, kRV);
  const __m128i cyu = _mm_setr_epi16(kY, kBU, kY, kBU, kY, kBU, kY, kBU);
  const __m128i cygu = _mm_setr_epi16(kY, kGU, kY, kGU, kY, kGU, kY, kGU);
  const __m128i cgv = _mm_setr_epi16(kGV, 0, kGV, 0, kGV, 0, kGV, 0);
  const __m128i round = _mm_set1_epi32(1 << 16);
  const __m128i zero = _mm_setzero_si128();
  // Luma pairs with V for R and with U for B, and V pairs with 0 for the extra G term: R = kY*yc +
  // kRV*vc, B = kY*yc + kBU*uc, G = kY*yc + kGU*uc + kGV*vc.
  __m128i yvl = _mm_unpacklo_epi16(yc, vc), yvh = _mm_unpackhi_epi16(yc, vc);
  __m128i yul = _mm_unpacklo_epi16(yc, uc), yuh = _mm_unpackhi_epi16(yc, uc);
  __m128i v0l = _mm_unpacklo_epi16(vc, zero), v0h = _mm_unpackhi_epi16(vc, zero);
  // Adding 1 << 16 rounds the shift by 17 to nearest; the 32-bit results saturate to 16 bits and
  // the caller's byte pack clamps them to 0..255.
  auto done = [&round](__m128i lo, __m128i hi) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 17),
                           _mm_srai_epi32(_mm_add_epi32(hi, round), 17));
  };
  *r = done(_mm_madd_epi16(yvl, cyv), _mm_madd_epi16(yvh, cyv));
  *b = done(_mm_madd_epi16(yul, cyu), _mm_madd_epi16(yuh, cyu));
  *g = done(_mm_add_epi32(_mm_madd_epi16(yul, cygu), _mm_madd_epi16(v0l, cgv)),
            _mm_add_epi32(_mm_madd_epi16(yuh, cygu), _mm_madd_epi16(v0h, cgv)));
}

// Returns the first pixel left for the tail.
int DecodeSimd(const std::uint8_t* yl, const std::int16_t* cu, const std::int16_t* cv, int width,
               const RgbLine& out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y16 = _mm_set1_epi16(16);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i ul, uh, vl, vh;
    HorizontalChroma16(cu + x / 2, &ul, &uh);
    HorizontalChroma16(cv + x / 2, &vl, &vh);
    __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yl + x));
    // 16 * (Y - 16) in signed lanes, negative for luma below 16: Y = 235 gives 3504.
    __m128i yc0 = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(luma, zero), y16), 4);
    __m128i yc1 = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(luma, zero), y16), 4);
    __m128i r0, g0, b0, r1, g1, b1;
    Rgb8Pixels(yc0, ul, vl, &r0, &g0, &b0);
    Rgb8Pixels(yc1, uh, vh, &r1, &g1, &b1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.r + x), _mm_packus_epi16(r0, r1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.g + x), _mm_packus_epi16(g0, g1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.b + x), _mm_packus_epi16(b0, b1));
  }
  return x;
}
#endif

void Pack555(const RgbLine& in, int width, std::uint8_t* dst, bool simd) {
  int x = 0;
#if VFW_HAVE_SSE2
  if (simd) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i four = _mm_set1_epi16(4);
    const __m128i top = _mm_set1_epi16(31);
    auto to5 = [&](__m128i c) {
      // Adding 4 before the shift by 3 rounds to nearest and 31 caps the top: 100 gives 13, while
      // 255 would give 32 and becomes 31.
      return _mm_min_epi16(_mm_srli_epi16(_mm_add_epi16(c, four), 3), top);
    };
    auto pack = [&](__m128i r, __m128i g, __m128i b) {
      return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(to5(r), 10), _mm_slli_epi16(to5(g), 5)),
                          to5(b));
    };
    for (; x + 16 <= width; x += 16) {
      __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.r + x));
      __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.g + x));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.b + x));
      // Low 8 pixels, then high 8, each as a little-endian word with bit 15 clear.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x),
                       pack(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero),
                            _mm_unpacklo_epi8(b, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 16),
                       pack(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero),
                            _mm_unpackhi_epi8(b, zero)));
    }
  }
#endif
  for (; x < width; ++x) {
    const std::uint16_t p = bt601::Pack555({in.r[x], in.g[x], in.b[x]});
    dst[2 * x] = static_cast<std::uint8_t>(p);
    dst[2 * x + 1] = static_cast<std::uint8_t>(p >> 8);
  }
}

void Pack24(const RgbLine& in, int width, std::uint8_t* dst) {
  for (int x = 0; x < width; ++x) {
    // Bytes in B, G, R order; this packing has no vector path.
    dst[3 * x] = in.b[x];
    dst[3 * x + 1] = in.g[x];
    dst[3 * x + 2] = in.r[x];
  }
}

template <typename Pack>
void I420ToRgb(const ConstPlane420& in, int width, int height, std::uint8_t* top,
               std::ptrdiff_t step, bool simd, Pack pack) {
  // Rounded up so an odd size keeps its last chroma sample: width 5 has 3.
  const int chromaWidth = (width + 1) / 2, chromaLines = (height + 1) / 2;
  const std::size_t lineLength = static_cast<std::size_t>(chromaWidth) + kSlack;
  std::vector<std::int16_t> chroma(2 * lineLength);
  // The offset of 2 makes room for cu[-2] and cu[-1]; cv starts a whole lineLength later, so its
  // own -2 and -1 and cu's count and count + 1 fall in the slack between them.
  std::int16_t* cu = chroma.data() + 2;  // cu[-2], cu[-1] repeat cu[0]
  std::int16_t* cv = cu + lineLength;
  RgbScratch scratch(width);
  const RgbLine line = scratch.Line(0);
  // Both chroma lines are interpolated anew for each output line, since two lines sharing the
  // nearer chroma line differ in the farther one.
  for (int y = 0; y < height; ++y) {
    const CubicTaps taps = TapsFor(y, chromaLines);
    VerticalChroma(in.u, in.uStep, taps, chromaWidth, cu, simd);
    VerticalChroma(in.v, in.vStep, taps, chromaWidth, cv, simd);
    const std::uint8_t* yl = in.y + in.yStep * y;
    int x = 0;
#if VFW_HAVE_SSE2
    if (simd) x = DecodeSimd(yl, cu, cv, width, line);
#endif
    DecodeTail(yl, cu, cv, x, width, line);
    pack(line, top + step * y);
  }
}

// YUY2 line: chroma interpolated vertically only, to 8 bits.
void Yuy2Line(const std::uint8_t* yl, const ConstPlane420& in, const CubicTaps& taps, int pairs,
              std::uint8_t* dst, bool simd) {
  // YUY2 keeps one U and V per pixel pair, the horizontal resolution of 4:2:0, so only the
  // vertical interpolation is needed.
  const std::uint8_t* un = in.u + in.uStep * taps.nearer;
  const std::uint8_t* uf = in.u + in.uStep * taps.farther;
  const std::uint8_t* uno = in.u + in.uStep * taps.nearerOut;
  const std::uint8_t* ufo = in.u + in.uStep * taps.fartherOut;
  const std::uint8_t* vn = in.v + in.vStep * taps.nearer;
  const std::uint8_t* vf = in.v + in.vStep * taps.farther;
  const std::uint8_t* vno = in.v + in.vStep * taps.nearerOut;
  const std::uint8_t* vfo = in.v + in.vStep * taps.fartherOut;
  int i = 0;
#if VFW_HAVE_SSE2
  if (simd) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i kIn = _mm_setr_epi16(kNear, kFar, kNear, kFar, kNear, kFar, kNear, kFar);
    const __m128i kOut = _mm_setr_epi16(kNearOut, kFarOut, kNearOut, kFarOut, kNearOut, kFarOut,
                                        kNearOut, kFarOut);
    // Adding 64 and shifting by 7 brings the cubic back to 8 bits; the byte pack below clamps to
    // 0..255 as Clamp255 does.
    const __m128i round = _mm_set1_epi32(64);
    for (; i + 8 <= pairs; i += 8) {
      auto load = [i, zero](const std::uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)), zero);
      };
      auto mix = [&](const std::uint8_t* n, const std::uint8_t* f, const std::uint8_t* no,
                     const std::uint8_t* fo) {
        __m128i a = load(n), b = load(f), c = load(no), d = load(fo);
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), kIn),
                                   _mm_madd_epi16(_mm_unpacklo_epi16(c, d), kOut));
        __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), kIn),
                                   _mm_madd_epi16(_mm_unpackhi_epi16(c, d), kOut));
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 7),
                               _mm_srai_epi32(_mm_add_epi32(hi, round), 7));
      };
      // U V U V ... bytes, clamped to 0..255.
      __m128i u = mix(un, uf, uno, ufo), v = mix(vn, vf, vno, vfo);
      __m128i uv = _mm_packus_epi16(_mm_unpacklo_epi16(u, v), _mm_unpackhi_epi16(u, v));
      __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yl + 2 * i));
      // Interleaving 16 luma bytes with U V U V gives Y0 U0 Y1 V0 and so on: 8 pixel pairs in 32
      // bytes.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_unpacklo_epi8(luma, uv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i + 16), _mm_unpackhi_epi8(luma, uv));
    }
  }
#endif
  for (; i < pairs; ++i) {
    dst[4 * i] = yl[2 * i];
    dst[4 * i + 1] = Clamp255((Cubic(un[i], uf[i], uno[i], ufo[i]) + 64) >> 7);
    dst[4 * i + 2] = yl[2 * i + 1];
    dst[4 * i + 3] = Clamp255((Cubic(vn[i], vf[i], vno[i], vfo[i]) + 64) >> 7);
  }
}

}  // namespace

void Rgb555ToI420(const std::uint8_t* top, std::ptrdiff_t step, int width, int height,
                  const Plane420& out, Kernels kernels) {
  const bool simd = UseSimd(kernels);
#if VFW_HAVE_SSE2
  if (simd) {
    // Whole blocks of 32 or 16 pixels straight from the words; only a line's
    // tail is spread into the scratch lines.
    const bool avx2 = UseAvx2(kernels);
    RgbScratch scratch(width);
    const RgbLine l0 = scratch.Line(0), l1 = scratch.Line(1);
    for (int y = 0; y < height; y += 2) {
      const std::uint8_t* s0 = top + step * y;
      // The last line of an odd height is read as both lines, and its second luma line is not
      // written.
      const std::uint8_t* s1 = y + 1 < height ? s0 + step : s0;
      std::uint8_t* y0 = out.y + out.yStep * y;
      std::uint8_t* y1 = y + 1 < height ? y0 + out.yStep : nullptr;
      std::uint8_t* u = out.u + out.uStep * (y / 2);
      std::uint8_t* v = out.v + out.vStep * (y / 2);
      int x = 0;
#if VFW_HAVE_AVX2
      if (avx2) x = Encode555Avx2(s0, s1, width, y0, y1, u, v);
#endif
      // SSE2 continues where AVX2 stopped, with pointers offset by x (a multiple of 32, so u and v
      // move by x / 2), and returns how many more pixels it coded.
      x += Encode555Simd(s0 + 2 * x, s1 + 2 * x, width - x, y0 + x, y1 != nullptr ? y1 + x : nullptr,
                         u + x / 2, v + x / 2);
      // Fewer than 16 pixels remain; only these are spread, to the same indices as in the source.
      if (x < width) {
        Spread555(s0, x, width, l0, false);
        Spread555(s1, x, width, l1, false);
        EncodeTail(l0, l1, x, width, y0, y1, u, v);
      }
    }
    return;
  }
#endif
  // Portable kernels or no SSE2 in the build: every line is spread whole.
  RgbToI420(top, step, width, height, out, simd,
            [&](const std::uint8_t* src, const RgbLine& line) { Spread555(src, 0, width, line, simd); });
}

void Bgr24ToI420(const std::uint8_t* top, std::ptrdiff_t step, int width, int height,
                 const Plane420& out, Kernels kernels) {
  const bool simd = UseSimd(kernels);
  RgbToI420(top, step, width, height, out, simd,
            [&](const std::uint8_t* src, const RgbLine& line) { Spread24(src, width, line, simd); });
}

void Yuy2ToI420(const std::uint8_t* top, std::ptrdiff_t step, int width, int height,
                const Plane420& out, Kernels kernels) {
  const bool simd = UseSimd(kernels);
  // Each 4-byte group is Y0 U Y1 V for two pixels.
  const int pairs = width / 2;
  for (int y = 0; y < height; y += 2) {
    const std::uint8_t* s0 = top + step * y;
    const std::uint8_t* s1 = y + 1 < height ? s0 + step : s0;
    std::uint8_t* y0 = out.y + out.yStep * y;
    std::uint8_t* y1 = y + 1 < height ? y0 + out.yStep : nullptr;
    std::uint8_t* u = out.u + out.uStep * (y / 2);
    std::uint8_t* v = out.v + out.vStep * (y / 2);
    int i = 0;
#if VFW_HAVE_SSE2
    if (simd) {
      // Luma is the even bytes; masking each 16-bit lane to its low byte and packing collects 16
      // lumas.
      const __m128i lowBytes = _mm_set1_epi16(0x00FF);
      for (; i + 8 <= pairs; i += 8) {
        auto load = [i](const std::uint8_t* p, int half) {
          return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i + 16 * half));
        };
        __m128i a0 = load(s0, 0), a1 = load(s0, 1), b0 = load(s1, 0), b1 = load(s1, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 2 * i),
                         _mm_packus_epi16(_mm_and_si128(a0, lowBytes), _mm_and_si128(a1, lowBytes)));
        if (y1 != nullptr) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 2 * i),
                           _mm_packus_epi16(_mm_and_si128(b0, lowBytes), _mm_and_si128(b1, lowBytes)));
        }
        // U V U V ... as 16-bit lanes, the two lines averaged (halves up).
        __m128i c0 = _mm_avg_epu16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(b0, 8));
        // After the shift by 8 the lanes alternate U, V; _mm_avg_epu16 gives (a + b + 1) >> 1, the
        // rounding of the scalar loop.
        __m128i c1 = _mm_avg_epu16(_mm_srli_epi16(a1, 8), _mm_srli_epi16(b1, 8));
        const __m128i low = _mm_set1_epi32(0xFFFF);
        // U is the low half of each 32-bit lane and V the high half; values up to 255 pass both
        // packs unchanged, and the low 8 bytes hold the 8 samples.
        __m128i us = _mm_packs_epi32(_mm_and_si128(c0, low), _mm_and_si128(c1, low));
        __m128i vs = _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16));
        us = _mm_packus_epi16(us, us);
        vs = _mm_packus_epi16(vs, vs);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), us);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), vs);
      }
    }
#endif
    for (; i < pairs; ++i) {
      y0[2 * i] = s0[4 * i];
      y0[2 * i + 1] = s0[4 * i + 2];
      if (y1 != nullptr) {
        y1[2 * i] = s1[4 * i];
        y1[2 * i + 1] = s1[4 * i + 2];
      }
      // Average of the two lines, halves rounded up: 100 and 101 give 101.
      u[i] = static_cast<std::uint8_t>((s0[4 * i + 1] + s1[4 * i + 1] + 1) >> 1);
      v[i] = static_cast<std::uint8_t>((s0[4 * i + 3] + s1[4 * i + 3] + 1) >> 1);
    }
  }
}

void I420ToRgb555(const ConstPlane420& in, int width, int height, std::uint8_t* top,
                  std::ptrdiff_t step, Kernels kernels) {
  const bool simd = UseSimd(kernels);
  I420ToRgb(in, width, height, top, step, simd,
            [&](const RgbLine& line, std::uint8_t* dst) { Pack555(line, width, dst, simd); });
}

void I420ToBgr24(const ConstPlane420& in, int width, int height, std::uint8_t* top,
                 std::ptrdiff_t step, Kernels kernels) {
  // Only the decode is vectorised here; Pack24 stays scalar.
  I420ToRgb(in, width, height, top, step, UseSimd(kernels),
            [&](const RgbLine& line, std::uint8_t* dst) { Pack24(line, width, dst); });
}

void I420ToYuy2(const ConstPlane420& in, int width, int height, std::uint8_t* top,
                std::ptrdiff_t step, Kernels kernels) {
  const bool simd = UseSimd(kernels);
  const int chromaLines = (height + 1) / 2;
  for (int y = 0; y < height; ++y) {
    // Each output line takes its own taps, as in I420ToRgb.
    Yuy2Line(in.y + in.yStep * y, in, TapsFor(y, chromaLines), width / 2, top + step * y, simd);
  }
}

}  // namespace vfw::detail
