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

// Rate control: a frame aims at kAim of its budget and may come out as low
// as kWindow of it.
constexpr double kWindow = 0.955;
constexpr double kAim = 0.98;
// A frame that misses is coded again from the first plane whose bits, with
// those of the planes after it, are at least this many times the miss.
constexpr double kRedoShare = 4.0;
constexpr int kMaxTrials = 3;

// The payload of a frame whose bands are all zero: one flag bit per band.
constexpr size_t kMinimalPayload = (kPlanes * kMaxBands + 7) / 8;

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
      ratio_[p][i] = 1.0;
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

namespace {

// Magnitude classes of the rate model: exact below kExactBins, then quarter
// octaves.
inline int MagnitudeBin(uint32_t m, int bins) {
  if (m < static_cast<uint32_t>(Encoder::kExactBins)) return static_cast<int>(m);
  const int len = 32 - __builtin_clz(m);  // >= 7
  const int bin = Encoder::kExactBins + 4 * (len - 7) + static_cast<int>((m >> (len - 3)) & 3);
  return std::min(bin, bins - 1);
}

inline float BinMagnitude(int bin) {
  if (bin < Encoder::kExactBins) return static_cast<float>(bin);
  const int j = bin - Encoder::kExactBins;
  return std::ldexp(1.0f + ((j & 3) + 0.5f) / 4.0f, 6 + j / 4);
}

}  // namespace

