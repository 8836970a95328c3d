// Pictures of every colour code and small helpers shared by the MoWave tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "NaturalPicture.h"

namespace mwtest {

// The engine's colour codes.
constexpr int kRgb24 = 2, kRgb555 = 3, kYuy2 = 5, kYvu9 = 6;

inline size_t Pad4(size_t n) { return (n + 3) & ~size_t{3}; }

// Bytes of one picture of the colour code, as the engine lays it out.
inline size_t PictureBytes(int code, int w, int h) {
  switch (code) {
    case kRgb24: return Pad4(3 * static_cast<size_t>(w)) * h;
    case kRgb555: return Pad4(2 * static_cast<size_t>(w)) * h;
    case kYuy2: return Pad4(4 * static_cast<size_t>((w + 1) / 2)) * h;
    case kYvu9: return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4);
    default: return 0;
  }
}

// A natural-looking picture in the colour code.
inline std::vector<uint8_t> Natural(int code, int w, int h, uint32_t seed) {
  const RgbPicture rgb = NaturalPicture(w, h, seed);
  switch (code) {
    case kRgb24: return ToRgb24(rgb);
    case kRgb555: return ToRgb555(rgb);
    case kYuy2: return ToYuy2(rgb);
    default: return ToYvu9(rgb);
  }
}

// Random bytes: nothing to compress.
inline std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(bytes);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace mwtest
