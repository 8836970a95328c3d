/*
 * Synthesises a street scene for test recordings: a fixed background of sky, clouds, a row of
 * houses, pavement and road is computed once per seed in floating point. Each Render then overlays
 * a moving car and a walking pedestrian and adds per-frame sensor noise before rounding to 8-bit
 * RGB. ValueNoise supplies smooth texture, and every random choice comes from Random objects
 * seeded from the scene seed and, for the noise, the frame index. ToVideoRange422 converts an RGB
 * picture into the planar video-range YCbCr 4:2:2 form the encoders take. Drawing uses a 320-wide
 * coordinate frame scaled to the real width, while y stays in pixels.
 */
#include "Scene.h"

#include <algorithm>
#include <cmath>

namespace rvfgen {

namespace {

// Smooth value noise on a lattice, for texture that does not look like static.
class ValueNoise {
 public:
  // The lattice holds cells * cells values, one r.Unit() draw per value.
  ValueNoise(std::uint64_t seed, int cells) : m_cells(cells), m_values(static_cast<std::size_t>(cells * cells)) {
    Random r(seed);
    for (float& v : m_values) v = static_cast<float>(r.Unit());
  }
  // Bilinear interpolation between four lattice corners, with weights passed through 3f^2 - 2f^3
  // so the slope is zero at cell edges; for example fx 0.25 becomes 0.15625, and 0.5 stays 0.5.
  float At(double x, double y) const {
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    auto v = [&](int i, int j) {
      // The double modulo wraps negative indices too, so the noise tiles every m_cells units; with
      // 64 cells, i = -1 gives (-1 + 64) % 64 = 63.
      i = ((i % m_cells) + m_cells) % m_cells;
      j = ((j % m_cells) + m_cells) % m_cells;
      return m_values[static_cast<std::size_t>(j * m_cells + i)];
    };
    double a = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * fx;
    double b = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * fx;
    return static_cast<float>(a + (b - a) * fy);
  }
  // Several octaves, 0..1.
  float Fractal(double x, double y) const {
    // Each of the four octaves scales the coordinates by 2.03 and halves the weight; norm reaches
    // 0.5 + 0.25 + 0.125 + 0.0625 = 0.9375, and dividing by it keeps the sum within the range of
    // At.
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < 4; ++o) {
      sum += amp * At(x, y);
      norm += amp;
      x *= 2.03;
      y *= 2.03;
      amp *= 0.5;
    }
    return static_cast<float>(sum / norm);
  }

