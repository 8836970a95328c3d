// The picture that travels through the frame pipeline: one value with its
// size, stride, pixel format and bytes. Each stage takes a picture and hands
// one on; nothing else describes it, so no stage rewrites another's format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/wintypes.h"

enum class PixelFormat : std::uint8_t {
  None,
  Rgb555,  // 16-bit BI_RGB words: blue bits 0-4, green 5-9, red 10-14
  Bgr24,   // bytes blue, green, red
  Yuy2,    // Y0 U Y1 V for each pair of pixels
};

constexpr int BitsPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::Rgb555:
    case PixelFormat::Yuy2: return 16;
    case PixelFormat::Bgr24: return 24;
    default: return 0;
  }
}

struct Picture {
  int width = 0;
  int height = 0;           // rows
  std::size_t stride = 0;   // bytes from one stored row to the next
  PixelFormat format = PixelFormat::None;
  bool bottomUp = true;     // row 0 of the picture (its top) is stored last, as in a DIB
  std::vector<win::BYTE> bytes;

  bool Empty() const { return format == PixelFormat::None || bytes.empty(); }
  std::size_t SizeBytes() const { return stride * static_cast<std::size_t>(height); }

  // Makes room for a picture of that shape, rows padded to 4 bytes as a DIB
  // has them. The bytes keep their capacity from one frame to the next.
  void Reshape(int w, int h, PixelFormat f, bool bottom = true) {
    width = w;
    height = h;
    format = f;
    bottomUp = bottom;
    stride = win::DibStride(w, BitsPerPixel(f));
    bytes.resize(SizeBytes());
  }

  // The bitmap header of a BI_RGB DIB that describes this picture (for the
  // drawing layer and the AVI stream format); 120 pixels per metre.
  win::BITMAPINFOHEADER Header() const {
    win::BITMAPINFOHEADER bih{};
    bih.biSize = sizeof(win::BITMAPINFOHEADER);
    bih.biWidth = width;
    bih.biHeight = bottomUp ? height : -height;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<win::WORD>(BitsPerPixel(format));
    bih.biCompression = format == PixelFormat::Yuy2 ? win::MakeFourCC("YUY2") : win::BI_RGB;
    bih.biSizeImage = static_cast<win::DWORD>(SizeBytes());
    bih.biXPelsPerMeter = 120;
    bih.biYPelsPerMeter = 120;
    return bih;
  }
};
