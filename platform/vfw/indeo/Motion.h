// Motion compensation as the decoder performs it (half-pel vectors,
// averages rounded down, int16 references that are never clipped) and the
// encoder's search for a macroblock's vector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vfw/indeo/Picture.h"

namespace vfw::indeo {

// A motion vector in half-pels.
struct MotionVector {
  int x = 0;
  int y = 0;
  bool operator==(const MotionVector&) const = default;
};

// The chroma vector that a chroma band inherits from a luma vector: the
// luma macroblock is four times the chroma one.
inline MotionVector ChromaVector(MotionVector luma) {
  auto scale = [](int mv) { return (mv + (mv > 0 ? 1 : 0) + 1) >> 2; };
  return {scale(luma.x), scale(luma.y)};
}

// The prediction of the size x size block at (x, y) moved by `mv`, into
// `out` (pitch `outPitch`).
void Predict(const std::int16_t* ref, const BandLayout& band, int x, int y, MotionVector mv, int size,
             std::int16_t* out, std::ptrdiff_t outPitch);

// Whether the macroblock at (x, y) may use `mv`: the decoder accepts it
// (the block it reads lies inside the band buffer) and every visible sample
// is predicted from visible samples only, so that what a decoder keeps
// outside the picture never shows.
bool VectorAllowed(const BandLayout& band, int x, int y, MotionVector mv);

// Sum of absolute differences between a size x size block of the source
// and of a prediction (both int16, their own pitches).
int BlockSad(const std::int16_t* a, std::ptrdiff_t aPitch, const std::int16_t* b, std::ptrdiff_t bPitch,
             int size);

}  // namespace vfw::indeo
