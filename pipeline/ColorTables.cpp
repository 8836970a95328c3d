#include "pipeline/ColorTables.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using win::BYTE;
using win::WORD;

static_assert(std::endian::native == std::endian::little,
              "16-bit DIB words are stored little-endian");

constinit const CColorTables g_colorTables{};


void CColorTables::YuyvToBgr24(const BYTE* src, BYTE* dst, int width, int height) const {
  if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || width % 2 != 0) return;
  const std::size_t srcRow = static_cast<std::size_t>(width) * 2;
  const std::size_t dstRow = static_cast<std::size_t>(width) * 3;
  const int pairs = width / 2;
  // Indexed at kClampBias + (sum >> 16); >> on a negative int is arithmetic
  // (rounds toward minus infinity) since C++20.
  const BYTE* clamp = m_abClamp + kClampBias;
  for (int row = 0; row < height; ++row) {
    const BYTE* s = src + srcRow * static_cast<std::size_t>(row);
    BYTE* d = dst + dstRow * static_cast<std::size_t>(height - 1 - row);
    int p = 0;
#if defined(__SSE2__)
    // Four pairs at a time, one pixel's blue, green and red sums in the lanes
    // of one register: four reads per pair from the lane tables (Cb, Cr and
    // the two lumas), whose entries are the same 16.16 values as the tables
    // above. Saturating to 16 and then to unsigned 8 bits gives exactly what
    // the clamp table gives for the sums' range.
    for (; p + 4 <= pairs; p += 4, s += 16, d += 24) {
      const auto lanes = [](const std::int32_t (&entry)[4]) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(entry));
      };
      const auto pixel = [&](__m128i chroma, BYTE y) {
        return _mm_srai_epi32(_mm_add_epi32(lanes(m_lumaLanes[y]), chroma), 16);
      };
      const auto pair = [&](const BYTE* q) {
        const __m128i chroma = _mm_add_epi32(lanes(m_cbLanes[q[1]]), lanes(m_crLanes[q[3]]));
        return _mm_packs_epi32(pixel(chroma, q[0]), pixel(chroma, q[2]));
      };
      const __m128i px03 = _mm_packus_epi16(pair(s), pair(s + 4));
      const __m128i px47 = _mm_packus_epi16(pair(s + 8), pair(s + 12));
      // Drop each pixel's fourth byte: two pixels per 64-bit lane become six
      // bytes, and the four lanes make three whole 64-bit stores.
      const __m128i low24 = _mm_set1_epi64x(0xFFFFFF);
      const __m128i high24 = _mm_set1_epi64x(0xFFFFFF000000);
      const auto squeeze = [&](__m128i v) {
        return _mm_or_si128(_mm_and_si128(v, low24), _mm_and_si128(_mm_srli_epi64(v, 8), high24));
      };
      const __m128i a = squeeze(px03), b = squeeze(px47);
      const std::uint64_t l0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(a));
      const std::uint64_t l1 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
      const std::uint64_t l2 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(b));
      const std::uint64_t l3 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(b, b)));
      const std::uint64_t w0 = l0 | (l1 << 48), w1 = (l1 >> 16) | (l2 << 32), w2 = (l2 >> 32) | (l3 << 16);
      std::memcpy(d, &w0, 8);
      std::memcpy(d + 8, &w1, 8);
      std::memcpy(d + 16, &w2, 8);
    }
#endif
    for (; p < pairs; ++p, s += 4, d += 6) {
      const std::int32_t cbB = m_cbToBlue[s[1]];
      const std::int32_t cbG = m_cbToGreen[s[1]];
      const std::int32_t crR = m_crToRed[s[3]];
      const std::int32_t crG = m_crToGreen[s[3]];
      const std::int32_t chromaG = crG + cbG;
      const std::int32_t y0 = m_luma[s[0]];
      d[0] = clamp[(y0 + cbB) >> 16];
      d[1] = clamp[(y0 - chromaG) >> 16];
      d[2] = clamp[(y0 + crR) >> 16];
      const std::int32_t y1 = m_luma[s[2]];
      d[3] = clamp[(y1 + cbB) >> 16];
      d[4] = clamp[(y1 - chromaG) >> 16];
      d[5] = clamp[(y1 + crR) >> 16];
    }
  }
}

bool CColorTables::YuyvToBgr24(std::span<const BYTE> src, std::span<BYTE> dst, int width,
                               int height) const {
  if (width <= 0 || height <= 0 || width % 2 != 0) return false;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (pixels > src.size() / 2 || pixels > dst.size() / 3) return false;
  YuyvToBgr24(src.data(), dst.data(), width, height);
  return true;
}

