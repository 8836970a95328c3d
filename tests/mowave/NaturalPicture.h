// Synthetic pictures that code like camera pictures: a sky gradient with
// clouds, textured ground, buildings with windows, foliage, a car, poles and
// wires, soft optics and sensor noise. Deterministic for a seed. Shared by the
// MotionWavelets tests and benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace mwtest {

// A picture as 8-bit R, G, B planes, top row first.
struct RgbPicture {
  // Each plane holds width * height floats indexed y * width + x; NaturalPicture leaves them
  // clamped to 0..255.
  int width = 0;
  int height = 0;
  std::vector<float> r, g, b;
};

namespace detail {

// Mixes both coordinates and the seed into one 32-bit value by multiplies and xor-shifts, so each
// lattice point gets a fixed pseudo-random value with no state.
inline uint32_t Hash(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
               seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

// Scales the low 16 bits into [0, 1]: 0xFFFF gives 1.0 and 0 gives 0.0.
inline float Lattice(int x, int y, uint32_t seed) { return (Hash(x, y, seed) & 0xFFFF) / 65535.0f; }

// Smooth value noise in [0, 1].
inline float ValueNoise(float x, float y, uint32_t seed) {
  // floor rather than truncation, so negative coordinates pick the cell below: x = -0.5 gives x0 =
  // -1 and fx = 0.5.
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  float fx = x - x0, fy = y - y0;
  // Smoothstep fade 3t^2 - 2t^3 removes creases at cell borders: fx 0.5 stays 0.5, fx 0.25 becomes
  // 0.15625.
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  const float a = Lattice(x0, y0, seed), b = Lattice(x0 + 1, y0, seed);
  const float c = Lattice(x0, y0 + 1, seed), d = Lattice(x0 + 1, y0 + 1, seed);
  // Bilinear blend of the four corners with the faded weights; the result lies between the
  // smallest and largest corner, hence within [0, 1].
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Fractal noise with a 1/f spectrum, roughly in [-1, 1].
inline float Fractal(float x, float y, int octaves, uint32_t seed) {
  // Each octave doubles the frequency, halves the amplitude and shifts the seed by 101, so octaves
  // are independent; dividing by norm (1.75 for three octaves) keeps the sum within [-1, 1].
  float sum = 0, amp = 1, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * (2 * ValueNoise(x, y, seed + 101 * o) - 1);
    norm += amp;
    amp *= 0.5f;
    x *= 2;
    y *= 2;
  }
  return sum / norm;
}

}  // namespace detail

// Draws sky and ground, then buildings, foliage, road and fence, a car and poles, each put
// blending over what is already there, then blurs, vignettes, adds noise and clamps. Every random
// choice comes from one mt19937 seeded with seed, in a fixed order, so reordering or adding a draw
// changes every later feature.
inline RgbPicture NaturalPicture(int width, int height, uint32_t seed) {
  using namespace detail;
  RgbPicture pic;
  pic.width = width;
  pic.height = height;
  const size_t n = static_cast<size_t>(width) * height;
  pic.r.assign(n, 0);
  pic.g.assign(n, 0);
  pic.b.assign(n, 0);
  std::mt19937 rng(seed);
  auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  // A 640-wide picture gives s = 2, doubling every feature size and noise scale.
  const float s = width / 320.0f;  // features scale with the picture
  // Points outside the picture are dropped, so features may overhang the edges; alpha 1 replaces
  // the pixel, 0.5 lands halfway between old and new.
  auto put = [&](int x, int y, float r, float g, float b, float alpha = 1) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const size_t i = static_cast<size_t>(y) * width + x;
    pic.r[i] += (r - pic.r[i]) * alpha;
    pic.g[i] += (g - pic.g[i]) * alpha;
    pic.b[i] += (b - pic.b[i]) * alpha;
  };

