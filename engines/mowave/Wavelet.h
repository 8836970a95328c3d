// Reversible integer 5/3 wavelet (lifting with symmetric extension) over a
// plane, several levels, any size from 1 x 1.
//
// Each plane owns two buffers `a` and `b` of width x height ints (stride =
// width). The samples start in `a`; level k reads the previous low band from
// one buffer and writes its four bands into the other (level 1: a -> b), so no
// band is copied back. Decoding runs the other way and ends with the samples
// in `a`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Picture.h"

namespace mowave {

// Largest coefficient magnitude the decoder lets through: the 5/3 transform of
// 9-bit samples (RCT chroma) stays well below it over six levels, and it keeps
// the inverse of a damaged frame free of overflow.
constexpr int32_t kCoefMax = 1 << 17;

enum Orientation { kLL = 0, kHL = 1, kLH = 2, kHH = 3 };

struct Band {
  int32_t* data = nullptr;
  size_t stride = 0;
  int width = 0;
  int height = 0;
  int level = 0;  // 1 = finest
  int orientation = kLL;
};

constexpr int BandCount(int levels) { return 3 * levels + 1; }
constexpr int kMaxBands = BandCount(kMaxLevels);

// The bands of a plane in coding order: the coarsest LL, then HL, LH, HH from
// the coarsest level to the finest. Returns their number.
int PlaneBands(const PlaneInfo& p, int32_t* a, int32_t* b, Band* bands);

// Scratch ints that Forward and Inverse need for a plane of this width.
constexpr size_t TransformScratch(int width) { return 4 * static_cast<size_t>(width) + 8; }

void ForwardTransform(const PlaneInfo& p, int32_t* a, int32_t* b, int32_t* scratch);
void InverseTransform(const PlaneInfo& p, int32_t* a, int32_t* b, int32_t* scratch);

// Energy of the synthesis function of one coefficient of a band (how much a
// unit error in that band adds to the squared error of the samples).
double SynthesisEnergy(int level, int orientation);

}  // namespace mowave