namespace {

// The video-range coefficients as 65536 a + b with b in 16 bits:
// luma 76309 = 65536 + 10773, Cb to blue 132201 = 2 x 65536 + 1129,
// Cr to red 104597 = 2 x 65536 - 26475, Cr to green 53279 = 65536 - 12257,
// Cb to green 25675 (b alone).
constexpr int kLumaLow = 10773;
constexpr int kCbBlueLow = 1129;
constexpr int kCrRedLow = -26475;
constexpr int kCrGreenLow = -12257;
constexpr int kCbGreen = 25675;
constexpr int kLumaBias = -16 * 76309;  // luma's (Y - 16), folded into the chroma sums
static_assert(76309 == 65536 + kLumaLow && 132201 == 2 * 65536 + kCbBlueLow &&
              104597 == 2 * 65536 + kCrRedLow && 53279 == 65536 + kCrGreenLow);

WORD Pack555(BYTE blue, BYTE green, BYTE red);

}  // namespace

bool CColorTables::YuyvToRgb16(std::span<const BYTE> src, std::span<WORD> dst, int width,
                               int height, int repeat) const {
  if (width <= 0 || height <= 0 || width % 2 != 0 || (repeat != 1 && repeat != 2)) return false;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (pixels > src.size() / 2 || pixels > dst.size() / static_cast<std::size_t>(repeat)) return false;
  const std::size_t rowWords = static_cast<std::size_t>(width);
  const int pairs = width / 2;
  const BYTE* clamp = m_abClamp + kClampBias;
  for (int row = 0; row < height; ++row) {
    const BYTE* s = src.data() + rowWords * 2 * static_cast<std::size_t>(row);
    WORD* d = dst.data() + rowWords * static_cast<std::size_t>(repeat) *
                               static_cast<std::size_t>(height - 1 - row);
    WORD* twin = repeat == 2 ? d + rowWords : nullptr;
    int p = 0;
#if defined(__SSE2__)
    // Four pairs a step. The chroma sums of each pair, the luma bias folded
    // in, are 65536 a + b with a from shifts of the centred Cb and Cr words
    // and b from one multiply-add; each pixel adds its luma (Y << 16) +
    // 10773 Y. Saturating to 16 bits and clamping to 0..255 gives what the
    // clamp table gives for the sums' range.
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    const __m128i crHigh = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m128i bias = _mm_set1_epi32(kLumaBias);
    const __m128i lumaLow = _mm_setr_epi16(kLumaLow, 0, kLumaLow, 0, kLumaLow, 0, kLumaLow, 0);
    const __m128i blueLow = _mm_setr_epi16(kCbBlueLow, 0, kCbBlueLow, 0, kCbBlueLow, 0, kCbBlueLow, 0);
    const __m128i greenLow = _mm_setr_epi16(-kCbGreen, -kCrGreenLow, -kCbGreen, -kCrGreenLow, -kCbGreen,
                                            -kCrGreenLow, -kCbGreen, -kCrGreenLow);
    const __m128i redLow = _mm_setr_epi16(0, kCrRedLow, 0, kCrRedLow, 0, kCrRedLow, 0, kCrRedLow);
    const __m128i top = _mm_set1_epi16(255);
    for (; p + 4 <= pairs; p += 4, s += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i y = _mm_and_si128(v, lowBytes);               // Y0 .. Y7
      const __m128i c = _mm_sub_epi16(_mm_srli_epi16(v, 8), c128);  // Cb0 Cr0 .. Cb3 Cr3, centred
      // Per pair: Cb in the low half of each 32-bit lane, Cr in the high one.
      const __m128i cr16 = _mm_and_si128(c, crHigh);  // Cr x 65536
      const __m128i blue = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(c, 17), _mm_madd_epi16(c, blueLow)), bias);
      const __m128i green = _mm_add_epi32(_mm_sub_epi32(_mm_madd_epi16(c, greenLow), cr16), bias);
      const __m128i red = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(cr16, 1), _mm_madd_epi16(c, redLow)), bias);
      // Per pixel: Y x 76309 for pixels 0-3 and 4-7.
      const __m128i ylo = _mm_unpacklo_epi16(y, zero), yhi = _mm_unpackhi_epi16(y, zero);
      const __m128i lumaLo = _mm_add_epi32(_mm_slli_epi32(ylo, 16), _mm_madd_epi16(ylo, lumaLow));
      const __m128i lumaHi = _mm_add_epi32(_mm_slli_epi32(yhi, 16), _mm_madd_epi16(yhi, lumaLow));
      const auto channel = [&](__m128i pair) {
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(lumaLo, _mm_unpacklo_epi32(pair, pair)), 16);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(lumaHi, _mm_unpackhi_epi32(pair, pair)), 16);
        return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), zero), top);
      };
      const __m128i b8 = channel(blue), g8 = channel(green), r8 = channel(red);
      const __m128i words = _mm_or_si128(
          _mm_or_si128(_mm_srli_epi16(b8, 3), _mm_and_si128(_mm_slli_epi16(g8, 2), _mm_set1_epi16(0x03E0))),
          _mm_and_si128(_mm_slli_epi16(r8, 7), _mm_set1_epi16(0x7C00)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * p), words);
      if (twin != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(twin + 2 * p), words);
    }
