#include "platform/vfw/DibFrame.h"

#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace vfw::detail {
namespace {

constexpr win::DWORD kYuy2 = win::MakeFourCC("YUY2");
constexpr std::size_t kStagingAlign = 64;
// Accurate rounding and full-resolution chroma on the RGB side: the best
// round trip libswscale offers (about 1.5 dB over its fast paths on sharp
// colour edges) for about 1 ms per 640x480 picture. libswscale interpolates
// chroma fully into 24-bit output only.
int SwsFlags(AVPixelFormat dst) {
  int flags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP;
  if (dst == AV_PIX_FMT_BGR24) flags |= SWS_FULL_CHR_H_INT;
  return flags;
}

AVPixelFormat PixelFormat(DibKind kind) {
  switch (kind) {
    case DibKind::Rgb555: return AV_PIX_FMT_RGB555LE;
    case DibKind::Bgr24: return AV_PIX_FMT_BGR24;
    case DibKind::Yuy2: return AV_PIX_FMT_YUYV422;
  }
  return AV_PIX_FMT_NONE;
}

std::size_t RowBytes(const DibLayout& layout) {
  return static_cast<std::size_t>(layout.width) * (layout.kind == DibKind::Bgr24 ? 3 : 2);
}

// 16-bit 5-5-5 DIB rows to video-range BT.601 4:2:0, as swscale converts
// them, but without its 15-bit input path, which looks the pixel format up
// for every pixel and costs more than the encoder itself at 640x480. Each
// component is widened to 8 bits by repeating its top bits; a chroma sample
// is the mean of its 2x2 pixels. Even sizes only.
struct Rgb555Tables {
  std::uint8_t luma[32768];
  // The widened components packed 10 bits apart, so that four pixels add
  // up in one word (4 x 255 < 1024).
  std::uint32_t rgb[32768];
  Rgb555Tables() {
    auto widen = [](int c) { return (c << 3) | (c >> 2); };
    for (int v = 0; v < 32768; ++v) {
      int r = widen((v >> 10) & 31), g = widen((v >> 5) & 31), b = widen(v & 31);
      luma[v] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      rgb[v] = static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 10) |
               (static_cast<std::uint32_t>(b) << 20);
    }
  }
};

void Rgb555ToYuv420(const DibLayout& layout, const std::uint8_t* bits, AVFrame* frame) {
  static const Rgb555Tables tables;
  for (int y = 0; y < layout.height; y += 2) {
    const std::uint8_t* rows[2];
    for (int k = 0; k < 2; ++k) {
      int dibRow = layout.bottomUp ? layout.height - 1 - (y + k) : y + k;
      rows[k] = bits + layout.stride * static_cast<std::size_t>(dibRow);
    }
    std::uint8_t* luma0 = frame->data[0] + frame->linesize[0] * static_cast<std::ptrdiff_t>(y);
    std::uint8_t* luma1 = luma0 + frame->linesize[0];
    std::uint8_t* u = frame->data[1] + frame->linesize[1] * static_cast<std::ptrdiff_t>(y / 2);
    std::uint8_t* v = frame->data[2] + frame->linesize[2] * static_cast<std::ptrdiff_t>(y / 2);
    for (int x = 0; x < layout.width; x += 2) {
      std::uint16_t p[4];
      std::memcpy(p, rows[0] + 2 * x, 4);
      std::memcpy(p + 2, rows[1] + 2 * x, 4);
      for (auto& pixel : p) pixel &= 0x7FFF;
      luma0[x] = tables.luma[p[0]];
      luma0[x + 1] = tables.luma[p[1]];
      luma1[x] = tables.luma[p[2]];
      luma1[x + 1] = tables.luma[p[3]];
      std::uint32_t sum = tables.rgb[p[0]] + tables.rgb[p[1]] + tables.rgb[p[2]] + tables.rgb[p[3]];
      int r = static_cast<int>(sum & 1023), g = static_cast<int>((sum >> 10) & 1023),
          b = static_cast<int>(sum >> 20);
      u[x / 2] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
      v[x / 2] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
    }
  }
}

}  // namespace

