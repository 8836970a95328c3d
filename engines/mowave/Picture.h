// Picture layouts of the colour codes and their planes: what is coded, how
// samples come out of a picture and go back into one.
#pragma once

#include <cstddef>
#include <cstdint>

// Hot loops get a second copy for current x86-64 processors (AVX2, BMI,
// LZCNT), chosen when the library loads.
// Their helpers are forced inline so that each copy gets its own. Not under
// ThreadSanitizer: the choosing function runs while the library is being
// relocated, before the sanitizer's own calls from it can be made.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_THREAD__)
#define MW_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define MW_HOT
#endif
#if defined(__GNUC__) || defined(__clang__)
#define MW_INLINE inline __attribute__((always_inline))
#else
#define MW_INLINE inline
#endif

namespace mowave {

constexpr int kPlanes = 3;
constexpr int kMaxLevels = 6;  // what a frame may carry; the encoder uses at most 5

// One coded plane: its size, wavelet levels and how much an error in it
// weighs in the picture's squared error (per sample).
struct PlaneInfo {
  int width = 0;
  int height = 0;
  int levels = 0;
  double importance = 1.0;
};

struct Geometry {
  int width = 0;
  int height = 0;
  int code = 0;
  size_t rowBytes = 0;      // packed formats: bytes per row, padded to 4
  size_t pictureBytes = 0;  // bytes of one picture
  int sampleBits = 8;       // 8, or 5 for RGB555
  int pictureBits = 16;     // bits a pixel of the colour code: 24, 16, 16 or 9
  PlaneInfo planes[kPlanes];
};

// Wavelet levels for a plane: at most 5, and the coarsest band keeps at least
// 4 samples in its shorter direction.
int LevelsFor(int width, int height);

// Fills the layout of a picture; false for an unsupported code or size.
[[nodiscard]] bool MakeGeometry(int width, int height, int code, Geometry* out);

// Samples of the picture into the three planes (each plane `width` ints per
// row, rows back to back), level-shifted around 0; RGB through the reversible
// colour transform (Y = (R + 2G + B) / 4, Cb = B - G, Cr = R - G).
void PictureToPlanes(const Geometry& g, const uint8_t* picture, int32_t* const planes[kPlanes]);

// The inverse: planes (clamped to the sample range) into a whole picture,
// padding bytes written as 0.
void PlanesToPicture(const Geometry& g, const int32_t* const planes[kPlanes], uint8_t* picture);

}  // namespace mowave
