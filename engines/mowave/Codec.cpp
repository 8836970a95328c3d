#include "Codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "MoWave.h"

namespace mowave {

namespace {

// Quantiser rounding: q = floor(|c| / step + kRounding); a little below one
// half because wavelet coefficients crowd towards zero.
constexpr float kRounding = 0.35f;

// Rate control: a frame may come out this much below its budget.
constexpr double kWindow = 0.97;
constexpr double kAim = 0.985;
constexpr int kMaxTrials = 8;

// The payload of a frame whose bands are all zero: one flag bit per band.
constexpr size_t kMinimalPayload = (kPlanes * kMaxBands + 7) / 8;

// Rough coded bits of a coefficient, for the rate model; the model is scaled
// by what real codings measured, so only its shape matters.
constexpr double kZeroBits = 0.35;
constexpr double kNonzeroBits = 2.6;

inline float FastLog2(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  const float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xFF) - 127);
  bits = (bits & 0x007FFFFF) | 0x3F800000;
  float m;
  std::memcpy(&m, &bits, 4);  // 1 <= m < 2
  return e + (-0.34484843f * m + 2.02466578f) * m - 0.67487759f;
}

void Zero(const Band& b) {
  for (int y = 0; y < b.height; ++y) {
    std::memset(b.data + y * b.stride, 0, sizeof(int32_t) * static_cast<size_t>(b.width));
  }
}

size_t ScratchInts(const Geometry& g) {
  size_t n = 0;
  for (const auto& p : g.planes) n = std::max({n, TransformScratch(p.width), BandScratch(p.width)});
  return n;
}

}  // namespace

// ---------------------------------------------------------------- Encoder

void Encoder::Init(const Geometry& g, double targetBitsPerPixel) {
  g_ = g;
  target_ = targetBitsPerPixel;
  headerBytes_ = HeaderBytes(g);
  for (int p = 0; p < kPlanes; ++p) {
    const PlaneInfo& info = g.planes[p];
    const size_t n = static_cast<size_t>(info.width) * static_cast<size_t>(info.height);
    planes_[p].a.assign(n, 0);
    planes_[p].b.assign(n, 0);
    bandCount_[p] = PlaneBands(info, planes_[p].a.data(), planes_[p].b.data(), bands_[p]);
    for (int i = 0; i < bandCount_[p]; ++i) {
      const double energy = SynthesisEnergy(bands_[p][i].level, bands_[p][i].orientation);
      weight_[p][i] = 1.0 / std::sqrt(energy * info.importance);
    }
  }
  scratch_.assign(ScratchInts(g), 0);
  for (auto& t : trial_) t.assign(g.pictureBytes + kMinimalPayload + 64, 0);
}