#endif
    for (; p < pairs; ++p, s += 4) {
      const std::int32_t cbB = m_cbToBlue[s[1]];
      const std::int32_t chromaG = m_crToGreen[s[3]] + m_cbToGreen[s[1]];
      const std::int32_t crR = m_crToRed[s[3]];
      for (int i = 0; i < 2; ++i) {
        const std::int32_t y = m_luma[s[2 * i]];
        const WORD w = Pack555(clamp[(y + cbB) >> 16], clamp[(y - chromaG) >> 16], clamp[(y + crR) >> 16]);
        d[2 * p + i] = w;
        if (twin != nullptr) twin[2 * p + i] = w;
      }
    }
  }
  return true;
}

namespace {

WORD Pack555(BYTE blue, BYTE green, BYTE red) {
  return static_cast<WORD>((blue >> 3) | ((green >> 3) << 5) | ((red >> 3) << 10));
}

std::uint32_t Load32(const BYTE* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

void Bgr24ToRgb16(const BYTE* src, WORD* dst, unsigned count) {
  if (src == nullptr || dst == nullptr) return;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight pixels (24 bytes) at a time: two 16-byte loads at offsets 0 and 8
  // stay inside those bytes; byte shifts put one pixel in each 32-bit lane,
  // and the 5-5-5 words (at most 0x7FFF) pack to 16 bits without saturating.
  const auto pack4 = [](__m128i v, auto shift1, auto shift2, auto shift3) {
    const __m128i lo = _mm_unpacklo_epi32(v, shift1(v));
    const __m128i hi = _mm_unpacklo_epi32(shift2(v), shift3(v));
    const __m128i x = _mm_unpacklo_epi64(lo, hi);
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(x, 3), _mm_set1_epi32(0x1F)),
                     _mm_and_si128(_mm_srli_epi32(x, 6), _mm_set1_epi32(0x3E0))),
        _mm_and_si128(_mm_srli_epi32(x, 9), _mm_set1_epi32(0x7C00)));
  };
  for (; i + 8 <= count; i += 8, src += 24) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
    const __m128i first = pack4(
        a, [](__m128i v) { return _mm_srli_si128(v, 3); },
        [](__m128i v) { return _mm_srli_si128(v, 6); },
        [](__m128i v) { return _mm_srli_si128(v, 9); });
    const __m128i second = pack4(
        _mm_srli_si128(b, 4), [](__m128i v) { return _mm_srli_si128(v, 3); },
        [](__m128i v) { return _mm_srli_si128(v, 6); },
        [](__m128i v) { return _mm_srli_si128(v, 9); });
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(first, second));
  }
#endif
  // Four pixels at a time: twelve bytes as three little-endian words
  // (B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3), four 5-5-5 words out at once.
  for (; i + 4 <= count; i += 4, src += 12) {
    const std::uint32_t a = Load32(src), b = Load32(src + 4), c = Load32(src + 8);
    const std::uint64_t p0 = ((a >> 3) & 0x1F) | ((a >> 6) & 0x3E0) | ((a >> 9) & 0x7C00);
    const std::uint64_t p1 = (a >> 27) | ((b << 2) & 0x3E0) | ((b >> 1) & 0x7C00);
    const std::uint64_t p2 = ((b >> 19) & 0x1F) | ((b >> 22) & 0x3E0) | ((c << 7) & 0x7C00);
    const std::uint64_t p3 = ((c >> 11) & 0x1F) | ((c >> 14) & 0x3E0) | ((c >> 17) & 0x7C00);
    const std::uint64_t words = p0 | (p1 << 16) | (p2 << 32) | (p3 << 48);
    std::memcpy(dst + i, &words, 8);
  }
  for (; i < count; ++i, src += 3) dst[i] = Pack555(src[0], src[1], src[2]);
}

bool Bgr24ToRgb16(std::span<const BYTE> src, std::span<WORD> dst, unsigned count) {
  if (count > src.size() / 3 || count > dst.size()) return false;
  Bgr24ToRgb16(src.data(), dst.data(), count);
  return true;
}

void DoubleLines(BYTE* picture, int bitCount) {
  if (picture == nullptr) return;
  if (bitCount != 8 && bitCount != 16 && bitCount != 24) return;
  const std::size_t row = 640u * static_cast<std::size_t>(bitCount / 8);
  for (int k = 239; k >= 0; --k) {
    const BYTE* from = picture + row * static_cast<std::size_t>(k);
    // Row 2k + 1 lies past row k for every k > 0, and row 2k == row k only
    // for k = 0, where the copy would be onto itself.
    std::memcpy(picture + row * (2 * static_cast<std::size_t>(k) + 1), from, row);
    if (k != 0) std::memcpy(picture + row * (2 * static_cast<std::size_t>(k)), from, row);
  }
}
