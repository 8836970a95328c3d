// Colour conversion between the packed pictures that cross the compression
// manager (16-bit 5-5-5 and 24-bit BGR DIBs, YUY2) and the planar YUV 4:2:0
// (I420) pictures of the MS-MPEG-4 codecs. Internal to the drivers.
//
// BT.601 with video range (Y 16..235, U and V 16..240), as libswscale
// converts by default. Chroma is sited between the four luma samples it
// covers (the default of libswscale and of MPEG-1 and MPEG-4):
//  - to 4:2:0, chroma is the mean of the 2x2 block it covers;
//  - from 4:2:0, chroma is interpolated at every pixel with libswscale's
//    bicubic kernel, separably (into YUY2 vertically only). A pixel lies a
//    quarter of a chroma sample from the nearer sample, three quarters from
//    the farther one: weights 112, 31 and, for the next sample out on
//    either side, -11 and -4 (in 128ths). This is a sharper picture than
//    bilinear interpolation gives, and the round trip through a 2x2 mean
//    keeps more of a colour edge.
// A side of odd length repeats its last pixel or chroma sample. 5-bit
// components count as value * 8 on the 8-bit scale in both directions, as
// libswscale reads them, and 8-bit results go to 5 bits by rounding.
//
// Packed pictures are given by their top line and the step in bytes to the
// line below it: a bottom-up DIB is its last row with a negative step, so
// no picture is turned over or copied. Only `width` pixels of each line are
// read or written, never a DIB's padding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vfw::detail {

struct Plane420 {
  std::uint8_t* y;
  std::uint8_t* u;
  std::uint8_t* v;
  std::ptrdiff_t yStep, uStep, vStep;
};

struct ConstPlane420 {
  const std::uint8_t* y;
  const std::uint8_t* u;
  const std::uint8_t* v;
  std::ptrdiff_t yStep, uStep, vStep;
};

// The vector code (SSE2 on x86-64, and for 5-5-5 to 4:2:0 AVX2 where the
// processor has it), SSE2 alone, or the portable code; all give the same
// bytes, and tests compare them.
enum class Kernels { Best, Sse2, Portable };

// Sides from 1 up; YUY2 has an even width. The planes hold (width + 1) / 2
// by (height + 1) / 2 chroma samples.
void Rgb555ToI420(const std::uint8_t* top, std::ptrdiff_t step, int width, int height,
                  const Plane420& out, Kernels kernels = Kernels::Best);
void Bgr24ToI420(const std::uint8_t* top, std::ptrdiff_t step, int width, int height,
                 const Plane420& out, Kernels kernels = Kernels::Best);
void Yuy2ToI420(const std::uint8_t* top, std::ptrdiff_t step, int width, int height,
                const Plane420& out, Kernels kernels = Kernels::Best);

void I420ToRgb555(const ConstPlane420& in, int width, int height, std::uint8_t* top,
                  std::ptrdiff_t step, Kernels kernels = Kernels::Best);
void I420ToBgr24(const ConstPlane420& in, int width, int height, std::uint8_t* top,
                 std::ptrdiff_t step, Kernels kernels = Kernels::Best);
void I420ToYuy2(const ConstPlane420& in, int width, int height, std::uint8_t* top,
                std::ptrdiff_t step, Kernels kernels = Kernels::Best);

// The arithmetic of one sample, in integers, shared by every kernel (and by
// the tests' plain references). Coefficients are BT.601 video range, rounded.
namespace bt601 {

// RGB -> YUV, 15 fractional bits.
constexpr int kYR = 8414, kYG = 16519, kYB = 3208;
constexpr int kUR = -4857, kUG = -9535, kUB = 14392;  // sums to 0: grey has no colour
constexpr int kVR = 14392, kVG = -12052, kVB = -2340;

// YUV -> RGB, 13 fractional bits.
constexpr int kY = 9539, kRV = 13075, kGU = -3209, kGV = -6660, kBU = 16525;

// Luma of one pixel of 8-bit components.
inline std::uint8_t Luma(int r, int g, int b) {
  return static_cast<std::uint8_t>(16 + ((kYR * r + kYG * g + kYB * b + (1 << 14)) >> 15));
}

// Chroma of a 2x2 block from the sums of its four pixels' 8-bit components,
// rounded to nearest (halves up).
inline std::uint8_t ChromaU(int sumR, int sumG, int sumB) {
  return static_cast<std::uint8_t>(128 + ((kUR * sumR + kUG * sumG + kUB * sumB + (1 << 16)) >> 17));
}
inline std::uint8_t ChromaV(int sumR, int sumG, int sumB) {
  return static_cast<std::uint8_t>(128 + ((kVR * sumR + kVG * sumG + kVB * sumB + (1 << 16)) >> 17));
}

inline std::uint8_t Clamp255(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Weights of the four chroma samples around a pixel, in 128ths: the nearer
// and the farther sample, and the next ones out beyond each.
constexpr int kNear = 112, kFar = 31, kNearOut = -11, kFarOut = -4;
inline int Cubic(int nearer, int farther, int nearerOut, int fartherOut) {
  return kNear * nearer + kFar * farther + kNearOut * nearerOut + kFarOut * fartherOut;
}

// One pixel from its luma and its interpolated chroma at 16 times the
// 8-bit scale (may lie outside 0..255 * 16 where the kernel overshoots).
struct Rgb8 {
  std::uint8_t r, g, b;
};
inline Rgb8 ToRgb(int y, int u16, int v16) {
  const int yc = kY * ((y - 16) * 16) + (1 << 16);
  const int uc = u16 - 128 * 16, vc = v16 - 128 * 16;
  return {Clamp255((yc + kRV * vc) >> 17), Clamp255((yc + kGU * uc + kGV * vc) >> 17),
          Clamp255((yc + kBU * uc) >> 17)};
}

// 8 bits to 5, to the nearest level.
inline int To5(int v) { return std::min((v + 4) >> 3, 31); }
inline std::uint16_t Pack555(Rgb8 c) {
  return static_cast<std::uint16_t>((To5(c.r) << 10) | (To5(c.g) << 5) | To5(c.b));
}

}  // namespace bt601
}  // namespace vfw::detail