uint32_t Encoder::TargetBytes() const {
  const double bytes = std::floor(target_ * g_.width * g_.height / 8.0);
  if (!(bytes > 0)) return 0;
  return bytes >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

size_t Encoder::MaxFrameBytes() const {
  return headerBytes_ + std::max(g_.pictureBytes, kMinimalPayload);
}

void Encoder::AnalyseBands() {
  for (int p = 0; p < kPlanes; ++p) {
    for (int i = 0; i < bandCount_[p]; ++i) {
      const Band& b = bands_[p][i];
      float* hist = hist_[p][i];
      std::fill(hist, hist + kBins, 0.0f);
      // The model is statistical: large bands are sampled on every other row
      // and column.
      const bool sample = static_cast<int64_t>(b.width) * b.height > 4096;
      const int stepXY = sample ? 2 : 1;
      const float weight = sample ? 4.0f : 1.0f;
      uint32_t maxAbs = 0;
      for (int y = 0; y < b.height; ++y) {
        const int32_t* __restrict row = b.data + y * b.stride;
        uint32_t rowMax = 0;
        for (int x = 0; x < b.width; ++x) {
          const uint32_t m = static_cast<uint32_t>(row[x] < 0 ? -row[x] : row[x]);
          rowMax = std::max(rowMax, m);
        }
        maxAbs = std::max(maxAbs, rowMax);
        if (y % stepXY != 0) continue;
        for (int x = 0; x < b.width; x += stepXY) {
          const uint32_t m = static_cast<uint32_t>(row[x] < 0 ? -row[x] : row[x]);
          const int bin = m == 0 ? 0 : std::min(kBins - 1, 32 - __builtin_clz(m));
          hist[bin] += weight;
        }
      }
      maxAbs_[p][i] = maxAbs;
    }
  }
}

void Encoder::StepsFor(double scale, FrameHeader* h) const {
  for (int p = 0; p < kPlanes; ++p) {
    for (int i = 0; i < bandCount_[p]; ++i) {
      const double step = std::round(16.0 * scale * weight_[p][i]);
      h->steps[p][i] = static_cast<uint16_t>(std::clamp(step, 16.0, static_cast<double>(kStepMax)));
    }
  }
}

double Encoder::ModelBits(const FrameHeader& h) const {
  double bits = 0;
  for (int p = 0; p < kPlanes; ++p) {
    for (int i = 0; i < bandCount_[p]; ++i) {
      const float inv = 16.0f / h.steps[p][i];
      const float* hist = hist_[p][i];
      double band = hist[0] * kZeroBits;
      for (int bin = 1; bin < kBins; ++bin) {
        if (hist[bin] == 0) continue;
        // A representative magnitude of the class [2^(bin-1), 2^bin).
        const float c = bin == 1 ? 1.0f : 0.75f * static_cast<float>(1u << bin);
        const float q = c * inv + kRounding;
        band += hist[bin] * (q < 1.0f ? kZeroBits : FastLog2(q) + kNonzeroBits);
      }
      bits += band;
    }
  }
  return bits;
}

double Encoder::SolveScale(double payloadBits) const {
  // The model falls as the scale grows: bisect on log2(scale).
  double lo = -8, hi = 20;
  FrameHeader h;
  for (int i = 0; i < 20; ++i) {
    const double mid = 0.5 * (lo + hi);
    StepsFor(std::exp2(mid), &h);
    if (ModelBits(h) * calibration_ > payloadBits) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return std::exp2(hi);
}

size_t Encoder::Trial(const FrameHeader& h, uint8_t* buffer, size_t capacity, bool allZero) {
  BitWriter bw(buffer, capacity);
  PlaneContexts ctx;
  for (int p = 0; p < kPlanes; ++p) {
    ctx.Reset();
    for (int i = 0; i < bandCount_[p]; ++i) {
      const Quantiser quant = Quantiser::For(h.steps[p][i], kRounding);
      const uint32_t m = maxAbs_[p][i];
      const bool zero = allZero || quant(static_cast<int32_t>(m)) == 0;
      bw.Put(zero ? 0 : 1, 1);
      if (!zero) EncodeBand(bw, ctx, bands_[p][i], i == 0, quant, scratch_.data());
    }
  }
  bw.Finish();
  ++report_.trials;
  return bw.ByteCount();
}

int Encoder::Encode(const uint8_t* picture, uint8_t* out, size_t capacity, size_t* written) {
  if (capacity < headerBytes_ + kMinimalPayload) return MW_E_BUFFER;
  report_ = Report{};

  int32_t* samples[kPlanes];
  for (int p = 0; p < kPlanes; ++p) samples[p] = planes_[p].a.data();
  PictureToPlanes(g_, picture, samples);
  for (int p = 0; p < kPlanes; ++p) {
    ForwardTransform(g_.planes[p], planes_[p].a.data(), planes_[p].b.data(), scratch_.data());
  }
  AnalyseBands();

  const size_t budget = std::min<size_t>(TargetBytes(), capacity);
  FrameHeader h;
  size_t payload = 0;

  auto emit = [&](const FrameHeader& frame, const uint8_t* data, size_t bytes) {
    FrameHeader final = frame;
    final.payloadBytes = static_cast<uint32_t>(bytes);
    std::memcpy(out + headerBytes_, data, bytes);
    WriteFrame(g_, final, out);
    *written = headerBytes_ + bytes;
    return MW_OK;
  };

  StepsFor(0.0, &h);  // every step 1: lossless
  if (budget >= headerBytes_ + g_.pictureBytes) {
    // Room for the picture itself: lossless, or stored when that is smaller.
    payload = Trial(h, trial_[0].data(), g_.pictureBytes);
    if (payload <= g_.pictureBytes) {
      report_.lossless = true;
      return emit(h, trial_[0].data(), payload);
    }
    h.mode = kModeStored;
    report_.lossless = report_.stored = true;
    return emit(h, picture, g_.pictureBytes);
  }

  auto minimal = [&]() {
    FrameHeader m;
    for (auto& plane : m.steps) std::fill(std::begin(plane), std::end(plane), kStepMax);
    const size_t bytes = Trial(m, trial_[0].data(), trial_[0].size(), true);
    return emit(m, trial_[0].data(), bytes);
  };
  if (budget < headerBytes_ + kMinimalPayload) return minimal();

  const size_t P = budget - headerBytes_;
  const double aimBits = kAim * static_cast<double>(P) * 8;

  // Lossless when the model says it may fit.
  if (ModelBits(h) * calibration_ <= 1.05 * static_cast<double>(P) * 8) {
    payload = Trial(h, trial_[0].data(), P);
    calibration_ = std::clamp(payload * 8.0 / ModelBits(h), 0.25, 4.0);
    if (payload <= P) {
      report_.lossless = true;
      return emit(h, trial_[0].data(), payload);
    }
  }

  double scale = SolveScale(aimBits);
  double tooFine = 0;                                        // largest scale that overflowed
  double fits = std::numeric_limits<double>::infinity();     // smallest scale that fitted
  FrameHeader best;
  size_t bestBytes = 0;
  int bestBuffer = -1, current = 0;
  for (int t = 0; t < kMaxTrials; ++t) {
    StepsFor(scale, &h);
    const size_t bytes = Trial(h, trial_[current].data(), P);
    calibration_ = std::clamp(bytes * 8.0 / ModelBits(h), 0.25, 4.0);
    if (bytes <= P) {
      if (bytes > bestBytes || bestBuffer < 0) {
        best = h;
        bestBytes = bytes;
        bestBuffer = current;
        current ^= 1;
        report_.scale = scale;
      }
      fits = std::min(fits, scale);
      if (bytes >= kWindow * static_cast<double>(P)) break;
    } else {
      tooFine = std::max(tooFine, scale);
    }
    double next = SolveScale(aimBits);
    if (next <= tooFine || next >= fits) {
      if (tooFine > 0 && std::isfinite(fits)) {
        next = std::sqrt(tooFine * fits);
      } else if (tooFine > 0) {
        next = tooFine * 1.25;
      } else {
        next = fits / 1.25;
      }
    }
    scale = next;
  }
  // Nothing fitted yet: coarser until something does.
  for (int t = 0; bestBuffer < 0 && t < 24; ++t) {
    scale = std::max(scale, tooFine) * 2;
    StepsFor(scale, &h);
    const size_t bytes = Trial(h, trial_[current].data(), P);
    if (bytes <= P) {
      best = h;
      bestBytes = bytes;
      bestBuffer = current;
      report_.scale = scale;
    }
    if (std::all_of(&h.steps[0][0], &h.steps[0][0] + kPlanes * kMaxBands,
                    [](uint16_t s) { return s == kStepMax || s == 0; })) {
      break;
    }
  }
  if (bestBuffer < 0) return minimal();
  return emit(best, trial_[bestBuffer].data(), bestBytes);
}

// ---------------------------------------------------------------- Decoder

void Decoder::Init(const Geometry& g) {
  g_ = g;
  for (int p = 0; p < kPlanes; ++p) {
    const PlaneInfo& info = g.planes[p];
    const size_t n = static_cast<size_t>(info.width) * static_cast<size_t>(info.height);
    planes_[p].a.assign(n, 0);
    planes_[p].b.assign(n, 0);
    bandCount_[p] = PlaneBands(info, planes_[p].a.data(), planes_[p].b.data(), bands_[p]);
  }
  scratch_.assign(ScratchInts(g), 0);
}

int Decoder::Decode(const uint8_t* data, size_t available, uint8_t* picture, size_t* used) {
  FrameHeader h;
  if (!ReadFrame(g_, data, available, &h)) return MW_E_CORRUPT;
  const size_t headerBytes = HeaderBytes(g_);
  const uint8_t* payload = data + headerBytes;
  if (h.mode == kModeStored) {
    std::memcpy(picture, payload, g_.pictureBytes);
    *used = headerBytes + h.payloadBytes;
    return MW_OK;
  }

  BitReader br(payload, h.payloadBytes);
  PlaneContexts ctx;
  for (int p = 0; p < kPlanes; ++p) {
    ctx.Reset();
    for (int i = 0; i < bandCount_[p]; ++i) {
      br.Refill();
      if (br.Get(1) == 0) {
        Zero(bands_[p][i]);
      } else if (!DecodeBand(br, ctx, bands_[p][i], i == 0, h.steps[p][i], scratch_.data())) {
        return MW_E_CORRUPT;
      }
    }
  }
  if (br.Overrun()) return MW_E_CORRUPT;

  const int32_t* samples[kPlanes];
  for (int p = 0; p < kPlanes; ++p) {
    InverseTransform(g_.planes[p], planes_[p].a.data(), planes_[p].b.data(), scratch_.data());
    samples[p] = planes_[p].a.data();
  }
  PlanesToPicture(g_, samples, picture);
  *used = headerBytes + h.payloadBytes;
  return MW_OK;
}

}  // namespace mowave
