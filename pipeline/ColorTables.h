// Picture operations applied after decoding: YUY2 to a bottom-up 24-bit DIB
// through fixed-point lookup tables, 24-bit to 16-bit 5-5-5, and the line
// doubler for 640-wide pictures that the recorder stores as 240 lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/wintypes.h"

// Video-range BT.601 YCbCr (luma 16..235) to BGR in 16.16 fixed point: the
// recorders store video-range YCbCr. Built at compile time, so the tables are
// ready before any other static object could use them.
class CColorTables {
 public:
  constexpr CColorTables() {
    for (int i = 0; i < 256; ++i) {
      m_crToRed[i] = (i - 128) * 104597;    // 1.596
      m_cbToBlue[i] = (i - 128) * 132201;   // 2.017
      m_cbToGreen[i] = (i - 128) * 25675;   // 0.392
      m_crToGreen[i] = (i - 128) * 53279;   // 0.813
      m_luma[i] = (i - 16) * 76309;         // 1.164
    }
    // The same values as B G R 0 lanes, green negated, so that one pixel is
    // luma + Cb + Cr lane by lane.
    for (int i = 0; i < 256; ++i) {
      m_cbLanes[i][0] = m_cbToBlue[i];
      m_cbLanes[i][1] = -m_cbToGreen[i];
      m_crLanes[i][1] = -m_crToGreen[i];
      m_crLanes[i][2] = m_crToRed[i];
      m_lumaLanes[i][0] = m_lumaLanes[i][1] = m_lumaLanes[i][2] = m_luma[i];
    }
    for (int k = 0; k < kClampSize; ++k) {
      m_abClamp[k] = static_cast<std::uint8_t>(k < kClampBias ? 0 : k >= kClampBias + 256 ? 255 : k - kClampBias);
    }
  }

  // Top-down YUY2 (Y0 U Y1 V per pair of pixels, rows of 2 x width bytes) to
  // a bottom-up 24-bit DIB with rows of 3 x width bytes, both without row
  // padding: source row 0 becomes the last output row. Four table reads per
  // pair, one per pixel for luma, one clamp read per component. Width must
  // be even and positive; anything else writes nothing.
  void YuyvToBgr24(const win::BYTE* src, win::BYTE* dst, int width, int height) const;

  // The same, for callers that hold their buffer sizes: false, and nothing
  // written, when the picture does not fit either buffer or the width is odd.
  [[nodiscard]] bool YuyvToBgr24(std::span<const win::BYTE> src, std::span<win::BYTE> dst,
                                 int width, int height) const;

  // YUY2 straight to the 16-bit 5-5-5 picture that YuyvToBgr24 followed by
  // Bgr24ToRgb16 make, word for word, without the 24-bit step: top-down
  // rows of 2 x width bytes in, a bottom-up picture of rows of 2 x width
  // bytes out. With `repeat` 2 every output row is written twice, as
  // DoubleLines doubles a 240-line picture: source row k lands on rows
  // 2 (height - 1 - k) and 2 (height - 1 - k) + 1. Computed in 32-bit
  // integers without tables (the coefficients split into 65536 a + b, so
  // that the sums are exactly the table sums). False, and nothing written,
  // when the picture does not fit either buffer, the width is odd or
  // `repeat` is not 1 or 2.
  [[nodiscard]] bool YuyvToRgb16(std::span<const win::BYTE> src, std::span<win::WORD> dst,
                                 int width, int height, int repeat = 1) const;

  // The sums a conversion can produce lie in -384..639 after the shift.
  static constexpr int kClampBias = 384;
  static constexpr int kClampSize = 1024;

  std::int32_t m_crToRed[256]{};
  std::int32_t m_cbToBlue[256]{};
  std::int32_t m_cbToGreen[256]{};
  std::int32_t m_crToGreen[256]{};
  std::int32_t m_luma[256]{};
  std::uint8_t m_abClamp[kClampSize]{};
  // Lane tables for the vector path: blue, green, red, 0.
  alignas(16) std::int32_t m_cbLanes[256][4]{};
  alignas(16) std::int32_t m_crLanes[256][4]{};
  alignas(16) std::int32_t m_lumaLanes[256][4]{};
};

extern const CColorTables g_colorTables;

// 24-bit B G R pixels to 16-bit words in the 5-5-5 layout of a 16-bit BI_RGB
// DIB (blue bits 0-4, green 5-9, red 10-14, bit 15 clear), the same layout
// as the "RGB2" pictures of the MPEG-4 decoder. Pixel order is kept.
void Bgr24ToRgb16(const win::BYTE* src, win::WORD* dst, unsigned count);

// The same with buffer sizes: false, and nothing written, when `count`
// pixels do not fit either buffer.
[[nodiscard]] bool Bgr24ToRgb16(std::span<const win::BYTE> src, std::span<win::WORD> dst,
                                unsigned count);

// Turns a 640 x 240 picture into 640 x 480 in place, each line twice: row k
// goes to rows 2k + 1 and 2k, last row first so nothing is overwritten before
// it is copied. The buffer must hold 480 rows of 640 x bitCount / 8 bytes. A
// null picture, or a bit count other than 8, 16 or 24 (the picture buffer
// holds 640 x 480 x 3 bytes), is left alone.
void DoubleLines(win::BYTE* picture, int bitCount);

// The size of the MJPG path's two work buffers (YUY2 from the decoder, then
// 24-bit): 204,800 pixels (640 x 240 or 320 x 240 and smaller). Each decode
// stage owns its own pair.
inline constexpr std::size_t kMjpgWorkBytes = 614400;