 private:
  int m_cells;
  std::vector<float> m_values;
};

// Rounds to the nearest integer before clamping: -3.6 becomes -4 and then 0, and 255.4 becomes
// 255.
std::uint8_t Clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Scene::Scene(int width, int height, std::uint64_t seed)
    : m_width(width), m_height(height), m_seed(seed),
      m_background(static_cast<std::size_t>(width) * height * 3) {
  Random r(seed);
  ValueNoise noise(seed ^ 0xA5A5, 64);
  // For width 640, sx is 0.5, so pixel 639 lands at X 319.5.
  const double sx = 320.0 / width;  // scene coordinates are those of a 320-wide picture
  // Integer division: height 240 puts the horizon at row 96.
  const int horizon = height * 2 / 5;

  // Houses along the horizon: wall colour, roof height, windows.
  struct House { double x0, x1, top; float r, g, b; };
  std::vector<House> houses;
  // Houses are laid left to right from X = -10 until one starts at or past 330, so the row covers
  // the 0..320 frame with a margin on both sides.
  for (double x = -10; x < 330;) {
    double w = 30 + r.Below(40);
    double top = horizon - 25 - r.Below(45);
    float base = 120 + static_cast<float>(r.Below(80));
    // The red channel is raised and the blue lowered from a common base, which warms the wall
    // colour.
    houses.push_back({x, x + w, top, base + r.Below(30), base, base - r.Below(30)});
    x += w + r.Below(6);
  }

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double X = x * sx, Y = y;
      float* p = &m_background[(static_cast<std::size_t>(y) * width + x) * 3];
      double R, G, B;
      if (y < horizon) {
        // t runs from 0 at the top row to just under 1 at the row above the horizon.
        double t = Y / horizon;  // sky: deep blue above, pale at the horizon, soft clouds
        R = 95 + 100 * t;
        G = 140 + 75 * t;
        B = 215 + 25 * t;
        // Clouds appear only where the fractal exceeds 0.55; a value of 0.75 gives a blend of 0.2
        // * 2.2 = 0.44 toward near-white.
        double cloud = std::max(0.0, noise.Fractal(X / 40.0, Y / 18.0) - 0.55) * 2.2;
        R += (245 - R) * cloud;
        G += (245 - G) * cloud;
        B += (250 - B) * cloud;
        // The loop does not stop at the first match, so where houses overlap, the later house in
        // the vector is the one drawn.
        for (const House& h : houses) {
          if (X >= h.x0 && X < h.x1 && Y >= h.top) {
            double shade = 0.85 + 0.3 * (X - h.x0) / (h.x1 - h.x0);  // light from the right
            R = h.r * shade;
            G = h.g * shade;
            B = h.b * shade;
            double wx = std::fmod(X - h.x0, 12.0), wy = std::fmod(Y - h.top, 14.0);
            // Windows sit on a 12 by 14 grid measured from each house's left edge and top, and
            // none are drawn within 4 rows of the horizon.
            if (wx > 4 && wx < 9 && wy > 5 && wy < 11 && Y < horizon - 4) {
              R = 60;
              G = 70;
              B = 85;  // windows
            }
            double tex = noise.At(X * 0.9, Y * 0.9) - 0.5;
            R += 18 * tex;
            G += 18 * tex;
            B += 18 * tex;
          }
        }
      } else {
        double t = (Y - horizon) / (height - horizon);  // road: darker towards the camera
        double grit = noise.Fractal(X / 3.0, Y / 2.0) - 0.5;
        double v = 140 - 55 * t + 40 * grit;
        R = v;
        G = v;
        B = v + 4;
        // Kerb and pavement at the horizon, a dashed centre line on the road.
        if (Y < horizon + 14) {
          // Paving joints every 16 units across and every 7 rows down darken the pavement to 0.75
          // of its colour.
          double tile = (std::fmod(X, 16.0) < 1 || std::fmod(Y - horizon, 7.0) < 1) ? 0.75 : 1.0;
          R = (175 + 25 * grit) * tile;
          G = (165 + 25 * grit) * tile;
          B = (150 + 25 * grit) * tile;
        } else if (std::fabs(Y - (horizon + 0.6 * (height - horizon))) < 2 + 2 * t &&
                   std::fmod(X, 40.0) < 22) {
          // The dashed centre line lies 60% of the way down the road, widening from 2 toward 4
          // rows with depth, and is drawn in 22 of every 40 units.
          R = 225;
          G = 215;
          B = 140;
        }
      }
      // Values are stored unclamped as floats so the overlays and noise in Render are added before
      // the single rounding in Clamp8.
      p[0] = static_cast<float>(R);
      p[1] = static_cast<float>(G);
      p[2] = static_cast<float>(B);
    }
  }
  // These draws come after the house loop, so car colour and speeds depend on how many draws the
  // houses used; speeds are in scene units per second.
  m_carColor[0] = static_cast<std::uint8_t>(60 + r.Below(190));
  m_carColor[1] = static_cast<std::uint8_t>(30 + r.Below(120));
  m_carColor[2] = static_cast<std::uint8_t>(30 + r.Below(190));
  m_carSpeed = 28 + r.Below(20);
  m_walkSpeed = 6 + r.Below(5);
}

