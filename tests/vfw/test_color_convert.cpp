// The drivers' colour conversion between DIBs and YUV 4:2:0: the vector
// and the portable kernels against a plain per-sample reference on random
// pictures (odd sizes, either row order, planes and rows of exact size so
// that a stray access shows), against libswscale's accurate conversion, and
// the round trip against the libswscale settings the drivers used before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "VfwTestUtil.h"
#include "platform/vfw/ColorConvert.h"

extern "C" {
#include <libswscale/swscale.h>
}

using namespace vfw::detail;
using vfwtest::Kind;
using vfwtest::KindName;

namespace {

// A packed picture in a buffer of exactly its rows, padding included.
struct Packed {
  Kind kind;
  int width, height;
  bool bottomUp;
  std::size_t stride;
  std::vector<std::uint8_t> bytes;

  Packed(Kind k, int w, int h, bool up)
      : kind(k), width(w), height(h), bottomUp(up),
        stride(win::DibStride(w, k == Kind::Bgr24 ? 24 : 16)),
        bytes(stride * static_cast<std::size_t>(h)) {}
  std::uint8_t* Line(int y) {
    return bytes.data() + stride * static_cast<std::size_t>(bottomUp ? height - 1 - y : y);
  }
  const std::uint8_t* Line(int y) const { return const_cast<Packed*>(this)->Line(y); }
  std::uint8_t* Top() { return Line(0); }
  std::ptrdiff_t Step() const {
    return bottomUp ? -static_cast<std::ptrdiff_t>(stride) : static_cast<std::ptrdiff_t>(stride);
  }
  std::size_t LineBytes() const { return static_cast<std::size_t>(width) * (kind == Kind::Bgr24 ? 3 : 2); }
};

// I420 planes, each in a buffer of exactly its samples.
struct I420 {
  int width, height, cw, ch;
  std::vector<std::uint8_t> y, u, v;
  I420(int w, int h)
      : width(w), height(h), cw((w + 1) / 2), ch((h + 1) / 2),
        y(static_cast<std::size_t>(w) * h), u(static_cast<std::size_t>(cw) * ch), v(u.size()) {}
  Plane420 Out() { return {y.data(), u.data(), v.data(), width, cw, cw}; }
  ConstPlane420 In() const { return {y.data(), u.data(), v.data(), width, cw, cw}; }
  int U(int x, int yy) const { return u[static_cast<std::size_t>(yy) * cw + x]; }
  int V(int x, int yy) const { return v[static_cast<std::size_t>(yy) * cw + x]; }
};

void Fill(std::vector<std::uint8_t>& bytes, std::mt19937& rng) {
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
}

bt601::Rgb8 PixelAt(const Packed& p, int x, int y) {
  const std::uint8_t* line = p.Line(y);
  if (p.kind == Kind::Bgr24) return {line[3 * x + 2], line[3 * x + 1], line[3 * x]};
  const unsigned w = line[2 * x] | (line[2 * x + 1] << 8);
  return {static_cast<std::uint8_t>(((w >> 10) & 31) << 3),
          static_cast<std::uint8_t>(((w >> 5) & 31) << 3), static_cast<std::uint8_t>((w & 31) << 3)};
}

// Plain reference, sample by sample: luma per pixel; chroma from the 2x2
// block, the last pixel or line repeated on an odd side.
I420 ReferenceToI420(const Packed& p) {
  I420 out(p.width, p.height);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (p.kind == Kind::Yuy2) {
        out.y[static_cast<std::size_t>(y) * p.width + x] = p.Line(y)[2 * x];
      } else {
        bt601::Rgb8 c = PixelAt(p, x, y);
        out.y[static_cast<std::size_t>(y) * p.width + x] = bt601::Luma(c.r, c.g, c.b);
      }
    }
  }
  for (int cy = 0; cy < out.ch; ++cy) {
    const int y0 = 2 * cy, y1 = std::min(2 * cy + 1, p.height - 1);
    for (int cx = 0; cx < out.cw; ++cx) {
      const std::size_t at = static_cast<std::size_t>(cy) * out.cw + cx;
      if (p.kind == Kind::Yuy2) {
        out.u[at] = static_cast<std::uint8_t>((p.Line(y0)[4 * cx + 1] + p.Line(y1)[4 * cx + 1] + 1) >> 1);
        out.v[at] = static_cast<std::uint8_t>((p.Line(y0)[4 * cx + 3] + p.Line(y1)[4 * cx + 3] + 1) >> 1);
        continue;
      }
      const int x0 = 2 * cx, x1 = std::min(2 * cx + 1, p.width - 1);
      int r = 0, g = 0, b = 0;
      for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
        bt601::Rgb8 c = PixelAt(p, x, y);
        r += c.r;
        g += c.g;
        b += c.b;
      }
      out.u[at] = bt601::ChromaU(r, g, b);
      out.v[at] = bt601::ChromaV(r, g, b);
    }
  }
  return out;
}

