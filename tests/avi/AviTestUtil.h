// Synthetic pictures of the AVI tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wintypes.h"

namespace avitest {

// Builds an uncompressed BI_RGB header for a bottom-up DIB, since the height is positive.
// biSizeImage is the DibStride row size times the height, and both resolutions are fixed at 120
// pixels per metre.
inline win::BITMAPINFOHEADER PictureFormat(int width, int height, int bits) {
  win::BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = static_cast<win::WORD>(bits);
  bih.biCompression = win::BI_RGB;
  bih.biSizeImage = win::DibStride(width, static_cast<win::WORD>(bits)) * static_cast<win::DWORD>(height);
  bih.biXPelsPerMeter = 120;
  bih.biYPelsPerMeter = 120;
  return bih;
}

// A moving picture: a gradient with a bright square that travels with `frame`.
inline std::vector<std::uint8_t> MakePicture(int width, int height, int bits, int frame) {
  // Rows are DibStride bytes apart, and any padding bytes at the end of a row stay zero.
  const std::size_t stride = win::DibStride(width, static_cast<win::WORD>(bits));
  std::vector<std::uint8_t> pic(stride * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red rises across x and green down y. Blue steps by 8 with each frame and wraps at 256.
      int r = (x * 255) / width, g = (y * 255) / height, b = (frame * 8) & 255;
      // The 40-pixel square wraps inside width − 40 and height − 40. For example, width 64 and
      // frame 5 give sx = 35 % 24 = 11. When a side is 40 or less, the modulus is 1 and the square
      // stays at 0.
      int sx = (frame * 7) % (width > 40 ? width - 40 : 1), sy = (frame * 3) % (height > 40 ? height - 40 : 1);
      if (x >= sx && x < sx + 40 && y >= sy && y < sy + 40) r = g = b = 250;
      std::uint8_t* p = pic.data() + static_cast<std::size_t>(y) * stride;
      // 24-bit pixels are stored blue, green, red. Any other depth takes the 2-byte 5-5-5 path.
      if (bits == 24) {
        p[3 * x] = static_cast<std::uint8_t>(b);
        p[3 * x + 1] = static_cast<std::uint8_t>(g);
        p[3 * x + 2] = static_cast<std::uint8_t>(r);
      } else {
        // Each channel keeps its top 5 bits. r = 250 gives 31 << 10, and the 16-bit value is
        // stored low byte first.
        auto v = static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        p[2 * x] = static_cast<std::uint8_t>(v);
        p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
  }
  return pic;
}

}  // namespace avitest