std::optional<DibLayout> DescribeDib(const win::BITMAPINFOHEADER& bih) {
  DibLayout layout{};
  if (bih.biCompression == win::BI_RGB && bih.biBitCount == 16) {
    layout.kind = DibKind::Rgb555;
  } else if (bih.biCompression == win::BI_RGB && bih.biBitCount == 24) {
    layout.kind = DibKind::Bgr24;
  } else if (bih.biCompression == kYuy2 && bih.biBitCount == 16) {
    layout.kind = DibKind::Yuy2;
  } else {
    return std::nullopt;
  }
  if (bih.biWidth < 1 || bih.biWidth > kMaxSide) return std::nullopt;
  if (bih.biHeight == 0 || bih.biHeight < -kMaxSide || bih.biHeight > kMaxSide) return std::nullopt;
  if (layout.kind == DibKind::Yuy2 && (bih.biWidth & 1) != 0) return std::nullopt;  // pairs
  layout.width = bih.biWidth;
  layout.height = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  layout.bottomUp = bih.biHeight > 0;
  layout.stride = win::DibStride(bih.biWidth, bih.biBitCount);
  layout.size = layout.stride * static_cast<std::size_t>(layout.height);
  // A caller that says its picture is smaller than its rows has no room for them.
  if (bih.biSizeImage != 0 && bih.biSizeImage < layout.size) return std::nullopt;
  return layout;
}

DibConverter::~DibConverter() { sws_freeContext(sws_); }

bool DibConverter::Prepare(AVPixelFormat src, AVPixelFormat dst, int width, int height) {
  sws_ = sws_getCachedContext(sws_, width, height, src, width, height, dst, SwsFlags(dst), nullptr,
                              nullptr, nullptr);
  return sws_ != nullptr;
}

std::uint8_t* DibConverter::Staging(const DibLayout& layout, std::size_t* stride) {
  *stride = (RowBytes(layout) + kStagingAlign - 1) / kStagingAlign * kStagingAlign;
  std::size_t need = *stride * static_cast<std::size_t>(layout.height) + kStagingAlign;
  if (staging_.size() < need) staging_.assign(need, 0);
  return staging_.data();
}

bool DibConverter::ToFrame(const DibLayout& layout, const void* bits, AVFrame* frame) {
  if (frame->format != AV_PIX_FMT_YUV420P || frame->width != layout.width ||
      frame->height != layout.height || frame->data[0] == nullptr) {
    av_frame_unref(frame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = layout.width;
    frame->height = layout.height;
    if (av_frame_get_buffer(frame, 0) < 0) return false;
  } else if (av_frame_make_writable(frame) < 0) {  // the encoder may still hold the last one
    return false;
  }
  if (layout.kind == DibKind::Rgb555 && layout.width % 2 == 0 && layout.height % 2 == 0) {
    Rgb555ToYuv420(layout, static_cast<const std::uint8_t*>(bits), frame);
    return true;
  }
  if (!Prepare(PixelFormat(layout.kind), AV_PIX_FMT_YUV420P, layout.width, layout.height)) {
    return false;
  }
  std::size_t stride = 0;
  std::uint8_t* staging = Staging(layout, &stride);
  const auto* src = static_cast<const std::uint8_t*>(bits);
  const std::size_t rowBytes = RowBytes(layout);
  for (int y = 0; y < layout.height; ++y) {
    int dibRow = layout.bottomUp ? layout.height - 1 - y : y;
    std::memcpy(staging + stride * y, src + layout.stride * dibRow, rowBytes);
  }
  const std::uint8_t* planes[4] = {staging, nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  return sws_scale(sws_, planes, strides, 0, layout.height, frame->data, frame->linesize) ==
         layout.height;
}

bool DibConverter::FromFrame(const AVFrame* frame, const DibLayout& layout, void* bits) {
  if (frame->width != layout.width || frame->height != layout.height) return false;
  if (!Prepare(static_cast<AVPixelFormat>(frame->format), PixelFormat(layout.kind),
               layout.width, layout.height)) {
    return false;
  }
  std::size_t stride = 0;
  std::uint8_t* staging = Staging(layout, &stride);
  std::uint8_t* planes[4] = {staging, nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  if (sws_scale(sws_, frame->data, frame->linesize, 0, layout.height, planes, strides) !=
      layout.height) {
    return false;
  }
  auto* dst = static_cast<std::uint8_t*>(bits);
  const std::size_t rowBytes = RowBytes(layout);
  for (int y = 0; y < layout.height; ++y) {
    int dibRow = layout.bottomUp ? layout.height - 1 - y : y;
    std::uint8_t* row = dst + layout.stride * dibRow;
    std::memcpy(row, staging + stride * y, rowBytes);
    std::memset(row + rowBytes, 0, layout.stride - rowBytes);  // DWORD padding
  }
  return true;
}

}  // namespace vfw::detail