// Chroma at (x, y) by the cubic kernel: vertically to 16 times the scale,
// then horizontally; samples past an edge repeat the edge.
int ReferenceChroma(const I420& f, bool isU, int x, int y) {
  auto sample = [&](int cx, int cy) {
    cx = std::clamp(cx, 0, f.cw - 1);
    cy = std::clamp(cy, 0, f.ch - 1);
    return isU ? f.U(cx, cy) : f.V(cx, cy);
  };
  const int k = y / 2, dk = (y & 1) ? 1 : -1;
  auto column = [&](int cx) {
    cx = std::clamp(cx, 0, f.cw - 1);
    return (bt601::Cubic(sample(cx, k), sample(cx, k + dk), sample(cx, k - dk), sample(cx, k + 2 * dk)) + 4) >> 3;
  };
  const int i = x / 2, di = (x & 1) ? 1 : -1;
  return (bt601::Cubic(column(i), column(i + di), column(i - di), column(i + 2 * di)) + 64) >> 7;
}

int ReferenceYuy2Chroma(const I420& f, bool isU, int pair, int y) {
  auto sample = [&](int cy) {
    cy = std::clamp(cy, 0, f.ch - 1);
    return isU ? f.U(pair, cy) : f.V(pair, cy);
  };
  const int k = y / 2, dk = (y & 1) ? 1 : -1;
  return bt601::Clamp255((bt601::Cubic(sample(k), sample(k + dk), sample(k - dk), sample(k + 2 * dk)) + 64) >> 7);
}

// Writes the reference picture's pixels into `p` (its padding untouched).
void ReferenceFromI420(const I420& f, Packed& p) {
  for (int y = 0; y < p.height; ++y) {
    std::uint8_t* line = p.Line(y);
    for (int x = 0; x < p.width; ++x) {
      const int luma = f.y[static_cast<std::size_t>(y) * f.width + x];
      if (p.kind == Kind::Yuy2) {
        line[2 * x] = static_cast<std::uint8_t>(luma);
        line[2 * x + 1] = static_cast<std::uint8_t>(ReferenceYuy2Chroma(f, x % 2 == 0, x / 2, y));
        continue;
      }
      bt601::Rgb8 c = bt601::ToRgb(luma, ReferenceChroma(f, true, x, y), ReferenceChroma(f, false, x, y));
      if (p.kind == Kind::Bgr24) {
        line[3 * x] = c.b;
        line[3 * x + 1] = c.g;
        line[3 * x + 2] = c.r;
      } else {
        std::uint16_t w = bt601::Pack555(c);
        line[2 * x] = static_cast<std::uint8_t>(w);
        line[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
      }
    }
  }
}

void ToI420(const Packed& p, I420& out, Kernels kernels) {
  auto* top = const_cast<Packed&>(p).Top();
  switch (p.kind) {
    case Kind::Rgb555: Rgb555ToI420(top, p.Step(), p.width, p.height, out.Out(), kernels); break;
    case Kind::Bgr24: Bgr24ToI420(top, p.Step(), p.width, p.height, out.Out(), kernels); break;
    case Kind::Yuy2: Yuy2ToI420(top, p.Step(), p.width, p.height, out.Out(), kernels); break;
  }
}

void FromI420(const I420& f, Packed& p, Kernels kernels) {
  switch (p.kind) {
    case Kind::Rgb555: I420ToRgb555(f.In(), p.width, p.height, p.Top(), p.Step(), kernels); break;
    case Kind::Bgr24: I420ToBgr24(f.In(), p.width, p.height, p.Top(), p.Step(), kernels); break;
    case Kind::Yuy2: I420ToYuy2(f.In(), p.width, p.height, p.Top(), p.Step(), kernels); break;
  }
}

struct Size {
  int width, height;
};

// Odd and even sides, widths around the vector length and the picture
// widths the converter writes.
constexpr Size kSizes[] = {{1, 1},   {2, 1},   {1, 2},    {3, 3},   {5, 4},    {15, 7},
                           {16, 2},  {17, 9},  {31, 5},   {33, 3},  {48, 3},   {63, 2},
                           {65, 5},  {320, 13}, {322, 11}, {323, 4}, {640, 6}, {641, 3}};

std::string Describe(Kind kind, Size s, bool bottomUp, Kernels k) {
  return std::string(KindName(kind)) + " " + std::to_string(s.width) + "x" + std::to_string(s.height) +
         (bottomUp ? " bottom-up" : " top-down") +
         (k == Kernels::Best ? " best" : k == Kernels::Sse2 ? " sse2" : " portable");
}

}  // namespace

