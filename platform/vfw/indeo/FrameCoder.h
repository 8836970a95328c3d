// The Indeo Video 5 encoder: one band per plane, 8x8 slant luma blocks in
// macroblocks of 16, 4x4 slant chroma blocks, tiles of 64 luma samples.
// Intra frames carry the group-of-pictures header; inter frames code
// skipped, motion-compensated (half-pel) and intra macroblocks against the
// last frame. The encoder keeps the decoder's buffers as the decoder does
// (int16, never clipped, two of them taking turns), so its pictures are the
// decoder's, frame for frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/vfw/indeo/BandCoder.h"
#include "platform/vfw/indeo/Motion.h"
#include "platform/vfw/indeo/Picture.h"

namespace vfw::indeo {

// The largest picture side the format's size fields carry.
constexpr int kMaxPictureSide = 8191;

// How finely a frame is coded: the band quantiser (glob_quant, 0 finest ..
// 23) and the worth of a bit in squared sample error, which decides what
// is worth coding at all.
struct FrameSettings {
  int quant = 0;
  int lambda = 16;
};

// Settings for a quality of 0 (smallest) .. 10000 (best), monotonic: the
// sample step that the quality asks for picks the quantiser of the nearest
// step and sets lambda, so that qualities finer than the finest quantiser
// still code more.
FrameSettings SettingsForQuality(unsigned quality, bool intra);

class Encoder {
 public:
  // Sides 1..kMaxPictureSide.
  Encoder(int width, int height);

  int Width() const { return luma_.width; }
  int Height() const { return luma_.height; }

  // Codes `picture` (converted at this size) into `out`: an intra frame
  // when `key` is set or there is no reference yet, else an inter frame.
  // Nothing changes until Commit(): the same picture can be coded again
  // with other settings.
  void Encode(const SourcePicture& picture, bool key, const FrameSettings& settings,
              std::vector<std::uint8_t>& out);
  bool LastWasKey() const { return intra_; }
  // The frame last coded was delivered: it becomes the reference.
  void Commit();

  // The last committed picture as the decoder outputs it: yuv410p planes
  // (Y, then U = Cb, then V = Cr), the visible samples only, rows packed.
  void Decoded(std::vector<std::uint8_t>& y, std::vector<std::uint8_t>& u, std::vector<std::uint8_t>& v) const;

 private:
  enum PlaneIndex { kY = 0, kV = 1, kU = 2 };

  void CodeLuma(const SourcePicture& picture);
  void CodeLumaMb(const SourcePicture& picture, int mbx, int mby, MotionVector& predictor, std::int32_t& prevDc);
  void CodeChroma(int plane, const Plane& source);
  std::optional<MotionVector> Search(const SourcePicture& picture, int x, int y, MotionVector predictor,
                                     int* cost) const;
  int VectorBits(MotionVector mv, MotionVector predictor) const;
  bool Usable(int x, int y, MotionVector mv, MotionVector predictor) const;
  void RestoreEmptyTile(int plane, int tileX, int tileY);
  void ChooseMbBook();
  void WriteFrame(std::vector<std::uint8_t>& out) const;

  BandLayout luma_;
  BandLayout chroma_;
  int tileMbs_;  // macroblocks per tile side
  int tileCols_, tileRows_;

  // The decoder's buffers of each plane and, while a frame is coded, the
  // buffer it goes into.
  std::vector<std::int16_t> buffers_[3][2];
  std::vector<std::int16_t> work_[3];
  std::vector<std::uint8_t> searchRef_;  // 8-bit luma of the reference
  int bufSwitch_ = 0;  // as the decoder switches its buffers
  bool haveReference_ = false;
  int frameNumber_ = 0;
  int shown_ = 0;  // the buffer of the last committed frame

  // The frame being coded.
  bool intra_ = true;
  int pendingSwitch_ = 0;
  int dst_ = 0;
  int ref_ = 1;
  BandCode bands_[3];
  int mbBook_ = 7;  // the frame's macroblock codebook, or kCustomBook
  HuffDesc mbCustom_{};
  QuantMatrix lumaIntra_, lumaInter_, chromaIntra_, chromaInter_;
  RdQuantiser lumaIntraRd_, lumaInterRd_, chromaIntraRd_, chromaInterRd_;
  int lambda_ = 1;     // squared error worth a bit
  int lambdaSad_ = 1;  // absolute error worth a bit
  std::vector<MotionVector> vectors_;      // luma macroblocks, raster order, this frame
  std::vector<MotionVector> lastVectors_;  // and the last one
  std::vector<int> stillSads_;  // SADs of the macroblocks that stood still
  int stillSad_ = 0;             // and what the last frame's tell of noise
  mutable std::vector<std::uint8_t> scratch_;
};

}  // namespace vfw::indeo
