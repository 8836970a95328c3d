/*
 * Checks a DIB header for one of three packed kinds (5-5-5, 24-bit BGR, YUY2) and converts between
 * such DIB bits and AVFrames, using the layout DescribeDib returns. ToFrame fills a YUV 4:2:0
 * frame through the ColorConvert kernels, first reallocating the frame or making it writable.
 * FromFrame writes a 4:2:0 frame straight into the DIB through those kernels. Frames in any other
 * format go to FromFrameScaled, which runs a cached libswscale context into a staging buffer owned
 * by the converter and copies its rows into DIB order. The layout's width, height, stride and
 * orientation drive every conversion, and both directions zero the DIB's row padding.
 */
#include "platform/vfw/DibFrame.h"

#include <cstring>

#include "platform/vfw/ColorConvert.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vfw::detail {
namespace {

constexpr win::DWORD kYuy2 = win::MakeFourCC("YUY2");
constexpr std::size_t kStagingAlign = 64;
// Frames other than YUV 4:2:0 (Indeo's YUV 4:1:0) go through libswscale:
// accurate rounding and full-resolution chroma on the RGB side. libswscale
// interpolates chroma fully into 24-bit output only.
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
  // Reached only when kind holds a value outside the three enumerators; libswscale then fails to
  // build a context.
  return AV_PIX_FMT_NONE;
}

std::size_t RowBytes(const DibLayout& layout) {
  // Bytes of pixels per row without padding: 5-5-5 and YUY2 both take 2 bytes a pixel. For
  // example, a BGR24 width of 5 gives 15 bytes against a padded stride of 16.
  return static_cast<std::size_t>(layout.width) * (layout.kind == DibKind::Bgr24 ? 3 : 2);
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
  // The sign of biHeight carries orientation: positive is bottom-up and negative is top-down. For
  // example, -480 gives height 480 with bottomUp false. Zero is rejected.
  if (bih.biHeight == 0 || bih.biHeight < -kMaxSide || bih.biHeight > kMaxSide) return std::nullopt;
  // YUY2 stores two pixels in four bytes that share one U and one V.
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

std::uint8_t* DibConverter::Staging(const DibLayout& layout, std::size_t* stride) {
  *stride = (RowBytes(layout) + kStagingAlign - 1) / kStagingAlign * kStagingAlign;
  std::size_t need = *stride * static_cast<std::size_t>(layout.height) + kStagingAlign;
  if (staging_.size() < need) staging_.assign(need, 0);
  return staging_.data();
}

namespace {

// The DIB's top line and the step down from it: a bottom-up DIB is walked
// from its last row backwards.
template <typename Byte>
Byte* TopLine(const DibLayout& layout, Byte* bits, std::ptrdiff_t* step) {
  const auto stride = static_cast<std::ptrdiff_t>(layout.stride);
  *step = layout.bottomUp ? -stride : stride;
  // For example, height 3, stride 12 and bottom-up give the top line at bits + 24 with a step of
  // -12.
  return layout.bottomUp ? bits + stride * (layout.height - 1) : bits;
}

}  // namespace

bool DibConverter::ToFrame(const DibLayout& layout, const void* bits, AVFrame* frame) {
  // A frame of the wrong format or size, or with no buffer, is emptied and given a fresh buffer;
  // alignment 0 lets libavutil choose it.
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
  std::ptrdiff_t step = 0;
  const std::uint8_t* top = TopLine(layout, static_cast<const std::uint8_t*>(bits), &step);
  const Plane420 out{frame->data[0],     frame->data[1],     frame->data[2],
                     frame->linesize[0], frame->linesize[1], frame->linesize[2]};
  switch (layout.kind) {
    case DibKind::Rgb555: Rgb555ToI420(top, step, layout.width, layout.height, out); break;
    case DibKind::Bgr24: Bgr24ToI420(top, step, layout.width, layout.height, out); break;
    case DibKind::Yuy2: Yuy2ToI420(top, step, layout.width, layout.height, out); break;
  }
  return true;
}

bool DibConverter::FromFrame(const AVFrame* frame, const DibLayout& layout, void* bits) {
  // A size mismatch fails before anything is written.
  if (frame->width != layout.width || frame->height != layout.height) return false;
  if (frame->format != AV_PIX_FMT_YUV420P) return FromFrameScaled(frame, layout, bits);
  std::ptrdiff_t step = 0;
  std::uint8_t* top = TopLine(layout, static_cast<std::uint8_t*>(bits), &step);
  const ConstPlane420 in{frame->data[0],     frame->data[1],     frame->data[2],
                         frame->linesize[0], frame->linesize[1], frame->linesize[2]};
  switch (layout.kind) {
    case DibKind::Rgb555: I420ToRgb555(in, layout.width, layout.height, top, step); break;
    case DibKind::Bgr24: I420ToBgr24(in, layout.width, layout.height, top, step); break;
    case DibKind::Yuy2: I420ToYuy2(in, layout.width, layout.height, top, step); break;
  }
  const std::size_t rowBytes = RowBytes(layout);
  // The kernels write only width pixels of each line, so the padding is cleared here.
  if (rowBytes != layout.stride) {  // DWORD padding
    auto* dst = static_cast<std::uint8_t*>(bits);
    for (int y = 0; y < layout.height; ++y) {
      std::memset(dst + layout.stride * y + rowBytes, 0, layout.stride - rowBytes);
    }
  }
  return true;
}

bool DibConverter::FromFrameScaled(const AVFrame* frame, const DibLayout& layout, void* bits) {
  const auto src = static_cast<AVPixelFormat>(frame->format);
  const AVPixelFormat dst = PixelFormat(layout.kind);
  // The existing context is reused while every parameter matches, and is otherwise replaced. A
  // null result leaves sws_ null, so the next call builds a new context.
  sws_ = sws_getCachedContext(sws_, layout.width, layout.height, src, layout.width, layout.height,
                              dst, SwsFlags(dst), nullptr, nullptr, nullptr);
  if (sws_ == nullptr) return false;
  std::size_t stride = 0;
  std::uint8_t* staging = Staging(layout, &stride);
  std::uint8_t* planes[4] = {staging, nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  // sws_scale returns the number of output lines written; anything short of the full height counts
  // as failure.
  if (sws_scale(sws_, frame->data, frame->linesize, 0, layout.height, planes, strides) !=
      layout.height) {
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::size_t rowBytes = RowBytes(layout);
  for (int y = 0; y < layout.height; ++y) {
    // Staging rows run top-down, so a bottom-up DIB receives them in reverse row order.
    int dibRow = layout.bottomUp ? layout.height - 1 - y : y;
    std::uint8_t* row = out + layout.stride * dibRow;
    std::memcpy(row, staging + stride * y, rowBytes);
    std::memset(row + rowBytes, 0, layout.stride - rowBytes);  // DWORD padding
  }
  return true;
}

}  // namespace vfw::detail
