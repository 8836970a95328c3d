// Pictures as the encoder codes them: YVU 4:1:0 planes of 8-bit samples,
// each padded to the band buffer's size with its edge samples repeated, so
// that blocks past the picture's edge code cheaply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vfw::indeo {

// Geometry of one band (one plane, one band per plane) as the decoder lays
// it out: luma macroblocks of 16 with 8x8 blocks, buffers aligned to 16;
// chroma macroblocks of one 4x4 block, buffers aligned to 8.
struct BandLayout {
  int width = 0;   // visible samples
  int height = 0;
  int pitch = 0;   // the decoder's buffer: width and height aligned
  int rows = 0;
  int mbSize = 0;
  int blockSize = 0;
  int mbCols = 0;  // macroblocks that cover the visible samples
  int mbRows = 0;

  static BandLayout Luma(int width, int height);
  static BandLayout Chroma(int width, int height);  // the luma size
  std::size_t Samples() const { return static_cast<std::size_t>(pitch) * static_cast<std::size_t>(rows); }
};

struct Plane {
  BandLayout layout;
  std::vector<std::uint8_t> samples;  // pitch x rows
};

// Luma, and the chroma planes in the bitstream's order: V (Cr), then U (Cb).
struct SourcePicture {
  Plane y;
  Plane v;
  Plane u;
};

// A packed picture: its top line and the step in bytes to the line below.
enum class PackedKind { Rgb555, Bgr24, Yuy2 };
struct PackedPicture {
  PackedKind kind;
  const std::uint8_t* top;
  std::ptrdiff_t step;
  int width;
  int height;
};

// Converts with BT.601 video-range coefficients: luma per pixel, chroma the
// mean of each 4x4 block (the last pixel repeated on a short side).
class PictureConverter {
 public:
  void Convert(const PackedPicture& in, SourcePicture& out);

 private:
  std::vector<std::uint8_t> u_, v_;  // 4:2:0 chroma
  std::vector<std::uint8_t> quarter_;
};

}  // namespace vfw::indeo