  // Sky and ground.
  const int horizon = static_cast<int>(height * uni(0.3f, 0.45f));
  // The horizon lies 30 to 45 percent down: for height 240 it falls between 72 and 108.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (y < horizon) {
        // t runs from 0 at the top towards 1 at the horizon, brightening the sky downwards;
        // negative fractal values clamp to 0, so only positive patches become cloud.
        const float t = static_cast<float>(y) / horizon;
        const float cloud = std::max(0.0f, Fractal(x / (60 * s), y / (25 * s), 5, seed + 1));
        put(x, y, 110 + 80 * t + 120 * cloud, 150 + 60 * t + 90 * cloud, 215 + 20 * t + 30 * cloud);
      } else {
        // horizon is below height, so the divisor is positive and t runs from 0 at the horizon
        // towards 1 at the bottom.
        const float t = static_cast<float>(y - horizon) / (height - horizon);
        const float tex = Fractal(x / (14 * s), y / (6 * s), 5, seed + 2);
        const float fine = Fractal(x / (1.3f * s), y / (1.3f * s), 3, seed + 3);
        put(x, y, 95 + 30 * t + 28 * tex + 22 * fine, 100 + 25 * t + 26 * tex + 22 * fine,
            80 + 10 * t + 18 * tex + 16 * fine);
      }
    }
  }
  // Buildings with windows.
  const int buildings = 4 + static_cast<int>(rng() % 3);
  // Four to six buildings, the count taken from rng() % 3.
  for (int k = 0; k < buildings; ++k) {
    const int bw = static_cast<int>(uni(35, 90) * s), bh = static_cast<int>(uni(40, 120) * s);
    // A building can start up to 20 * s left of the picture and its base sits up to 30 * s below
    // the horizon; put clips whatever falls outside.
    const int x0 = static_cast<int>(uni(-20, 300) * s), y1 = horizon + static_cast<int>(uni(0, 30) * s);
    const float cr = uni(90, 200), cg = uni(80, 180), cb = uni(70, 170);
    for (int y = y1 - bh; y < y1; ++y) {
      for (int x = x0; x < x0 + bw; ++x) {
        // shade ramps from 0.75 at the left wall to nearly 1.1 at the right, giving one lit side.
        const float shade = 0.75f + 0.35f * (x - x0) / bw;
        const float grain = 12 * Fractal(x / (1.5f * s), y / (1.5f * s), 3, seed + 10 + k);
        // Every max(3, 4 * s)-th row, counted from the building's top, is darkened by 22 as a
        // mortar line.
        const float mortar = (y - (y1 - bh)) % std::max(3, static_cast<int>(4 * s)) == 0 ? -22.0f : 0.0f;
        put(x, y, cr * shade + grain + mortar, cg * shade + grain + mortar,
            cb * shade + grain + mortar);
      }
    }
    // Windows are at least 2x2; stepping by twice their size alternates window and wall, and the
    // loop bounds keep one window of wall inside each edge.
    const int ww = std::max(2, static_cast<int>(5 * s)), wh = std::max(2, static_cast<int>(7 * s));
    for (int y = y1 - bh + wh; y + wh < y1 - wh; y += 2 * wh) {
      for (int x = x0 + ww; x + ww < x0 + bw; x += 2 * ww) {
        // About one window in four is lit, chosen by Hash of its corner, so this choice takes no
        // draws from rng.
        const float lit = (Hash(x, y, seed) & 3) == 0 ? 1.0f : 0.0f;
        for (int yy = y; yy < y + wh; ++yy) {
          for (int xx = x; xx < x + ww; ++xx) {
            put(xx, yy, 40 + 190 * lit, 45 + 170 * lit, 55 + 90 * lit);
          }
        }
      }
    }
  }
  // Foliage: textured blobs.
  for (int k = 0; k < 3; ++k) {
    // Each blob is centred near the horizon; its outline is an ellipse 1.3 times taller than wide.
    const float cx = uni(0, 320) * s, cy = horizon + uni(-20, 40) * s;
    const float rad = uni(18, 45) * s;
    // Rows start 1.3 * rad above the centre but stop rad below it, so the lower part of the
    // ellipse is cut flat.
    for (int y = static_cast<int>(cy - rad * 1.3f); y < cy + rad; ++y) {
      for (int x = static_cast<int>(cx - rad); x < cx + rad; ++x) {
        const float d = std::hypot((x - cx) / rad, (y - cy) / (1.3f * rad));
        // Fractal noise roughens the outline; pixels whose perturbed distance exceeds 1 are
        // skipped.
        const float edge = d + 0.25f * Fractal(x / (6 * s), y / (6 * s), 3, seed + 20 + k);
        if (edge > 1) continue;
        const float leaf = Fractal(x / (1.8f * s), y / (1.8f * s), 3, seed + 30 + k);
        // Opacity (1 - edge) * 6 fades the outer sixth: edge 0.9 gives alpha 0.6, anything inside
        // 5/6 is opaque.
        put(x, y, 45 + 35 * leaf, 95 + 55 * leaf, 40 + 25 * leaf, std::min(1.0f, (1 - edge) * 6));
      }
    }
  }
  // A road with gravel and dashed markings, and a fence of thin bars.
  {
    // The road's top lies 70 to 95 * s above the bottom edge and its lower border 5 to 20 * s
    // above it.
    const int top = height - static_cast<int>(uni(70, 95) * s), bottom = height - static_cast<int>(uni(5, 20) * s);
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < width; ++x) {
        // Gravel is per-pixel lattice noise within plus or minus 7 plus a small fractal of up to
        // 8.
        const float gravel = 14 * (Lattice(x, y, seed + 40) - 0.5f) + 8 * Fractal(x / (4 * s), y / (4 * s), 3, seed + 41);
        // Markings cover the rows within max(1, 1.5 * s) of the road's middle row, in alternate
        // stretches 24 * s wide: for s = 1, dashes and gaps of 24 pixels.
        const bool mark = std::abs(y - (top + bottom) / 2) < std::max(1, static_cast<int>(1.5f * s)) &&
                          (x / static_cast<int>(24 * s)) % 2 == 0;
        const float v = mark ? 215 : 88;
        put(x, y, v + gravel, v + gravel, v + 4 + gravel);
      }
    }
    // The fence stands 25 to 40 * s above the road.
    const int fenceTop = top - static_cast<int>(uni(25, 40) * s);
    const int fx0 = static_cast<int>(uni(0, 120) * s), fx1 = fx0 + static_cast<int>(uni(80, 180) * s);
    const int gap = std::max(3, static_cast<int>(6 * s));
    for (int y = fenceTop; y < top; ++y) {
      for (int x = fx0; x < fx1; ++x) {
        // Rails are the top max(1, s) rows and the middle row; other rows get only vertical bars
        // every gap columns.
        const bool rail = y - fenceTop < std::max(1, static_cast<int>(s)) || (y - fenceTop) == (top - fenceTop) / 2;
        if (rail || (x - fx0) % gap == 0) put(x, y, 180, 182, 176);
      }
    }
  }
  // A car: a bright body with a highlight and dark windows.
  {
    // Body half-width 55 * s and half-height 18 * s around a centre placed low in the picture.
    const float cx = uni(60, 260) * s, cy = height - uni(25, 60) * s;
    const float cw = 55 * s, chh = 18 * s;
    for (int y = static_cast<int>(cy - 2 * chh); y < cy + chh; ++y) {
      for (int x = static_cast<int>(cx - cw); x < cx + cw; ++x) {
        const float u = (x - cx) / cw, v = (y - cy) / chh;
        // Above the centre line the body is a box (only |u| < 1 applies), below it an ellipse; the
        // highlight is a Gaussian peaking at u = -0.3, v = -0.6.
        if (v > -1 && u * u + (v > 0 ? v * v : 0) < 1) {
          const float hl = std::exp(-((u + 0.3f) * (u + 0.3f) * 8 + (v + 0.6f) * (v + 0.6f) * 10));
          put(x, y, 170 + 80 * hl, 30 + 160 * hl, 35 + 150 * hl);
        } else if (v <= -1 && v > -2 && std::fabs(u) < 0.6f + 0.25f * (v + 2)) {
          put(x, y, 35, 45, 60);
        }
      }
    }
  }
  // Poles and wires: thin dark lines, anti-aliased.
  for (int k = 0; k < 3; ++k) {
    // Each pole runs from the top row to the bottom, leaning by up to 40 * s in x.
    const float x0 = uni(0, width), y0 = 0, x1 = x0 + uni(-40, 40) * s, y1 = static_cast<float>(height);
    const float len = std::hypot(x1 - x0, y1 - y0);
    const float half = uni(0.6f, 1.8f) * s;
    for (int y = 0; y < height; ++y) {
      // Only columns within 4 * s of the line's x range are scanned.
      for (int x = std::max(0, static_cast<int>(std::min(x0, x1) - 4 * s));
           x < std::min(width, static_cast<int>(std::max(x0, x1) + 4 * s)); ++x) {
        // Perpendicular distance from the pixel to the line through both end points: cross product
        // divided by the line's length.
        const float d = std::fabs((x1 - x0) * (y0 - y) - (x0 - x) * (y1 - y0)) / len;
        // Coverage is 1 up to half - 0.5 from the line and falls to 0 at half + 0.5: half 1 and d
        // 1.2 give alpha 0.3.
        const float a = std::clamp(half + 0.5f - d, 0.0f, 1.0f);
        if (a > 0) put(x, y, 30, 30, 35, a);
      }
    }
  }
  // Soft optics (a light blur), vignetting and sensor noise.
  auto blur = [&](std::vector<float>& c) {
    // Separable blur with weights 1/8, 3/4, 1/8: the horizontal pass reads c into t, the vertical
    // pass writes back into c. Edge neighbours clamp to the border pixel, and the weights sum to
    // 1, so flat areas keep their value.
    std::vector<float> t(c.size());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int xl = std::max(0, x - 1), xr = std::min(width - 1, x + 1);
        const size_t row = static_cast<size_t>(y) * width;
        t[row + x] = 0.125f * c[row + xl] + 0.75f * c[row + x] + 0.125f * c[row + xr];
      }
    }
    for (int y = 0; y < height; ++y) {
      const int yu = std::max(0, y - 1), yd = std::min(height - 1, y + 1);
      for (int x = 0; x < width; ++x) {
        c[static_cast<size_t>(y) * width + x] = 0.125f * t[static_cast<size_t>(yu) * width + x] +
                                                0.75f * t[static_cast<size_t>(y) * width + x] +
                                                0.125f * t[static_cast<size_t>(yd) * width + x];
      }
    }
  };
  blur(pic.r);
  blur(pic.g);
  blur(pic.b);
  // Noise has standard deviation 2 and is drawn after every feature, three draws per pixel in r,
  // g, b order.
  std::normal_distribution<float> noise(0.0f, 2.0f);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float dx = (x - width / 2.0f) / width, dy = (y - height / 2.0f) / height;
      // Vignetting is 1 at the centre and 1 - 0.35 * 0.5 = 0.825 in the corners.
      const float vignette = 1.0f - 0.35f * (dx * dx + dy * dy);
      const size_t i = static_cast<size_t>(y) * width + x;
      pic.r[i] = std::clamp(pic.r[i] * vignette + noise(rng), 0.0f, 255.0f);
      pic.g[i] = std::clamp(pic.g[i] * vignette + noise(rng), 0.0f, 255.0f);
      pic.b[i] = std::clamp(pic.b[i] * vignette + noise(rng), 0.0f, 255.0f);
    }
  }
  return pic;
}