TEST(ColorConvert, KernelsMatchThePlainReference) {
  std::mt19937 rng(20240305);
  for (Kind kind : {Kind::Rgb555, Kind::Bgr24, Kind::Yuy2}) {
    for (Size s : kSizes) {
      if (kind == Kind::Yuy2 && s.width % 2 != 0) continue;  // pairs of pixels
      for (bool bottomUp : {false, true}) {
        for (Kernels k : {Kernels::Best, Kernels::Sse2, Kernels::Portable}) {
          SCOPED_TRACE(Describe(kind, s, bottomUp, k));
          // DIB -> I420.
          Packed picture(kind, s.width, s.height, bottomUp);
          Fill(picture.bytes, rng);
          I420 got(s.width, s.height);
          ToI420(picture, got, k);
          I420 want = ReferenceToI420(picture);
          EXPECT_EQ(got.y, want.y);
          EXPECT_EQ(got.u, want.u);
          EXPECT_EQ(got.v, want.v);

          // I420 -> DIB; the rows' padding is left as it was.
          I420 frame(s.width, s.height);
          Fill(frame.y, rng);
          Fill(frame.u, rng);
          Fill(frame.v, rng);
          Packed out(kind, s.width, s.height, bottomUp), expected(kind, s.width, s.height, bottomUp);
          std::fill(out.bytes.begin(), out.bytes.end(), 0xA5);
          expected.bytes = out.bytes;
          FromI420(frame, out, k);
          ReferenceFromI420(frame, expected);
          EXPECT_TRUE(out.bytes == expected.bytes);
        }
      }
    }
  }
}