void Scene::Render(double seconds, std::uint64_t frameIndex, RgbPicture& out) const {
  out.width = m_width;
  out.height = m_height;
  out.rgb.resize(static_cast<std::size_t>(m_width) * m_height * 3);
  const double sx = 320.0 / m_width;
  const int horizon = m_height * 2 / 5;
  // The lane is 78% of the way down the road and is the car's wheel line, with v measured upward
  // from it.
  const double lane = horizon + 0.78 * (m_height - horizon);  // the car's wheel line

  // The car enters on the left, crosses, leaves on the right, and comes again.
  const double carLen = 90, carHigh = 34;
  // The car position cycles over 320 + 2 * 90 = 500 units, from fully off the left edge (-90) to
  // fully off the right; the offset of 150 puts it at X 60 when seconds is 0.
  const double carX = std::fmod(seconds * m_carSpeed + 150, 320 + 2 * carLen) - carLen;
  // The pedestrian walks to and fro on the pavement.
  double walk = std::fmod(seconds * m_walkSpeed, 560.0);
  // A triangle wave over 560 units: the pedestrian walks from X 20 to 300 during the first 280,
  // then back.
  const double personX = walk < 280 ? 20 + walk : 20 + 560 - walk;
  const double personY = horizon + 10;
  // step swings between -1 and 1 and sets the leg angle below.
  const double step = std::sin(seconds * 6.0);

  // The noise is seeded from both the scene seed and the frame index, so each frame draws its own
  // grain.
  Random noise(m_seed * 7919 + frameIndex);
  for (int y = 0; y < m_height; ++y) {
    for (int x = 0; x < m_width; ++x) {
      const float* bg = &m_background[(static_cast<std::size_t>(y) * m_width + x) * 3];
      double R = bg[0], G = bg[1], B = bg[2];
      double X = x * sx, Y = y;

      // Shadow under the car, then its body, windows and wheels (only near the car).
      double u = X - carX, v = lane - Y;
      // The bounding box skips the car tests for most pixels; u runs along the car from its rear
      // on the left.
      if (u > -10 && u < carLen + 10 && v > -6 && v < carHigh + 2) {
        if (u > -4 && u < carLen + 6 && v > -4 && v < 3) {
          R *= 0.55;
          G *= 0.55;
          B *= 0.6;
        }
        bool body = u >= 0 && u < carLen && v >= 4 && v < 20;
        // The cabin roof falls by |u - 44| - 14 beyond 14 units from its centre at 44, so at u =
        // 20 its top is at v = 34 - 10 = 24.
        bool cabin = u >= 20 && u < 68 && v >= 20 && v < carHigh - std::max(0.0, std::fabs(u - 44) - 14);
        if (body || cabin) {
          double shine = 0.75 + 0.35 * (v / carHigh);
          R = m_carColor[0] * shine;
          G = m_carColor[1] * shine;
          B = m_carColor[2] * shine;
          // The glass leaves a pillar 3 units wide at the cabin centre, where |u - 44| <= 1.5.
          if (cabin && v >= 22 && v < carHigh - 3 && std::fabs(u - 44) < 20 && std::fabs(u - 44) > 1.5) {
            R = 70 + 40 * (v / carHigh);  // glass, reflecting the sky
            G = 95 + 50 * (v / carHigh);
            B = 120 + 60 * (v / carHigh);
          }
          if (u > carLen - 4 && v > 10 && v < 15) {
            R = 250;
            G = 240;
            B = 190;  // head light
          }
        }
        // Wheels are tested after the body and shadow, so they cover both; radius 8 with a hub of
        // 3.5, centred 6 units above the lane.
        for (double wheel : {18.0, carLen - 18}) {
          double d = std::hypot(u - wheel, v - 6);
          if (d < 8) {
            double hub = d < 3.5 ? 150 : 25;
            R = G = B = hub;
          }
        }
      }
      double px = X - personX, py = Y - personY;
      // The pedestrian is tested after the car, so where they overlap the pedestrian is drawn in
      // front.
      if (std::fabs(px) < 8 && py > -30 && py < 2) {
        // Pedestrian: head, coat, two legs.
        if (std::hypot(px, py + 24) < 3.2) {
          R = 205;
          G = 160;
          B = 130;
        } else if (std::fabs(px) < 3.5 && py > -21 && py < -8) {
          R = 40;
          G = 60;
          B = 110;
        } else if (py >= -8 && py < 0 &&
                   (std::fabs(px - step * (py + 8) * 0.35) < 1.2 ||
                    std::fabs(px + step * (py + 8) * 0.35) < 1.2)) {
          // The two legs are lines through the hip with opposite slopes of step * 0.35, so they
          // scissor as step swings.
          R = G = B = 35;
        }
      }

      // Sensor noise.
      double n = static_cast<int>(noise.Below(7)) - 3;
      std::uint8_t* o = &out.rgb[(static_cast<std::size_t>(y) * m_width + x) * 3];
      o[0] = Clamp8(R + n);
      o[1] = Clamp8(G + n);
      o[2] = Clamp8(B + n);
    }
  }
}

// Luma is kept for every pixel; Cb and Cr are computed once per horizontal pair from the averaged
// RGB, so an odd last column gets no chroma. The coefficients map 0..255 to video range: white
// gives Y 16 + 219 = 235 and Cb = Cr = 128.
void ToVideoRange422(const RgbPicture& in, YcbcrPicture& out) {
  out.width = in.width;
  out.height = in.height;
  const int cw = in.width / 2;
  out.y.resize(static_cast<std::size_t>(in.width) * in.height);
  out.cb.resize(static_cast<std::size_t>(cw) * in.height);
  out.cr.resize(out.cb.size());
  for (int row = 0; row < in.height; ++row) {
    const std::uint8_t* s = &in.rgb[static_cast<std::size_t>(row) * in.width * 3];
    for (int x = 0; x < in.width; ++x) {
      double r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
      out.y[static_cast<std::size_t>(row) * in.width + x] =
          Clamp8(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0);
    }
    for (int c = 0; c < cw; ++c) {
      // Chroma of the pixel pair, averaged.
      double r = (s[6 * c] + s[6 * c + 3]) / 2.0, g = (s[6 * c + 1] + s[6 * c + 4]) / 2.0,
             b = (s[6 * c + 2] + s[6 * c + 5]) / 2.0;
      out.cb[static_cast<std::size_t>(row) * cw + c] =
          Clamp8(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
      out.cr[static_cast<std::size_t>(row) * cw + c] =
          Clamp8(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
    }
  }
}

}  // namespace rvfgen
