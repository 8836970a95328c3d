// Quantisation and adaptive Rice coding of the wavelet bands.
//
// A coefficient's context is the activity of its quantised neighbours (west,
// north, north-west, north-east). Where they are all (nearly) zero the coder
// codes the run of zeros that starts there (adaptive run lengths, as in
// JPEG-LS run mode); elsewhere the magnitude goes out as a Rice code whose
// parameter each context learns from the magnitudes it has seen, followed by
// the sign. The coarsest low band is predicted from its neighbours (median
// edge detector) and its residuals are coded the same way.
#pragma once

#include <cmath>
#include <cstdint>

#include "BitIO.h"
#include "Wavelet.h"

namespace mowave {

// Quantiser steps travel in sixteenths (16 = step 1 = lossless for that band).
constexpr uint32_t kStepOne = 16;
constexpr uint32_t kStepMax = 65535;

// Ints of row scratch the band coders need for a band of this width: two rows
// of quantised values, a row of activities and a bit map of a row.
constexpr size_t BandScratch(int width) {
  return 3 * (static_cast<size_t>(width) + 2) + 2 * (static_cast<size_t>(width) / 64 + 2) + 2;
}

struct RiceStat {
  uint32_t a;  // sum of magnitudes seen
  uint32_t n;  // how many
  uint32_t k;  // the Rice parameter they give
};

constexpr int kBuckets = 16;

// Adaptive state of one plane, reset at the start of every plane.
struct PlaneContexts {
  RiceStat regular[kBuckets];
  RiceStat lowBand[kBuckets];
  RiceStat interrupt;  // the value that ends a run
  int runIndex;        // the run coder's block size
  void Reset();
};

// Reconstruction offset: a non-zero value q decodes to (q + 3/16) steps.
constexpr uint32_t kRho16 = 3;

// The magnitude a decoder gives a quantised magnitude q (without the limit).
inline double ReconstructedMagnitude(uint32_t q, uint32_t step16) {
  if (q == 0) return 0;
  const uint32_t rho = step16 > kStepOne ? kRho16 : 0;
  return std::floor((static_cast<double>(q) * 16 + rho) * step16 / 256.0);
}

// Encoder side of a band's quantiser: q = sign(c) * floor(|c| / step + rounding).
struct Quantiser {
  float inverse;
  float rounding;
  static Quantiser For(uint32_t step16, float rounding);
  int32_t operator()(int32_t c) const {
    const int32_t m = c < 0 ? -c : c;
    const int32_t q = static_cast<int32_t>(static_cast<float>(m) * inverse + rounding);
    return c < 0 ? -q : q;
  }
};

// Codes the band (the coarsest low band when `lowBand`). `scratch` holds
// BandScratch(band.width) ints.
void EncodeBand(BitWriter& bw, PlaneContexts& ctx, const Band& band, bool lowBand,
                const Quantiser& quant, int32_t* scratch);

// Decodes a band and writes its dequantised coefficients. False when the data
// cannot be a coded band (the caller also checks the reader for an overrun).
[[nodiscard]] bool DecodeBand(BitReader& br, PlaneContexts& ctx, const Band& band, bool lowBand,
                              uint32_t step16, int32_t* scratch);

}  // namespace mowave
