/*
 * Converts between the caller's picture layouts and the three int32 sample planes that the wavelet
 * codes. MakeGeometry fixes, per colour code, the row and picture sizes and each plane's size,
 * importance and wavelet levels. PictureToPlanes and PlanesToPicture walk a picture with that same
 * Geometry, so both ends of a stream must build it from the same width, height and code. RGB codes
 * pass through an integer colour transform that the inverse undoes exactly, while YUV codes are
 * only shifted by 128. The inverse clamps every sample into its range and zeroes the row padding.
 */
#include "Picture.h"

#include <algorithm>
#include <cstring>

#include "MoWave.h"

namespace mowave {

namespace {

// Rounds up to a multiple of 4; for example, 15 becomes 16 and 16 stays 16.
size_t Pad4(size_t bytes) { return (bytes + 3) & ~size_t{3}; }

inline int32_t Clamp(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Forward reversible colour transform of one pixel.
inline void Rct(int32_t r, int32_t g, int32_t b, int32_t shift, int32_t* y, int32_t* cb,
                int32_t* cr) {
  *y = ((r + 2 * g + b) >> 2) - shift;
  *cb = b - g;
  *cr = r - g;
}

// Because R + 2G + B = 4G + Cb + Cr, Y + shift equals G + floor((Cb + Cr) / 4), so gg is exactly
// G. Example: R 200, G 100, B 50 give Cb -50, Cr 100 and Y = (450 >> 2) - 128 = -16; going back,
// gg = 112 - (50 >> 2) = 100. The clamps only act on values that a lossy decode has moved.
inline void InverseRct(int32_t y, int32_t cb, int32_t cr, int32_t shift, int32_t hi, int32_t* r,
                       int32_t* g, int32_t* b) {
  const int32_t gg = y + shift - ((cb + cr) >> 2);
  *r = Clamp(cr + gg, hi);
  *g = Clamp(gg, hi);
  *b = Clamp(cb + gg, hi);
}

}  // namespace

// The shifted sum is the coarsest band's size after one more level, rounded up, and a level is
// added while that size stays at least 4. Example: 480 gives 240, 120, 60, 30 and 15, then stops
// at 5 levels; 7 gives 4 then 2, so 1 level; 3 gives 0 levels.
int LevelsFor(int width, int height) {
  const int shorter = std::min(width, height);
  int levels = 0;
  while (levels < 5 && ((shorter + (2 << levels) - 1) >> (levels + 1)) >= 4) ++levels;
  return levels;
}

bool MakeGeometry(int width, int height, int code, Geometry* out) {
  if (width < 1 || height < 1 || width > MW_MAX_DIMENSION || height > MW_MAX_DIMENSION) {
    return false;
  }
  Geometry g;
  g.width = width;
  g.height = height;
  g.code = code;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  switch (code) {
    case MW_COLOUR_RGB24:
    case MW_COLOUR_RGB555: {
      const bool rgb24 = code == MW_COLOUR_RGB24;
      g.rowBytes = Pad4(w * (rgb24 ? 3 : 2));
      g.pictureBytes = g.rowBytes * h;
      g.sampleBits = rgb24 ? 8 : 5;
      g.pictureBits = rgb24 ? 24 : 16;
      // An error in Y moves all three components; one in Cb or Cr moves
      // them by -1/4, 3/4, -1/4.
      const double importance[kPlanes] = {3.0, 11.0 / 16, 11.0 / 16};
      // These are the squared errors summed over the three components: Y gives 1 + 1 + 1 = 3, and
      // Cb or Cr gives 1/16 + 9/16 + 1/16 = 11/16. All three planes are the full picture size.
      for (int p = 0; p < kPlanes; ++p) g.planes[p] = {width, height, 0, importance[p]};
      break;
    }
    // sampleBits and pictureBits keep their defaults. Example: width 5 gives cw 3, a Y plane 6
    // wide and rows of 12 bytes.
    case MW_COLOUR_YUY2: {
      // An odd width still fills its last Y0 U Y1 V group: that Y1 is coded too.
      const int cw = (width + 1) / 2;
      g.rowBytes = Pad4(static_cast<size_t>(cw) * 4);
      g.pictureBytes = g.rowBytes * h;
      g.planes[0] = {2 * cw, height, 0, 1.0};
      g.planes[1] = {cw, height, 0, 1.0};
      g.planes[2] = {cw, height, 0, 1.0};
      break;
    }
    case MW_COLOUR_YVU9: {
      const int cw = (width + 3) / 4, ch = (height + 3) / 4;
      g.rowBytes = w;
      // The planes lie back to back with no row padding; for example, 10 × 10 gives 100 + 2 × 3 ×
      // 3 = 118 bytes.
      g.pictureBytes = w * h + 2 * static_cast<size_t>(cw) * static_cast<size_t>(ch);
      g.pictureBits = 9;
      g.planes[0] = {width, height, 0, 1.0};
      g.planes[1] = {cw, ch, 0, 1.0};  // V
      g.planes[2] = {cw, ch, 0, 1.0};  // U
      break;
    }
    default:
      return false;
  }
  // Levels follow each plane's own size, so a small chroma plane may get fewer levels than Y.
  for (auto& p : g.planes) p.levels = LevelsFor(p.width, p.height);
  *out = g;
  return true;
}

// Each planes[p] must hold that plane's width × height ints. Packed rows start at rowBytes steps,
// and their padding is never read.
MW_HOT void PictureToPlanes(const Geometry& g, const uint8_t* picture, int32_t* const planes[kPlanes]) {
  const int w = g.width, h = g.height;
  switch (g.code) {
    case MW_COLOUR_RGB24:
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = picture + g.rowBytes * y;
        int32_t* py = planes[0] + static_cast<size_t>(w) * y;
        int32_t* pb = planes[1] + static_cast<size_t>(w) * y;
        int32_t* pr = planes[2] + static_cast<size_t>(w) * y;
        // The bytes are B, G, R, so R sits at offset 2; the shift of 128 centres Y of 8-bit
        // samples on 0, as 16 does for 5-bit ones below.
        for (int x = 0; x < w; ++x) Rct(s[3 * x + 2], s[3 * x + 1], s[3 * x], 128, &py[x], &pb[x], &pr[x]);
      }
      break;
    case MW_COLOUR_RGB555:
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = picture + g.rowBytes * y;
        int32_t* py = planes[0] + static_cast<size_t>(w) * y;
        int32_t* pb = planes[1] + static_cast<size_t>(w) * y;
        int32_t* pr = planes[2] + static_cast<size_t>(w) * y;
        for (int x = 0; x < w; ++x) {
          const uint32_t v = s[2 * x] | (s[2 * x + 1] << 8);
          Rct((v >> 10) & 31, (v >> 5) & 31, v & 31, 16, &py[x], &pb[x], &pr[x]);
        }
      }
      break;
    case MW_COLOUR_YUY2: {
      const int cw = g.planes[1].width;
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = picture + g.rowBytes * y;
        int32_t* py = planes[0] + static_cast<size_t>(2 * cw) * y;
        int32_t* pu = planes[1] + static_cast<size_t>(cw) * y;
        int32_t* pv = planes[2] + static_cast<size_t>(cw) * y;
        // Each four-byte group gives two Y samples and one U and one V. With an odd width, the
        // last group's second Y is still coded, since the plane is 2 × cw wide.
        for (int x = 0; x < cw; ++x) {
          py[2 * x] = s[4 * x] - 128;
          pu[x] = s[4 * x + 1] - 128;
          py[2 * x + 1] = s[4 * x + 2] - 128;
          pv[x] = s[4 * x + 3] - 128;
        }
      }
      break;
    }
    // The three planes are read contiguously, Y then V then U, and rowBytes plays no part.
    case MW_COLOUR_YVU9: {
      const uint8_t* s = picture;
      for (int p = 0; p < kPlanes; ++p) {
        const size_t n = static_cast<size_t>(g.planes[p].width) * g.planes[p].height;
        for (size_t i = 0; i < n; ++i) planes[p][i] = s[i] - 128;
        s += n;
      }
      break;
    }
    default:
      break;
  }
}

