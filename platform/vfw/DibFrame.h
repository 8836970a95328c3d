// Pictures between the DIBs that cross the compression manager and the
// planar frames of libavcodec. Internal to the drivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/wintypes.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace vfw::detail {

// Largest picture side the drivers take; keeps every size product in 32 bits.
constexpr int kMaxSide = 4096;

enum class DibKind { Rgb555, Bgr24, Yuy2 };

// Where the rows of one DIB are.
struct DibLayout {
  DibKind kind;
  int width;
  int height;       // lines, always positive
  bool bottomUp;    // positive biHeight
  std::size_t stride;
  std::size_t size;  // stride * height
};

// The layout of an uncompressed DIB the drivers take, or none: 16-bit BI_RGB
// (5-5-5), 24-bit BI_RGB, 16-bit "YUY2" (even width); sides 1..kMaxSide;
// rows padded to 4 bytes; biSizeImage 0 or at least the rows' size.
std::optional<DibLayout> DescribeDib(const win::BITMAPINFOHEADER& bih);

// Converts between DIBs and frames of one size. YUV 4:2:0 frames go through
// the converters of ColorConvert.h straight from and into the caller's rows;
// other frame formats (Indeo's) through libswscale and a padded staging copy,
// as its vector code may read and write a little past a row.
class DibConverter {
 public:
  DibConverter() = default;
  ~DibConverter();
  DibConverter(const DibConverter&) = delete;
  DibConverter& operator=(const DibConverter&) = delete;

  // DIB -> `frame`, which becomes YUV 4:2:0 of the layout's size (buffers
  // made or reused).
  [[nodiscard]] bool ToFrame(const DibLayout& layout, const void* bits, AVFrame* frame);
  // `frame` (YUV 4:2:0, or any format libswscale reads; the layout's size)
  // -> DIB, with its rows' padding zeroed.
  [[nodiscard]] bool FromFrame(const AVFrame* frame, const DibLayout& layout, void* bits);

 private:
  [[nodiscard]] bool FromFrameScaled(const AVFrame* frame, const DibLayout& layout, void* bits);
  std::uint8_t* Staging(const DibLayout& layout, std::size_t* stride);

  SwsContext* sws_ = nullptr;
  std::vector<std::uint8_t> staging_;
};

}  // namespace vfw::detail