// lround rounds halves away from zero, then the value is clamped: 255.6 gives 255, -0.4 gives 0.
inline uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Packed YUV 4:2:2 (Y0 U Y1 V), rows padded to 4 bytes; BT.601 full range.
inline std::vector<uint8_t> ToYuy2(const RgbPicture& p) {
  // One output pair per two pixels, rounded up: width 317 gives 159 pairs, and the min below
  // repeats the last pixel into the second half of the final pair.
  const int cw = (p.width + 1) / 2;
  const size_t row = (static_cast<size_t>(cw) * 4 + 3) & ~size_t{3};
  std::vector<uint8_t> out(row * p.height, 0);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < cw; ++x) {
      float yy[2], u = 0, v = 0;
      for (int k = 0; k < 2; ++k) {
        const int xx = std::min(p.width - 1, 2 * x + k);
        const size_t i = static_cast<size_t>(y) * p.width + xx;
        const float r = p.r[i], g = p.g[i], b = p.b[i];
        yy[k] = 0.299f * r + 0.587f * g + 0.114f * b;
        // U and V are each the average over the pair (0.5 per pixel), offset by 128.
        u += 0.5f * (-0.168736f * r - 0.331264f * g + 0.5f * b + 128);
        v += 0.5f * (0.5f * r - 0.418688f * g - 0.081312f * b + 128);
      }
      uint8_t* d = out.data() + row * y + 4 * x;
      d[0] = ToByte(yy[0]);
      d[1] = ToByte(u);
      d[2] = ToByte(yy[1]);
      d[3] = ToByte(v);
    }
  }
  return out;
}