// picture must hold pictureBytes, and every byte of it is written, padding included.
MW_HOT void PlanesToPicture(const Geometry& g, const int32_t* const planes[kPlanes], uint8_t* picture) {
  const int w = g.width, h = g.height;
  switch (g.code) {
    case MW_COLOUR_RGB24:
      for (int y = 0; y < h; ++y) {
        uint8_t* d = picture + g.rowBytes * y;
        const int32_t* py = planes[0] + static_cast<size_t>(w) * y;
        const int32_t* pb = planes[1] + static_cast<size_t>(w) * y;
        const int32_t* pr = planes[2] + static_cast<size_t>(w) * y;
        for (int x = 0; x < w; ++x) {
          int32_t r, gg, b;
          InverseRct(py[x], pb[x], pr[x], 128, 255, &r, &gg, &b);
          d[3 * x] = static_cast<uint8_t>(b);
          d[3 * x + 1] = static_cast<uint8_t>(gg);
          d[3 * x + 2] = static_cast<uint8_t>(r);
        }
        std::memset(d + 3 * static_cast<size_t>(w), 0, g.rowBytes - 3 * static_cast<size_t>(w));
      }
      break;
    case MW_COLOUR_RGB555:
      for (int y = 0; y < h; ++y) {
        uint8_t* d = picture + g.rowBytes * y;
        const int32_t* py = planes[0] + static_cast<size_t>(w) * y;
        const int32_t* pb = planes[1] + static_cast<size_t>(w) * y;
        const int32_t* pr = planes[2] + static_cast<size_t>(w) * y;
        for (int x = 0; x < w; ++x) {
          int32_t r, gg, b;
          InverseRct(py[x], pb[x], pr[x], 16, 31, &r, &gg, &b);
          // After clamping, each component is at most 31, so the fields never overlap and bit 15
          // stays 0.
          const uint32_t v = static_cast<uint32_t>(b | (gg << 5) | (r << 10));
          d[2 * x] = static_cast<uint8_t>(v);
          d[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
        std::memset(d + 2 * static_cast<size_t>(w), 0, g.rowBytes - 2 * static_cast<size_t>(w));
      }
      break;
    case MW_COLOUR_YUY2: {
      const int cw = g.planes[1].width;
      for (int y = 0; y < h; ++y) {
        uint8_t* d = picture + g.rowBytes * y;
        const int32_t* py = planes[0] + static_cast<size_t>(2 * cw) * y;
        const int32_t* pu = planes[1] + static_cast<size_t>(cw) * y;
        const int32_t* pv = planes[2] + static_cast<size_t>(cw) * y;
        for (int x = 0; x < cw; ++x) {
          d[4 * x] = static_cast<uint8_t>(Clamp(py[2 * x] + 128, 255));
          d[4 * x + 1] = static_cast<uint8_t>(Clamp(pu[x] + 128, 255));
          d[4 * x + 2] = static_cast<uint8_t>(Clamp(py[2 * x + 1] + 128, 255));
          d[4 * x + 3] = static_cast<uint8_t>(Clamp(pv[x] + 128, 255));
        }
        std::memset(d + 4 * static_cast<size_t>(cw), 0, g.rowBytes - 4 * static_cast<size_t>(cw));
      }
      break;
    }
    case MW_COLOUR_YVU9: {
      uint8_t* d = picture;
      for (int p = 0; p < kPlanes; ++p) {
        const size_t n = static_cast<size_t>(g.planes[p].width) * g.planes[p].height;
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(Clamp(planes[p][i] + 128, 255));
        d += n;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace mowave