namespace {

AVPixelFormat SwsFormat(Kind kind) {
  switch (kind) {
    case Kind::Rgb555: return AV_PIX_FMT_RGB555LE;
    case Kind::Bgr24: return AV_PIX_FMT_BGR24;
    case Kind::Yuy2: return AV_PIX_FMT_YUYV422;
  }
  return AV_PIX_FMT_NONE;
}

// The settings the drivers converted with through libswscale before.
int FormerFlags(Kind kind, bool toDib) {
  int flags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP;
  if (toDib && kind == Kind::Bgr24) flags |= SWS_FULL_CHR_H_INT;
  return flags;
}

// libswscale, packed -> I420; the picture read through its negative step
// when bottom-up.
I420 SwsToI420(const Packed& p, int flags) {
  I420 out(p.width, p.height);
  SwsContext* sws = sws_getContext(p.width, p.height, SwsFormat(p.kind), p.width, p.height,
                                   AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  // libswscale's vector code may step a little past a line: padded copies.
  std::vector<std::uint8_t> y(out.y.size() + 64), u(out.u.size() + 64), v(out.v.size() + 64);
  const std::uint8_t* src[4] = {const_cast<Packed&>(p).Top()};
  const int srcStride[4] = {static_cast<int>(p.Step())};
  std::uint8_t* dst[4] = {y.data(), u.data(), v.data()};
  const int dstStride[4] = {out.width, out.cw, out.cw};
  sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
  sws_freeContext(sws);
  std::copy_n(y.begin(), out.y.size(), out.y.begin());
  std::copy_n(u.begin(), out.u.size(), out.u.begin());
  std::copy_n(v.begin(), out.v.size(), out.v.begin());
  return out;
}

void SwsFromI420(const I420& f, Packed& p, int flags) {
  SwsContext* sws = sws_getContext(f.width, f.height, AV_PIX_FMT_YUV420P, f.width, f.height,
                                   SwsFormat(p.kind), flags, nullptr, nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  const std::uint8_t* src[4] = {f.y.data(), f.u.data(), f.v.data()};
  const int srcStride[4] = {f.width, f.cw, f.cw};
  std::vector<std::uint8_t> staging(p.stride * (p.height + 1));
  std::uint8_t* dst[4] = {staging.data()};
  const int dstStride[4] = {static_cast<int>(p.stride)};
  sws_scale(sws, src, srcStride, 0, f.height, dst, dstStride);
  sws_freeContext(sws);
  for (int y = 0; y < p.height; ++y) std::copy_n(staging.data() + p.stride * y, p.stride, p.Line(y));
}

int MaxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// Largest difference of one sample of two packed pictures: the 5-bit levels
// of 5-5-5 pixels, the bytes of the others.
int MaxDifference(const Packed& a, const Packed& b) {
  int most = 0;
  for (int y = 0; y < a.height; ++y) {
    const std::uint8_t* la = a.Line(y);
    const std::uint8_t* lb = b.Line(y);
    for (int x = 0; x < a.width; ++x) {
      if (a.kind == Kind::Rgb555) {
        const unsigned wa = la[2 * x] | (la[2 * x + 1] << 8), wb = lb[2 * x] | (lb[2 * x + 1] << 8);
        for (int shift : {0, 5, 10}) {
          most = std::max(most, std::abs(static_cast<int>((wa >> shift) & 31) -
                                         static_cast<int>((wb >> shift) & 31)));
        }
      } else {
        const int n = a.kind == Kind::Bgr24 ? 3 : 2;
        for (int i = n * x; i < n * (x + 1); ++i) most = std::max(most, std::abs(la[i] - lb[i]));
      }
    }
  }
  return most;
}

}  // namespace

TEST(ColorConvert, ToI420AgreesWithLibswscalesAccurateAreaAverage) {
  // libswscale's area filter is the same 2x2 mean; with accurate rounding
  // every sample is within one step. Luma is unfiltered, so it is also what
  // the drivers' former bicubic settings give.
  std::mt19937 rng(7);
  for (Kind kind : {Kind::Rgb555, Kind::Bgr24, Kind::Yuy2}) {
    int worst = 0;
    for (Size s : {Size{320, 240}, Size{322, 242}, Size{640, 480}}) {
      for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(Describe(kind, s, bottomUp, Kernels::Best));
        Packed picture(kind, s.width, s.height, bottomUp);
        Fill(picture.bytes, rng);
        I420 ours(s.width, s.height);
        ToI420(picture, ours, Kernels::Best);
        I420 area = SwsToI420(picture, SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP);
        const int diff = std::max({MaxDifference(ours.y, area.y), MaxDifference(ours.u, area.u),
                                   MaxDifference(ours.v, area.v),
                                   MaxDifference(ours.y, SwsToI420(picture, FormerFlags(kind, false)).y)});
        EXPECT_LE(diff, 1);
        worst = std::max(worst, diff);
      }
    }
    RecordProperty(std::string("max_difference_") + KindName(kind), worst);
  }
}

TEST(ColorConvert, FromI420AgreesWithLibswscalesBicubicOnSmoothColour) {
  // The kernel is libswscale's bicubic one, but libswscale interpolates
  // chroma only vertically into 5-5-5 (and dithers it) and YUY2 bilinearly,
  // so the comparison is on colour that changes gently, as in pictures, with
  // random luma: within two steps of 8 bits, one of 5.
  std::mt19937 rng(11);
  for (Kind kind : {Kind::Rgb555, Kind::Bgr24, Kind::Yuy2}) {
    int worst = 0;
    for (Size s : {Size{320, 240}, Size{640, 480}}) {
      for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(Describe(kind, s, bottomUp, Kernels::Best));
        I420 frame(s.width, s.height);
        Fill(frame.y, rng);
        // Chroma that wanders by at most one step between neighbours.
        for (auto* plane : {&frame.u, &frame.v}) {
          int value = 128;
          for (int cy = 0; cy < frame.ch; ++cy) {
            for (int cx = 0; cx < frame.cw; ++cx) {
              const std::size_t at = static_cast<std::size_t>(cy) * frame.cw + cx;
              int above = cy > 0 ? (*plane)[at - frame.cw] : value;
              int left = cx > 0 ? (*plane)[at - 1] : above;
              value = std::clamp((above + left + 1) / 2 + static_cast<int>(rng() % 3) - 1, 16, 240);
              (*plane)[at] = static_cast<std::uint8_t>(value);
            }
          }
        }
        Packed ours(kind, s.width, s.height, bottomUp), theirs(kind, s.width, s.height, bottomUp);
        FromI420(frame, ours, Kernels::Best);
        SwsFromI420(frame, theirs, FormerFlags(kind, true));
        const int diff = MaxDifference(ours, theirs);
        EXPECT_LE(diff, kind == Kind::Rgb555 ? 1 : 2);
        worst = std::max(worst, diff);
      }
    }
    RecordProperty(std::string("max_difference_") + KindName(kind), worst);
  }
}

