/*
 * Converts a packed RGB555, BGR24 or YUY2 picture into the encoder's padded luma, V and U planes.
 * The colour converter writes luma straight into the luma plane at its aligned pitch and chroma at
 * 4:2:0 into scratch vectors. Quarter then halves chroma again to 4:1:0. Fill copies each plane in
 * and repeats the last visible column and row out to the buffer's pitch and rows.
 */
#include "platform/vfw/indeo/Picture.h"

#include <algorithm>
#include <cstring>

#include "platform/vfw/ColorConvert.h"

namespace vfw::indeo {
namespace {

// Rounds up to a multiple: Align(100, 16) = 112.
int Align(int v, int to) { return (v + to - 1) / to * to; }

BandLayout Make(int width, int height, int align, int mb, int block) {
  BandLayout b;
  b.width = width;
  b.height = height;
  b.pitch = Align(width, align);
  b.rows = Align(height, align);
  b.mbSize = mb;
  b.blockSize = block;
  // Macroblocks cover the visible size, not the aligned one: a luma width of 100 gives a chroma
  // width of 25, pitch 32 and 7 chroma macroblocks of 4.
  b.mbCols = (width + mb - 1) / mb;
  b.mbRows = (height + mb - 1) / mb;
  return b;
}

void Prepare(Plane& plane, const BandLayout& layout) {
  plane.layout = layout;
  plane.samples.resize(layout.Samples());
}

// Rows of `w` samples (`stride` apart) into the plane, with the last sample
// and the last row repeated up to the buffer's size.
void Fill(Plane& plane, const std::uint8_t* rows, std::size_t stride, int w, int h) {
  const BandLayout& b = plane.layout;
  for (int y = 0; y < b.rows; ++y) {
    std::uint8_t* row = plane.samples.data() + static_cast<std::size_t>(y) * b.pitch;
    if (y < h) {
      const std::uint8_t* from = rows + static_cast<std::size_t>(y) * stride;
      // Luma is filled in place, where source and row are the same memory, so the copy is skipped.
      if (from != row) std::memcpy(row, from, static_cast<std::size_t>(w));
      std::memset(row + w, row[w - 1], static_cast<std::size_t>(b.pitch - w));
    } else {
      // Rows below the picture copy the already padded row above, so the last visible row repeats
      // down to the end of the buffer.
      std::memcpy(row, row - b.pitch, static_cast<std::size_t>(b.pitch));
    }
  }
}

// 4:1:0 chroma from 4:2:0: the mean of 2x2 samples, the last one repeated.
void Quarter(const std::uint8_t* half, int cw, int ch, std::uint8_t* out, int qw, int qh) {
  for (int y = 0; y < qh; ++y) {
    const std::uint8_t* r0 = half + static_cast<std::size_t>(2 * y) * cw;
    // An odd 4:2:0 height reuses its last row as the lower one.
    const std::uint8_t* r1 = half + static_cast<std::size_t>(std::min(2 * y + 1, ch - 1)) * cw;
    std::uint8_t* o = out + static_cast<std::size_t>(y) * qw;
    const int pairs = cw / 2;
    for (int x = 0; x < pairs; ++x) {
      o[x] = static_cast<std::uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
    }
    // An odd 4:2:0 width leaves one column, counted twice. Example: width 10 gives cw 5, qw 3 and
    // pairs 2, and o[2] comes from column 4 alone.
    if (pairs < qw) o[pairs] = static_cast<std::uint8_t>((2 * r0[cw - 1] + 2 * r1[cw - 1] + 2) >> 2);
  }
}

}  // namespace

BandLayout BandLayout::Luma(int width, int height) { return Make(width, height, 16, 16, 8); }

BandLayout BandLayout::Chroma(int width, int height) {
  return Make((width + 3) >> 2, (height + 3) >> 2, 8, 4, 4);
}

void PictureConverter::Convert(const PackedPicture& in, SourcePicture& out) {
  const int w = in.width, h = in.height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Prepare(out.y, BandLayout::Luma(w, h));
  Prepare(out.v, BandLayout::Chroma(w, h));
  Prepare(out.u, BandLayout::Chroma(w, h));
  u_.resize(static_cast<std::size_t>(cw) * ch);
  v_.resize(static_cast<std::size_t>(cw) * ch);
  // Luma straight into its plane, chroma at 4:2:0 first.
  const detail::Plane420 planes{out.y.samples.data(), u_.data(), v_.data(), out.y.layout.pitch, cw, cw};
  switch (in.kind) {
    case PackedKind::Rgb555: detail::Rgb555ToI420(in.top, in.step, w, h, planes); break;
    case PackedKind::Bgr24: detail::Bgr24ToI420(in.top, in.step, w, h, planes); break;
    case PackedKind::Yuy2: detail::Yuy2ToI420(in.top, in.step, w, h, planes); break;
  }
  Fill(out.y, out.y.samples.data(), static_cast<std::size_t>(out.y.layout.pitch), w, h);
  const int qw = out.v.layout.width, qh = out.v.layout.height;
  // quarter_ holds V until Fill has copied it, and only then is reused for U.
  quarter_.resize(static_cast<std::size_t>(qw) * qh);
  Quarter(v_.data(), cw, ch, quarter_.data(), qw, qh);
  Fill(out.v, quarter_.data(), static_cast<std::size_t>(qw), qw, qh);
  Quarter(u_.data(), cw, ch, quarter_.data(), qw, qh);
  Fill(out.u, quarter_.data(), static_cast<std::size_t>(qw), qw, qh);
}

}  // namespace vfw::indeo