MW_HOT void Encoder::AnalyseBands() {
  for (int p = 0; p < kPlanes; ++p) {
    for (int i = 0; i < bandCount_[p]; ++i) {
      const Band& b = bands_[p][i];
      // The model is statistical: large bands are sampled on every other
      // column and every other or fourth row.
      const int64_t size = static_cast<int64_t>(b.width) * b.height;
      const int stepX = size > 4096 ? 2 : 1;
      const int stepY = size > 16384 ? 4 : stepX;
      uint32_t counts[kBins] = {};
      uint32_t maxAbs = 0;
      for (int y = 0; y < b.height; ++y) {
        const int32_t* __restrict row = b.data + y * b.stride;
        uint32_t rowMax = 0;
        for (int x = 0; x < b.width; ++x) {
          const uint32_t m = static_cast<uint32_t>(row[x] < 0 ? -row[x] : row[x]);
          rowMax = std::max(rowMax, m);
        }
        maxAbs = std::max(maxAbs, rowMax);
        if (y % stepY != 0) continue;
        for (int x = 0; x < b.width; x += stepX) {
          const uint32_t m = static_cast<uint32_t>(row[x] < 0 ? -row[x] : row[x]);
          ++counts[MagnitudeBin(m, kBins)];
        }
      }
      const float weight = static_cast<float>(stepX * stepY);
      for (int bin = 0; bin < kBins; ++bin) hist_[p][i][bin] = counts[bin] * weight;
      maxAbs_[p][i] = maxAbs;
      lastBin_[p][i] = MagnitudeBin(maxAbs, kBins);
      for (auto& slot : entropyCache_[p][i]) slot.step16 = 0;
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

double Encoder::BandEntropy(int p, int i, uint32_t step16, double* error) const {
  EntropySlot& slot = entropyCache_[p][i][(step16 * 2654435761u) >> 26];
  if (slot.step16 != step16) {
    double squared = 0;
    slot.bits = BandEntropyUncached(p, i, step16, &squared);
    slot.error = squared;
    slot.step16 = static_cast<uint16_t>(step16);
  }
  if (error != nullptr) *error = slot.error;
  return slot.bits;
}

double Encoder::BandEntropyUncached(int p, int i, uint32_t step16, double* error) const {
  // Order-0 entropy of the quantised magnitudes, plus a bit per sign; and,
  // when asked, the squared error the quantiser leaves.
  const Quantiser quant = Quantiser::For(step16, kRounding);
  const bool zero = quant(static_cast<int32_t>(maxAbs_[p][i])) == 0;
  if (zero && error == nullptr) return 0;
  const float* hist = hist_[p][i];
  const float n = static_cast<float>(bands_[p][i].width) * static_cast<float>(bands_[p][i].height);
  const float log2n = FastLog2(n);
  float bits = 0, nonzero = 0, run = 0;
  double squared = 0;
  int32_t runQ = 0;
  for (int bin = 0; bin <= lastBin_[p][i]; ++bin) {
    const float c = hist[bin];
    if (c == 0) continue;
    const float m = BinMagnitude(bin);
    const int32_t q = zero ? 0 : static_cast<int32_t>(m * quant.inverse + quant.rounding);
    if (error != nullptr) {
      const double d = m - ReconstructedMagnitude(static_cast<uint32_t>(q), step16);
      squared += c * d * d;
    }
    if (q != runQ) {
      if (run > 0) bits += run * (log2n - FastLog2(run));
      run = 0;
      runQ = q;
    }
    run += c;
    if (q != 0) nonzero += c;
  }
  if (error != nullptr) *error = squared;
  if (zero) return 0;
  if (run > 0) bits += run * (log2n - FastLog2(run));
  return bits + nonzero;
}

double Encoder::Predict(const FrameHeader& h, BandBits* bits, int firstPlane) const {
  double total = 0;
  for (int p = firstPlane; p < kPlanes; ++p) {
    for (int i = 0; i < bandCount_[p]; ++i) {
      const double b = 1 + ratio_[p][i] * BandEntropy(p, i, h.steps[p][i]);
      if (bits != nullptr) bits->bits[p][i] = b;
      total += b;
    }
  }
  return total;
}

Encoder::Candidate Encoder::Solve(double aim, double start, int firstPlane,
                                   const FrameHeader* fixed) const {
  // The prediction falls as the scale grows, in steps where a whole value of
  // many coefficients changes its quantised value; one band can step by more
  // than the window the frame has to land in. So: find the scale that brings
  // the whole frame near the aim, then let each band pick its own step from
  // a ladder of scales around it, trading squared error against bits with
  // one multiplier for all bands.
  // Planes before firstPlane keep the steps of `fixed`; `aim` is for the rest.
  auto predictAt = [&](double scale) {
    FrameHeader h;
    StepsFor(scale, &h);
    return Predict(h, nullptr, firstPlane);
  };
  double lo = start, hi = start;
  if (predictAt(start) > aim) {
    for (int i = 0; i < 40 && predictAt(hi) > aim; ++i) hi *= 1.25;
    lo = hi / 1.25;
  } else {
    for (int i = 0; i < 40 && predictAt(lo) <= aim && lo > 1e-3; ++i) lo /= 1.25;
    hi = lo * 1.25;
  }
  for (int i = 0; i < 6; ++i) {
    const double mid = std::sqrt(lo * hi);
    (predictAt(mid) > aim ? lo : hi) = mid;
  }

  // The ladder: scales from a fifth finer to a tenth coarser than `hi`.
  constexpr int kRungs = 18;
  double rungScale[kRungs];
  for (int j = 0; j < kRungs; ++j) rungScale[j] = hi * std::pow(1.02, j - 2 * kRungs / 3);
  struct Rung {
    uint16_t step;
    float bits;
    float error;
  };
  static thread_local Rung rungs[kPlanes][kMaxBands][kRungs];
  for (int p = firstPlane; p < kPlanes; ++p) {
    for (int i = 0; i < bandCount_[p]; ++i) {
      uint16_t lastStep = 0;
      float lastBits = 0, lastError = 0;
      for (int j = 0; j < kRungs; ++j) {
        const double step = std::clamp(std::round(16.0 * rungScale[j] * weight_[p][i]), 16.0,
                                       static_cast<double>(kStepMax));
        const uint16_t s16 = static_cast<uint16_t>(step);
        if (s16 != lastStep) {
          double squared;
          lastBits = static_cast<float>(1 + ratio_[p][i] * BandEntropy(p, i, s16, &squared));
          // Squared error in the picture: the band's own, weighted by how
          // much each of its coefficients spreads into the samples.
          lastError = static_cast<float>(squared / (weight_[p][i] * weight_[p][i]));
          lastStep = s16;
        }
        rungs[p][i][j] = {s16, lastBits, lastError};
      }
    }
  }
  Candidate best;
  int pick[kPlanes][kMaxBands] = {};
  auto allocate = [&](double lambda, Candidate* c, int (*choice)[kMaxBands]) {
    c->bits = 0;
    if (fixed != nullptr) c->h = *fixed;
    for (int p = firstPlane; p < kPlanes; ++p) {
      for (int i = 0; i < bandCount_[p]; ++i) {
        int chosen = 0;
        double cost = 1e300;
        for (int j = 0; j < kRungs; ++j) {
          const Rung& r = rungs[p][i][j];
          const double v = r.error + lambda * r.bits;
          if (v < cost) {
            cost = v;
            chosen = j;
          }
        }
        choice[p][i] = chosen;
        c->h.steps[p][i] = rungs[p][i][chosen].step;
        c->bands.bits[p][i] = rungs[p][i][chosen].bits;
        c->bits += rungs[p][i][chosen].bits;
      }
    }
  };
  // More weight on bits, fewer bits: bisect the multiplier in log.
  double lLo = -10, lHi = 30;
  bool have = false;
  for (int i = 0; i < 36; ++i) {
    const double mid = 0.5 * (lLo + lHi);
    Candidate c;
    int choice[kPlanes][kMaxBands];
    allocate(std::exp2(mid), &c, choice);
    if (c.bits > aim) {
      lLo = mid;
    } else {
      lHi = mid;
      if (!have || c.bits > best.bits) {
        best = c;
        std::memcpy(pick, choice, sizeof pick);
        have = true;
      }
    }
  }
  if (!have) allocate(std::exp2(lHi), &best, pick);  // the coarsest the ladder has
  // A multiplier moves whole bands at once and can leave a gap below the
  // aim: fill it band by band, best error saved per bit first.
  for (int round = 0; round < 4 * kPlanes * kMaxBands; ++round) {
    const double room = aim - best.bits;
    int bp = -1, bi = -1, bj = -1;
    double bestWorth = 0;
    for (int p = firstPlane; p < kPlanes; ++p) {
      for (int i = 0; i < bandCount_[p]; ++i) {
        const Rung& now = rungs[p][i][pick[p][i]];
        for (int j = 0; j < pick[p][i]; ++j) {
          const Rung& r = rungs[p][i][j];
          const double extra = r.bits - now.bits, saved = now.error - r.error;
          if (extra <= 0 || extra > room || saved <= 0) continue;
          if (saved / extra > bestWorth) {
            bestWorth = saved / extra;
            bp = p;
            bi = i;
            bj = j;
          }
        }
      }
    }
    if (bp < 0) break;
    const Rung& r = rungs[bp][bi][bj];
    best.bits += r.bits - rungs[bp][bi][pick[bp][bi]].bits;
    best.h.steps[bp][bi] = r.step;
    best.bands.bits[bp][bi] = r.bits;
    pick[bp][bi] = bj;
  }
  best.scale = hi;
  return best;
}

void Encoder::CodePlane(BitWriter& bw, const FrameHeader& h, int p, bool allZero, BandBits* bits) {
  planeStart_[p] = bw;
  PlaneContexts ctx;
  ctx.Reset();
  for (int i = 0; i < bandCount_[p]; ++i) {
    const uint64_t before = bw.BitCount();
    const Quantiser quant = Quantiser::For(h.steps[p][i], kRounding);
    const bool zero = allZero || quant(static_cast<int32_t>(maxAbs_[p][i])) == 0;
    bw.Put(zero ? 0 : 1, 1);
    if (!zero) EncodeBand(bw, ctx, bands_[p][i], i == 0, quant, scratch_.data());
    if (bits != nullptr) bits->bits[p][i] = static_cast<double>(bw.BitCount() - before);
  }
}

size_t Encoder::Trial(const FrameHeader& h, uint8_t* buffer, size_t capacity, bool allZero,
                      BandBits* bits, int firstPlane, const uint8_t* prefix) {
  // From a plane after the first, the bits before it come from `prefix`, the
  // buffer of the trial that recorded the writer at that plane.
  BitWriter bw(buffer, capacity);
  if (firstPlane > 0) {
    bw = planeStart_[firstPlane].Rebased(buffer, capacity);
    if (prefix != buffer) {
      std::memcpy(buffer, prefix, std::min(planeStart_[firstPlane].ByteCount(), capacity));
    }
  }
  for (int p = firstPlane; p < kPlanes; ++p) CodePlane(bw, h, p, allZero, bits);
  bw.Finish();
  ++report_.trials;
  return bw.ByteCount();
}

size_t Encoder::SteeredTrial(Candidate* chosen, double aim, uint8_t* buffer, size_t capacity,
                             BandBits* bits) {
  // After each plane its bits are known: the planes still to come take what
  // is left of the aim, their prediction scaled by how far this picture's
  // coded planes fell from theirs.
  BitWriter bw(buffer, capacity);
  double predicted = 0, coded = 0;
  for (int p = 0; p < kPlanes; ++p) {
    if (p > 0) {
      const double factor = std::clamp(coded / predicted, 0.8, 1.25);
      for (int q = p; q < kPlanes; ++q) {
        for (int i = 0; i < bandCount_[q]; ++i) ratio_[q][i] = std::clamp(ratio_[q][i] * factor, 0.25, 4.0);
      }
      *chosen = Solve(aim - static_cast<double>(bw.BitCount()), chosen->scale, p, &chosen->h);
    }
    CodePlane(bw, chosen->h, p, false, bits);
    predicted = coded = 0;
    for (int i = 0; i < bandCount_[p]; ++i) {
      predicted += chosen->bands.bits[p][i];
      coded += bits->bits[p][i];
    }
    if (!(predicted > 0)) predicted = coded = 1;
  }
  bw.Finish();
  ++report_.trials;
  return bw.ByteCount();
}

void Encoder::Learn(const FrameHeader& h, const BandBits& coded, int firstPlane) {
  for (int p = firstPlane; p < kPlanes; ++p) {
    for (int i = 0; i < bandCount_[p]; ++i) {
      const double entropy = BandEntropy(p, i, h.steps[p][i]);
      if (entropy < 64) continue;  // too little to learn from
      ratio_[p][i] = std::clamp((coded.bits[p][i] - 1) / entropy, 0.25, 4.0);
    }
  }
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

  auto emit = [&](const FrameHeader& frame, const uint8_t* data, size_t bytes) {
    FrameHeader final = frame;
    final.payloadBytes = static_cast<uint32_t>(bytes);
    std::memcpy(out + headerBytes_, data, bytes);
    WriteFrame(g_, final, out);
    *written = headerBytes_ + bytes;
    return MW_OK;
  };

  FrameHeader lossless;
  StepsFor(0.0, &lossless);  // every step 1
  if (target_ >= g_.pictureBits && capacity >= headerBytes_ + kMinimalPayload) {
    // A target of the picture's own bit depth or more: lossless, or the
    // picture as it is when coding does not make it smaller (the frame then
    // passes the target by its header and row padding).
    const size_t room = std::min(g_.pictureBytes, capacity - headerBytes_);
    const size_t bytes = Trial(lossless, trial_[0].data(), room, false, nullptr);
    if (bytes <= room) {
      report_.lossless = true;
      return emit(lossless, trial_[0].data(), bytes);
    }
    if (headerBytes_ + g_.pictureBytes <= capacity) {
      lossless.mode = kModeStored;
      report_.lossless = report_.stored = true;
      return emit(lossless, picture, g_.pictureBytes);
    }
  }

  auto minimal = [&]() {
    FrameHeader m;
    for (auto& plane : m.steps) std::fill(std::begin(plane), std::end(plane), kStepMax);
    const size_t bytes = Trial(m, trial_[0].data(), trial_[0].size(), true, nullptr);
    return emit(m, trial_[0].data(), bytes);
  };
  if (budget < headerBytes_ + kMinimalPayload) return minimal();

  const size_t P = budget - headerBytes_;
  const double budgetBits = 8.0 * static_cast<double>(P);
  const double aim = kAim * budgetBits;

  FrameHeader best;
  size_t bestBytes = 0;
  int bestBuffer = -1, current = 0;
  BandBits coded;
  Candidate chosen = Solve(aim, lastScale_ > 0 ? lastScale_ : 4.0, 0, nullptr);
  int firstPlane = 0;
  const uint8_t* prefix = nullptr;
  for (int round = 0; round < kMaxTrials; ++round) {
    const size_t bytes =
        round == 0 ? SteeredTrial(&chosen, aim, trial_[current].data(), P, &coded)
                   : Trial(chosen.h, trial_[current].data(), P, false, &coded, firstPlane, prefix);
    const double exact = 8.0 * static_cast<double>(bytes);
    Learn(chosen.h, coded, firstPlane);
    const int written = current;
    if (bytes <= P && bytes > bestBytes) {
      best = chosen.h;
      bestBytes = bytes;
      bestBuffer = current;
      current ^= 1;
      report_.scale = chosen.scale;
    }
    if (bytes <= P && exact >= kWindow * budgetBits) break;
    if (round + 1 == kMaxTrials) break;
    // Redo as few planes as can absorb the miss: contexts start afresh with
    // every plane, so the planes before them stay as they are.
    double planeBits[kPlanes] = {};
    for (int p = 0; p < kPlanes; ++p) {
      for (int i = 0; i < bandCount_[p]; ++i) planeBits[p] += coded.bits[p][i];
    }
    const double miss = std::fabs(exact - aim);
    firstPlane = 0;
    double tail = 0;
    for (int p = kPlanes - 1; p > 0; --p) {
      tail += planeBits[p];
      if (tail >= kRedoShare * miss) {
        firstPlane = p;
        break;
      }
    }
    double kept = 0;
    for (int p = 0; p < firstPlane; ++p) kept += planeBits[p];
    prefix = trial_[written].data();  // when it became the best, the redo goes to the other buffer
    chosen = Solve(aim - kept, chosen.scale > 0 ? chosen.scale : 1.0, firstPlane, &chosen.h);
  }
  // Nothing fitted: coarser until something does.
  double scale = std::max(chosen.scale, 1.0);
  for (int t = 0; bestBuffer < 0 && t < 24; ++t) {
    scale *= 1.5;
    FrameHeader h;
    StepsFor(scale, &h);
    const size_t bytes = Trial(h, trial_[current].data(), P, false, nullptr);
    if (bytes <= P) {
      best = h;
      bestBytes = bytes;
      bestBuffer = current;
      report_.scale = scale;
    }
  }
  if (bestBuffer < 0) return minimal();
  lastScale_ = report_.scale;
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
