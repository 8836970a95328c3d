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
    int trials = 0;  // complete codings
    double scale = 0;
    bool lossless = false;
    bool stored = false;
  };
  const Report& LastReport() const { return report_; }

  // Magnitude classes of the rate model.
  static constexpr int kExactBins = 64;
  static constexpr int kBins = kExactBins + 4 * 16;

 private:
  struct BandBits {
    double bits[kPlanes][kMaxBands];
  };
  struct Candidate {
    double scale = 0;
    double bits = 0;  // predicted payload bits
    FrameHeader h;
    BandBits bands;
  };

  // Largest magnitude and a magnitude histogram of every band.
  void AnalyseBands();
  void StepsFor(double scale, FrameHeader* h) const;
  // Order-0 entropy of a band's quantised coefficients and signs, in bits;
  // and, when asked, their squared quantisation error.
  double BandEntropy(int plane, int band, uint32_t step16, double* error = nullptr) const;
  // Payload bits of these steps: each band's entropy times what its coding
  // took of its entropy before.
  double Predict(const FrameHeader& h, BandBits* bits, int firstPlane = 0) const;
  // Steps, band by band, whose prediction comes closest to `aim` without
  // passing it.
  // Planes before `firstPlane` keep the steps of `fixed` and are not part of
  // `aim`.
  Candidate Solve(double aim, double startScale, int firstPlane, const FrameHeader* fixed) const;
  // One complete coding of the payload with these steps (every band zero when
  // `allZero`); returns its bytes (all of them counted, at most `capacity`
  // stored) and, when asked, the bits of each band.
  // Codes one plane, recording where it began.
  void CodePlane(BitWriter& bw, const FrameHeader& h, int plane, bool allZero, BandBits* bits);
  // From `firstPlane` > 0 on, the planes before it are copied from `prefix`,
  // the buffer of the previous trial.
  size_t Trial(const FrameHeader& h, uint8_t* buffer, size_t capacity, bool allZero,
               BandBits* bits, int firstPlane = 0, const uint8_t* prefix = nullptr);
  // A complete coding that settles the steps of each plane after coding the
  // planes before it, aiming at `aim` bits in all.
  size_t SteeredTrial(Candidate* chosen, double aim, uint8_t* buffer, size_t capacity,
                      BandBits* bits);
  // Takes the ratios of coded bits to entropy from a coding.
  void Learn(const FrameHeader& h, const BandBits& coded, int firstPlane);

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
  int lastBin_[kPlanes][kMaxBands] = {};
  // BandEntropy's answers for this frame's histograms, by step: rate control
  // asks for the same steps many times over. Step 0 marks an empty slot.
  static constexpr int kEntropySlots = 64;
  struct EntropySlot {
    uint16_t step16;
    double bits;
    double error;
  };
  mutable EntropySlot entropyCache_[kPlanes][kMaxBands][kEntropySlots] = {};
  double BandEntropyUncached(int plane, int band, uint32_t step16, double* error) const;
  double ratio_[kPlanes][kMaxBands] = {};        // coded bits / entropy, learnt frame to frame
  BitWriter planeStart_[kPlanes] = {BitWriter(nullptr, 0), BitWriter(nullptr, 0),
                                   BitWriter(nullptr, 0)};  // the writer as each plane began
  double lastScale_ = 0;                   // where the last frame ended up
  std::vector<uint8_t> trial_[2];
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
