#include "platform/vfw/indeo/Picture.h"

#include <algorithm>

#include "platform/vfw/ColorConvert.h"

namespace vfw::indeo {
namespace {

int Align(int v, int to) { return (v + to - 1) / to * to; }

BandLayout Make(int width, int height, int align, int mb, int block) {
  BandLayout b;
  b.width = width;
  b.height = height;
  b.pitch = Align(width, align);
  b.rows = Align(height, align);
  b.mbSize = mb;
  b.blockSize = block;
  b.mbCols = (width + mb - 1) / mb;
  b.mbRows = (height + mb - 1) / mb;
  return b;
}

void Prepare(Plane& plane, const BandLayout& layout) {
  plane.layout = layout;
  plane.samples.resize(layout.Samples());
}

// Rows of `w` samples from `src` into the plane, biased by -128, with the
// last sample and the last row repeated up to the buffer's size.
template <typename Sample>
void Fill(Plane& plane, int w, int h, Sample sample) {
  const BandLayout& b = plane.layout;
  for (int y = 0; y < b.rows; ++y) {
    std::int16_t* row = plane.samples.data() + static_cast<std::size_t>(y) * b.pitch;
    const int sy = std::min(y, h - 1);
    for (int x = 0; x < w; ++x) row[x] = static_cast<std::int16_t>(sample(x, sy) - 128);
    std::fill(row + w, row + b.pitch, row[w - 1]);
  }
}

}  // namespace

BandLayout BandLayout::Luma(int width, int height) { return Make(width, height, 16, 16, 8); }

BandLayout BandLayout::Chroma(int width, int height) {
  return Make((width + 3) >> 2, (height + 3) >> 2, 8, 4, 4);
}

void PictureConverter::Convert(const PackedPicture& in, SourcePicture& out) {
  using detail::Kernels;
  const int w = in.width, h = in.height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  y_.resize(static_cast<std::size_t>(w) * h);
  u_.resize(static_cast<std::size_t>(cw) * ch);
  v_.resize(static_cast<std::size_t>(cw) * ch);
  const detail::Plane420 planes{y_.data(), u_.data(), v_.data(), w, cw, cw};
  switch (in.kind) {
    case PackedKind::Rgb555: detail::Rgb555ToI420(in.top, in.step, w, h, planes); break;
    case PackedKind::Bgr24: detail::Bgr24ToI420(in.top, in.step, w, h, planes); break;
    case PackedKind::Yuy2: detail::Yuy2ToI420(in.top, in.step, w, h, planes); break;
  }

  Prepare(out.y, BandLayout::Luma(w, h));
  Prepare(out.v, BandLayout::Chroma(w, h));
  Prepare(out.u, BandLayout::Chroma(w, h));
  Fill(out.y, w, h, [&](int x, int y) { return y_[static_cast<std::size_t>(y) * w + x]; });
  // 4:1:0 from 4:2:0: the mean of 2x2 chroma samples, the last one repeated.
  const int qw = out.v.layout.width, qh = out.v.layout.height;
  auto quarter = [&](const std::vector<std::uint8_t>& half) {
    return [&half, cw, ch](int x, int y) {
      const int x0 = 2 * x, x1 = std::min(2 * x + 1, cw - 1);
      const int y0 = 2 * y, y1 = std::min(2 * y + 1, ch - 1);
      const int sum = half[static_cast<std::size_t>(y0) * cw + x0] + half[static_cast<std::size_t>(y0) * cw + x1] +
                      half[static_cast<std::size_t>(y1) * cw + x0] + half[static_cast<std::size_t>(y1) * cw + x1];
      return (sum + 2) >> 2;
    };
  };
  Fill(out.v, qw, qh, quarter(v_));
  Fill(out.u, qw, qh, quarter(u_));
}

}  // namespace vfw::indeo
