// Motion compensation as the decoder performs it (half-pel vectors,
// averages rounded down, int16 references that are never clipped) and the
// encoder's search for a macroblock's vector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vfw/indeo/Kernels.h"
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

// Sum of absolute differences between a 16x16 block of 8-bit samples and
// the block of `ref` that a vector of half-pel `kind` reads: 0 whole pels,
// 1 a half to the right, 2 a half down, 3 both. Half pels are averages of
// 8-bit samples rounded up, pairwise for kind 3: close to the decoder's
// prediction, and what the search compares.
int Sad16(const std::uint8_t* src, std::ptrdiff_t srcPitch, const std::uint8_t* ref, std::ptrdiff_t refPitch,
          int kind, Kernels kernels = Kernels::Best);

// 8-bit samples of an int16 band buffer (+128, clipped), for the search.
void ToSamples(const std::int16_t* in, std::uint8_t* out, std::size_t count, Kernels kernels = Kernels::Best);

}  // namespace vfw::indeo
