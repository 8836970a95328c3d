// The slant transforms of Indeo Video 5.
//
// The inverse transforms are the decoder's integer butterflies, bit for bit:
// the encoder reconstructs with them, so its pictures are the decoder's.
// The forward transforms are the exact inverses of the same transforms
// taken without their rounding (a slant matrix is not orthogonal, so its
// transpose would not do): fixed-point matrices computed at compile time.
//
// Coefficients and pixels of a block are in raster order; a block of
// coefficients is row-major with the vertical frequency as the row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vfw/indeo/Kernels.h"

namespace vfw::indeo {

// Residual or sample block -> coefficients (8x8: 64 values, 4x4: 16). The
// DC coefficient is twice the block's mean. Inputs within +-2047.
void ForwardSlant8x8(const std::int16_t* in, std::ptrdiff_t pitch, std::int32_t* out,
                     Kernels kernels = Kernels::Best);
void ForwardSlant4x4(const std::int16_t* in, std::ptrdiff_t pitch, std::int32_t* out);

// Coefficients -> the block written into `out` (int16, as the decoder
// stores it), columns first, then rows with (x + 1) >> 1. The vector code
// saturates what would not fit int16, where the decoder would wrap; blocks
// of real pictures never come near.
void InverseSlant8x8(const std::int32_t* in, std::int16_t* out, std::ptrdiff_t pitch,
                     Kernels kernels = Kernels::Best);
void InverseSlant4x4(const std::int32_t* in, std::int16_t* out, std::ptrdiff_t pitch);

// A block whose only coefficient is `dc`: every sample (dc + 1) >> 1, as
// both the full inverse and the decoder's shortcut for uncoded intra
// blocks give it.
void FlatBlock(std::int32_t dc, int size, std::int16_t* out, std::ptrdiff_t pitch);

}  // namespace vfw::indeo
