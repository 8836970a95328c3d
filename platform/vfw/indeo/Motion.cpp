#include "platform/vfw/indeo/Motion.h"

#include <algorithm>
#include <cstdlib>

namespace vfw::indeo {

void Predict(const std::int16_t* ref, const BandLayout& band, int x, int y, MotionVector mv, int size,
             std::int16_t* out, std::ptrdiff_t outPitch) {
  const std::ptrdiff_t pitch = band.pitch;
  // Whole pels by an arithmetic shift (floor), the half in the low bit.
  const std::int16_t* src = ref + (y + (mv.y >> 1)) * pitch + x + (mv.x >> 1);
  const int kind = ((mv.y & 1) << 1) | (mv.x & 1);
  for (int i = 0; i < size; ++i, src += pitch, out += outPitch) {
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
  if (x + dx + band.mbSize + hx > band.pitch || y + dy + band.mbSize + hy > band.rows) return false;
  // Ours: the visible part of the macroblock reads visible samples.
  const int visibleW = std::min(band.mbSize, band.width - x);
  const int visibleH = std::min(band.mbSize, band.height - y);
  return x + dx + visibleW - 1 + hx <= band.width - 1 && y + dy + visibleH - 1 + hy <= band.height - 1;
}

int BlockSad(const std::int16_t* a, std::ptrdiff_t aPitch, const std::int16_t* b, std::ptrdiff_t bPitch,
             int size) {
  int sad = 0;
  for (int i = 0; i < size; ++i, a += aPitch, b += bPitch) {
    for (int j = 0; j < size; ++j) sad += std::abs(a[j] - b[j]);
  }
  return sad;
}

}  // namespace vfw::indeo
