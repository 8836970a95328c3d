// A synthetic street scene for generated recordings: sky and houses, a
// textured road, a car driving through and a pedestrian, with a little sensor
// noise. Deterministic for a seed.
#pragma once

#include <cstdint>
#include <vector>

namespace rvfgen {

// Small deterministic generator (xorshift64*), the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
    if (m_state == 0) m_state = 1;
  }
  std::uint32_t Next() {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return static_cast<std::uint32_t>((m_state * 0x2545F4914F6CDD1Dull) >> 32);
  }
  // Uniform in [0, n).
  std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : Next() % n; }
  double Unit() { return Next() / 4294967296.0; }

 private:
  std::uint64_t m_state;
};

// A picture of 8-bit samples: RGB interleaved, or three planes.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // top-down rows, R G B
};

// Video-range YCbCr (BT.601, luma 16..235, chroma 16..240) as a capture card
// delivers it: 4:2:2, chroma halved horizontally.
struct YcbcrPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y;   // width x height
  std::vector<std::uint8_t> cb;  // width/2 x height
  std::vector<std::uint8_t> cr;
};

class Scene {
 public:
  Scene(int width, int height, std::uint64_t seed);
  // The picture at a time (seconds since the hour's start); frameIndex drives the noise.
  void Render(double seconds, std::uint64_t frameIndex, RgbPicture& out) const;

 private:
  int m_width;
  int m_height;
  std::uint64_t m_seed;
  std::vector<float> m_background;  // RGB, linear 0..255
  std::uint8_t m_carColor[3];
  double m_carSpeed;   // pixels per second (of a 320-wide picture)
  double m_walkSpeed;
};

void ToVideoRange422(const RgbPicture& in, YcbcrPicture& out);

}  // namespace rvfgen