TEST(ColorConvert, RoundTripKeepsAtLeastWhatLibswscaleKept) {
  // DIB -> I420 -> DIB of the camera-like scene with its sharp colour edges,
  // against the same round trip through libswscale with the settings the
  // drivers used before (its best: accurate rounding, bicubic, full chroma).
  for (Kind kind : {Kind::Rgb555, Kind::Bgr24, Kind::Yuy2}) {
    for (Size s : {Size{320, 240}, Size{640, 480}}) {
      SCOPED_TRACE(Describe(kind, s, true, Kernels::Best));
      vfwtest::Dib scene = vfwtest::SceneDib(kind, s.width, s.height, 3);
      Packed source(kind, s.width, s.height, true);
      source.bytes = scene.bits;
      I420 frame(s.width, s.height);
      ToI420(source, frame, Kernels::Best);
      vfwtest::Dib ours = vfwtest::EmptyDib(kind, s.width, s.height);
      Packed back(kind, s.width, s.height, true);
      FromI420(frame, back, Kernels::Best);
      ours.bits = back.bytes;

      I420 theirFrame = SwsToI420(source, FormerFlags(kind, false));
      Packed theirBack(kind, s.width, s.height, true);
      SwsFromI420(theirFrame, theirBack, FormerFlags(kind, true));
      vfwtest::Dib theirs = vfwtest::EmptyDib(kind, s.width, s.height);
      theirs.bits = theirBack.bytes;

      const double psnrOurs = vfwtest::Psnr(ours, scene), psnrTheirs = vfwtest::Psnr(theirs, scene);
      EXPECT_GE(psnrOurs, psnrTheirs - 0.3);
      RecordProperty(std::string("psnr_") + KindName(kind) + "_" + std::to_string(s.width),
                     std::to_string(psnrOurs) + " (libswscale " + std::to_string(psnrTheirs) + ")");
    }
  }
}