// 24-bit B, G, R rows padded to 4 bytes.
inline std::vector<uint8_t> ToRgb24(const RgbPicture& p) {
  // A 321-wide row has 963 bytes of pixels and is padded to 964.
  const size_t row = (static_cast<size_t>(p.width) * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> out(row * p.height, 0);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const size_t i = static_cast<size_t>(y) * p.width + x;
      uint8_t* d = out.data() + row * y + 3 * x;
      d[0] = ToByte(p.b[i]);
      d[1] = ToByte(p.g[i]);
      d[2] = ToByte(p.r[i]);
    }
  }
  return out;
}

// 16-bit RGB 5-5-5 little-endian words, rows padded to 4 bytes, top bit clear.
inline std::vector<uint8_t> ToRgb555(const RgbPicture& p) {
  const size_t row = (static_cast<size_t>(p.width) * 2 + 3) & ~size_t{3};
  std::vector<uint8_t> out(row * p.height, 0);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const size_t i = static_cast<size_t>(y) * p.width + x;
      // Keeps the top 5 bits of each channel: B in bits 0-4, G in 5-9, R in 10-14, bit 15 clear;
      // white becomes 0x7FFF.
      const uint32_t v = (ToByte(p.b[i]) >> 3) | ((ToByte(p.g[i]) >> 3) << 5) | ((ToByte(p.r[i]) >> 3) << 10);
      // Low byte first, as little-endian words.
      out[row * y + 2 * x] = static_cast<uint8_t>(v);
      out[row * y + 2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return out;
}

// Planar YVU 4:1:0: Y, then V and U of ceil(w/4) x ceil(h/4), averaged over 4x4.
inline std::vector<uint8_t> ToYvu9(const RgbPicture& p) {
  // Chroma size rounds up: 321x3 gives 81 x 1 chroma samples.
  const int cw = (p.width + 3) / 4, ch = (p.height + 3) / 4;
  std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.height + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* yp = out.data();
  // The V plane comes before the U plane.
  uint8_t* vp = yp + static_cast<size_t>(p.width) * p.height;
  uint8_t* up = vp + static_cast<size_t>(cw) * ch;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const size_t i = static_cast<size_t>(y) * p.width + x;
      yp[i] = ToByte(0.299f * p.r[i] + 0.587f * p.g[i] + 0.114f * p.b[i]);
    }
  }
  for (int cy = 0; cy < ch; ++cy) {
    for (int cx = 0; cx < cw; ++cx) {
      float u = 0, v = 0;
      int count = 0;
      // Border blocks average only the pixels inside the picture; each block starts inside it, so
      // count is never zero.
      for (int y = 4 * cy; y < std::min(p.height, 4 * cy + 4); ++y) {
        for (int x = 4 * cx; x < std::min(p.width, 4 * cx + 4); ++x) {
          const size_t i = static_cast<size_t>(y) * p.width + x;
          u += -0.168736f * p.r[i] - 0.331264f * p.g[i] + 0.5f * p.b[i] + 128;
          v += 0.5f * p.r[i] - 0.418688f * p.g[i] - 0.081312f * p.b[i] + 128;
          ++count;
        }
      }
      up[static_cast<size_t>(cy) * cw + cx] = ToByte(u / count);
      vp[static_cast<size_t>(cy) * cw + cx] = ToByte(v / count);
    }
  }
  return out;
}

// Peak signal-to-noise ratio of 8-bit samples (every byte counts alike).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  // Sums squared differences over every byte; identical inputs return 99 instead of infinity. A
  // mean squared error of 1 gives about 48.13 dB.
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * n / se);
}

}  // namespace mwtest
