/*
 * Reproduces the decoder's half-pel motion compensation on int16 band buffers, decides which
 * vectors a macroblock may use, and gives the motion search its 8-bit tools. Predict splits a
 * vector into a floored whole-pel offset and a half-pel kind taken from the low bits.
 * VectorAllowed bounds exactly the samples that split reads, including the extra column or row an
 * interpolating kind touches. ToSamples turns a band buffer into the 8-bit reference that Sad16
 * compares blocks against. Both pick SSE2 or portable loops through Kernels, with equal results.
 */
#include "platform/vfw/indeo/Motion.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vfw::indeo {

void Predict(const std::int16_t* ref, const BandLayout& band, int x, int y, MotionVector mv, int size,
             std::int16_t* out, std::ptrdiff_t outPitch) {
  const std::ptrdiff_t pitch = band.pitch;
  // Whole pels by an arithmetic shift (floor), the half in the low bit.
  const std::int16_t* src = ref + (y + (mv.y >> 1)) * pitch + x + (mv.x >> 1);
  // Kind 0 copies, 1 averages a sample with its right neighbour, 2 with the one below, 3 all four
  // at once, each rounding down. Example: mv.x = -3 gives a whole offset of -2 and kind bit 1, so
  // the block reads columns x-2 and x-1 and lands at -1.5 pels.
  const int kind = ((mv.y & 1) << 1) | (mv.x & 1);
  for (int i = 0; i < size; ++i, src += pitch, out += outPitch) {
    // Read only by kinds 2 and 3; on the last row it is the row just below the block.
    const std::int16_t* below = src + pitch;
    switch (kind) {
      case 0:
        for (int j = 0; j < size; ++j) out[j] = src[j];
        break;
      case 1:
        for (int j = 0; j < size; ++j) out[j] = static_cast<std::int16_t>((src[j] + src[j + 1]) >> 1);
        break;
      case 2:
        for (int j = 0; j < size; ++j) out[j] = static_cast<std::int16_t>((src[j] + below[j]) >> 1);
        break;
      default:
        for (int j = 0; j < size; ++j) {
          out[j] = static_cast<std::int16_t>((src[j] + src[j + 1] + below[j] + below[j + 1]) >> 2);
        }
        break;
    }
  }
}

bool VectorAllowed(const BandLayout& band, int x, int y, MotionVector mv) {
  const int dx = mv.x >> 1, dy = mv.y >> 1, hx = mv.x & 1, hy = mv.y & 1;
  // The decoder's bounds: the whole macroblock, and the sample right of or
  // below it when it interpolates, inside the aligned buffer.
  if (x + dx < 0 || y + dy < 0) return false;
  // hx and hy add the column or row that interpolation reads past the block.
  if (x + dx + band.mbSize + hx > band.pitch || y + dy + band.mbSize + hy > band.rows) return false;
  // Ours: the visible part of the macroblock reads visible samples.
  const int visibleW = std::min(band.mbSize, band.width - x);
  const int visibleH = std::min(band.mbSize, band.height - y);
  // A macroblock on the right or bottom edge covers fewer visible samples than mbSize. Example:
  // width 97, pitch 112, x = 80, mv.x = 4: the decoder's bound 80+2+16 = 98 fits in 112, but the
  // last visible sample read is 80+2+15 = 97, past column 96, so the vector is refused.
  return x + dx + visibleW - 1 + hx <= band.width - 1 && y + dy + visibleH - 1 + hy <= band.height - 1;
}

namespace {

// Rounds up, as _mm_avg_epu8 does, so the two SAD kernels agree.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

int Sad16Portable(const std::uint8_t* src, std::ptrdiff_t srcPitch, const std::uint8_t* ref,
                  std::ptrdiff_t refPitch, int kind) {
  int sad = 0;
  for (int i = 0; i < 16; ++i, src += srcPitch, ref += refPitch) {
    const std::uint8_t* below = ref + refPitch;
    for (int j = 0; j < 16; ++j) {
      int p;
      switch (kind) {
        case 0: p = ref[j]; break;
        case 1: p = Avg(ref[j], ref[j + 1]); break;
        case 2: p = Avg(ref[j], below[j]); break;
        default: p = Avg(Avg(ref[j], ref[j + 1]), Avg(below[j], below[j + 1])); break;
      }
      sad += std::abs(src[j] - p);
    }
  }
  return sad;
}

#if defined(__SSE2__)
inline __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

int Sad16Sse2(const std::uint8_t* src, std::ptrdiff_t srcPitch, const std::uint8_t* ref, std::ptrdiff_t refPitch,
              int kind) {
  // Each _mm_sad_epu8 leaves two 64-bit partial sums, one per 8-byte half, added together at the
  // end; the largest total, 16*16*255 = 65280, fits an int.
  __m128i acc = _mm_setzero_si128();
  switch (kind) {
    case 0:
      for (int i = 0; i < 16; ++i, src += srcPitch, ref += refPitch) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(src), Load(ref)));
      }
      break;
    case 1:
      for (int i = 0; i < 16; ++i, src += srcPitch, ref += refPitch) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(src), _mm_avg_epu8(Load(ref), Load(ref + 1))));
      }
      break;
    case 2: {
      // Each reference row is loaded once and reused as the upper row of the next step.
      __m128i above = Load(ref);
      for (int i = 0; i < 16; ++i, src += srcPitch, ref += refPitch) {
        const __m128i below = Load(ref + refPitch);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(src), _mm_avg_epu8(above, below)));
        above = below;
      }
      break;
    }
    default: {
      __m128i above = _mm_avg_epu8(Load(ref), Load(ref + 1));
      for (int i = 0; i < 16; ++i, src += srcPitch, ref += refPitch) {
        const __m128i below = _mm_avg_epu8(Load(ref + refPitch), Load(ref + refPitch + 1));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(src), _mm_avg_epu8(above, below)));
        above = below;
      }
      break;
    }
  }
  return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc));
}
#endif

}  // namespace

int Sad16(const std::uint8_t* src, std::ptrdiff_t srcPitch, const std::uint8_t* ref, std::ptrdiff_t refPitch,
          int kind, Kernels kernels) {
#if defined(__SSE2__)
  if (kernels == Kernels::Best) return Sad16Sse2(src, srcPitch, ref, refPitch, kind);
#endif
  return Sad16Portable(src, srcPitch, ref, refPitch, kind);
}

// The +128 maps the buffer's signed samples onto 0..255. The SSE2 path adds with saturation and
// packs with unsigned saturation, matching the clamp: -200 becomes 0, 200 becomes 255. The last
// count % 16 samples, or all of them when Portable, take the scalar loop.
void ToSamples(const std::int16_t* in, std::uint8_t* out, std::size_t count, Kernels kernels) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (kernels == Kernels::Best) {
    const __m128i bias = _mm_set1_epi16(128);
    for (; i + 16 <= count; i += 16) {
      const __m128i a = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), bias);
      const __m128i b = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)), bias);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
  }
#endif
  for (; i < count; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(in[i] + 128, 0, 255));
}

}  // namespace vfw::indeo
