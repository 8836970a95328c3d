// The compressor and decompressor behind the engine's entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BandCoder.h"
#include "Frame.h"
#include "Picture.h"
#include "Wavelet.h"

namespace mowave {

// Buffers of one plane: the two transform buffers of Wavelet.h.
struct PlaneBuffers {
  std::vector<int32_t> a, b;
};

class Encoder {
 public:
  // Allocates everything frames need; throws std::bad_alloc.
  void Init(const Geometry& g, double targetBitsPerPixel);
  void SetTarget(double targetBitsPerPixel) { target_ = targetBitsPerPixel; }

  // Bytes the target gives one frame (saturated).
  uint32_t TargetBytes() const;
  // A frame is never larger than this.
  size_t MaxFrameBytes() const;

  // Compresses one picture into at most `capacity` bytes. MW_ codes.
  int Encode(const uint8_t* picture, uint8_t* out, size_t capacity, size_t* written);

  // What the last Encode did, for tests and benchmarks.
  struct Report {
    int trials = 0;
    double scale = 0;
    bool lossless = false;
    bool stored = false;
  };
  const Report& LastReport() const { return report_; }

 private:
  static constexpr int kBins = 21;  // magnitude classes: 0, then bit lengths 1..20

  void AnalyseBands();
  void StepsFor(double scale, FrameHeader* h) const;
  double ModelBits(const FrameHeader& h) const;
  double SolveScale(double payloadBits) const;
  // One complete coding of the payload with these steps (every band zero when
  // `allZero`); returns its bytes (all of them counted, at most `capacity`
  // stored).
  size_t Trial(const FrameHeader& h, uint8_t* buffer, size_t capacity, bool allZero = false);

  Geometry g_;
  double target_ = 0;
  size_t headerBytes_ = 0;
  PlaneBuffers planes_[kPlanes];
  std::vector<int32_t> scratch_;
  Band bands_[kPlanes][kMaxBands];
  int bandCount_[kPlanes] = {};
  double weight_[kPlanes][kMaxBands] = {};
  uint32_t maxAbs_[kPlanes][kMaxBands] = {};
  float hist_[kPlanes][kMaxBands][kBins] = {};
  std::vector<uint8_t> trial_[2];
  double calibration_ = 1.0;  // coded bits / model bits, learnt frame to frame
  Report report_;
};

class Decoder {
 public:
  void Init(const Geometry& g);
  // Decodes one frame of at most `available` bytes. MW_ codes; the picture is
  // written only on success.
  int Decode(const uint8_t* data, size_t available, uint8_t* picture, size_t* used);

 private:
  Geometry g_;
  PlaneBuffers planes_[kPlanes];
  std::vector<int32_t> scratch_;
  Band bands_[kPlanes][kMaxBands];
  int bandCount_[kPlanes] = {};
};

}  // namespace mowave
