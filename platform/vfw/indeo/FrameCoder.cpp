#include "platform/vfw/indeo/FrameCoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/vfw/indeo/Slant.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vfw::indeo {
namespace {

constexpr int kFrameIntra = 0;
constexpr int kFrameInter = 1;
constexpr int kTileCode = 0;         // tiles of 64 << 0 luma samples
constexpr int kMbBook = 7;           // the default macroblock codebook
constexpr int kMaxVectorDelta = 46;  // what the default macroblock codebook carries
constexpr int kMaxVector = 127;      // the decoder keeps vectors in 8 bits
// Fewest bits of a macroblock that is not skipped: the skip and type bits,
// the block pattern, and a vector or a block's two symbols.
constexpr int kFewestCodedBits = 8;
// How much more a squared chroma error counts than a luma one.
constexpr int kChromaWeight = 4;

// Sample step of a band quantiser level: the mid-frequency dequantisation
// step of the luma matrix, four sample steps to a coefficient step.
double LevelStep(const std::uint8_t* scale, int level) { return 4.0 * 0x4e * scale[level] / 512.0; }

std::int16_t Residual(int a, int b) { return static_cast<std::int16_t>(std::clamp(a - b, -2047, 2047)); }

// An intra block: transform, quantise (DC against the running DC), and the
// decoder's reconstruction into `dst`.
RdQuantiser::Result IntraBlock(const std::uint8_t* src, std::ptrdiff_t pitch, int size, const RdQuantiser& rd,
                               std::int32_t& prevDc, std::vector<RunLevel>& levels, std::int16_t* dst,
                               std::ptrdiff_t dstPitch) {
  std::int16_t block[64];
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) block[i * size + j] = static_cast<std::int16_t>(src[i * pitch + j] - 128);
  }
  std::int32_t coef[64], dequant[64];
  const bool eight = size == 8;
  if (eight) {
    ForwardSlant8x8(block, 8, coef);
  } else {
    ForwardSlant4x4(block, 4, coef);
  }
  const RdQuantiser::Result r = rd.Quantise(coef, &prevDc, levels, dequant);
  if (!r.coded) {
    FlatBlock(prevDc, size, dst, dstPitch);
  } else if (eight) {
    InverseSlant8x8(dequant, dst, dstPitch);
  } else {
    InverseSlant4x4(dequant, dst, dstPitch);
  }
  return r;
}

// An inter block: the residual against `pred`, and the decoder's
// reconstruction: the inverse transform stored in int16, then the
// prediction added in int16.
RdQuantiser::Result InterBlock(const std::uint8_t* src, std::ptrdiff_t pitch, const std::int16_t* pred,
                               std::ptrdiff_t predPitch, int size, const RdQuantiser& rd,
                               std::vector<RunLevel>& levels, std::int16_t* dst, std::ptrdiff_t dstPitch) {
  std::int16_t residual[64];
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      residual[i * size + j] = Residual(src[i * pitch + j] - 128, pred[i * predPitch + j]);
    }
  }
  std::int32_t coef[64], dequant[64];
  const bool eight = size == 8;
  if (eight) {
    ForwardSlant8x8(residual, 8, coef);
  } else {
    ForwardSlant4x4(residual, 4, coef);
  }
  const RdQuantiser::Result r = rd.Quantise(coef, nullptr, levels, dequant);
  if (!r.coded) {
    for (int i = 0; i < size; ++i) std::memcpy(dst + i * dstPitch, pred + i * predPitch, size * sizeof *dst);
    return r;
  }
  std::int16_t tmp[64];
  if (eight) {
    InverseSlant8x8(dequant, tmp, 8);
  } else {
    InverseSlant4x4(dequant, tmp, 4);
  }
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      dst[i * dstPitch + j] = static_cast<std::int16_t>(tmp[i * size + j] + pred[i * predPitch + j]);
    }
  }
  return r;
}

// Squared error of a 16x16 picture of the source block.
int Error16(const std::uint8_t* src, std::ptrdiff_t pitch, const std::int16_t* ref, std::ptrdiff_t refPitch) {
#if defined(__SSE2__)
  // Differences within +-2047 after the clamp below, so pairs of squares fit.
  const __m128i bias = _mm_set1_epi16(128), zero = _mm_setzero_si128();
  const __m128i lo = _mm_set1_epi16(-2047), hi = _mm_set1_epi16(2047);
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < 16; ++i, src += pitch, ref += refPitch) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i s0 = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), bias);
    const __m128i s1 = _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), bias);
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + 8));
    const __m128i d0 = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(s0, r0), lo), hi);
    const __m128i d1 = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(s1, r1), lo), hi);
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1)));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
  return _mm_cvtsi128_si32(acc);
#else
  int sum = 0;
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      const int d = std::clamp(src[i * pitch + j] - 128 - ref[i * refPitch + j], -2047, 2047);
      sum += d * d;
    }
  }
  return sum;
#endif
}

// Sum over the four 8x8 blocks of |sample - block mean|: what intra coding
// of a macroblock has to spend bits on.
int IntraActivity(const std::uint8_t* src, std::ptrdiff_t pitch) {
  int total = 0;
  for (int b = 0; b < 4; ++b) {
    const std::uint8_t* s = src + (b >> 1) * 8 * pitch + (b & 1) * 8;
    int sum = 0;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) sum += s[i * pitch + j];
    }
    const int mean = (sum + 32) >> 6;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) total += std::abs(s[i * pitch + j] - mean);
    }
  }
  return total;
}

int PicSizeCode(int width, int height) {
  for (int i = 0; i < kPicSizeCodes; ++i) {
    if (kPicSize[i].width == width && kPicSize[i].height == height) return i;
  }
  return kPicSizeEscape;
}

}  // namespace

FrameSettings SettingsForQuality(unsigned quality, bool intra) {
  // The sample step asked for: geometric in the quality, from 0.8 * 4 at
  // 10000 to 0.8 * 62 at 0 (the range of MPEG-4 quantisers 2..31, a little
  // finer, as this format's quantiser is).
  const double fine = std::min(quality, 10000u) / 10000.0;
  const double step = 0.8 * 4.0 * std::pow(15.5, 1.0 - fine);
  const std::uint8_t* scale = intra ? kScaleQuant8x8Intra : kScaleQuant8x8Inter;
  FrameSettings s;
  s.quant = 0;
  for (int level = 1; level < kQuantLevels; ++level) {
    if (std::abs(LevelStep(scale, level) - step) < std::abs(LevelStep(scale, s.quant) - step)) s.quant = level;
  }
  // As for a uniform quantiser of that step: 0.2125 step^2, in 1/16.
  s.lambda = std::max(1, static_cast<int>(std::lround(16 * 0.2125 * step * step)));
  return s;
}

Encoder::Encoder(int width, int height)
    : luma_(BandLayout::Luma(width, height)), chroma_(BandLayout::Chroma(width, height)) {
  tileMbs_ = (64 << kTileCode) / 16;
  tileCols_ = (luma_.mbCols + tileMbs_ - 1) / tileMbs_;
  tileRows_ = (luma_.mbRows + tileMbs_ - 1) / tileMbs_;
  for (int p = 0; p < 3; ++p) {
    const BandLayout& layout = p == kY ? luma_ : chroma_;
    for (auto& buffer : buffers_[p]) buffer.assign(layout.Samples(), 0);
  }
  searchRef_.assign(luma_.Samples(), 128);
}

void Encoder::Encode(const SourcePicture& picture, bool key, const FrameSettings& settings,
                     std::vector<std::uint8_t>& out) {
  intra_ = key || !haveReference_;
  // The decoder switches buffers before every frame; an intra frame goes
  // into the first.
  pendingSwitch_ = intra_ ? 0 : bufSwitch_ ^ 1;
  dst_ = pendingSwitch_;
  ref_ = dst_ ^ 1;
  // The frame is built in a buffer of its own. Coding rewrites every visible
  // sample; what lies outside them keeps what the decoder's buffer holds.
  for (int p = 0; p < 3; ++p) {
    const BandLayout& b = p == kY ? luma_ : chroma_;
    std::vector<std::int16_t>& work = work_[p];
    const std::vector<std::int16_t>& old = buffers_[p][dst_];
    work.resize(old.size());
    for (int y = 0; y < b.rows; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * b.pitch;
      const std::size_t from = y < b.height ? static_cast<std::size_t>(b.width) : 0;
      std::copy(old.begin() + static_cast<std::ptrdiff_t>(row + from),
                old.begin() + static_cast<std::ptrdiff_t>(row + static_cast<std::size_t>(b.pitch)),
                work.begin() + static_cast<std::ptrdiff_t>(row + from));
    }
  }

  const int q = std::clamp(settings.quant, 0, kQuantLevels - 1);
  lumaIntra_.Set(kBaseQuant8x8Intra, kScaleQuant8x8Intra, q, 8);
  lumaInter_.Set(kBaseQuant8x8Inter, kScaleQuant8x8Inter, q, 8);
  chromaIntra_.Set(kBaseQuant4x4Intra, kScaleQuant4x4Intra, q, 4);
  chromaInter_.Set(kBaseQuant4x4Inter, kScaleQuant4x4Inter, q, 4);
  lambda_ = std::max(1, settings.lambda);
  lambdaSad_ = std::max(1, static_cast<int>(std::lround(std::sqrt(lambda_ / 16.0))));
  lumaIntraRd_.Set(&lumaIntra_, 8, lambda_);
  lumaInterRd_.Set(&lumaInter_, 8, lambda_);
  // A chroma sample covers 4x4 pixels: its errors show four times as wide
  // as their count tells, as blotches of colour left behind.
  const int chromaLambda = std::max(1, lambda_ / kChromaWeight);
  chromaIntraRd_.Set(&chromaIntra_, 4, chromaLambda);
  chromaInterRd_.Set(&chromaInter_, 4, chromaLambda);
  for (BandCode& band : bands_) {
    band.Clear();
    band.quant = q;
  }

  CodeLuma(picture);
  CodeChroma(kV, picture.v);
  CodeChroma(kU, picture.u);
  for (BandCode& band : bands_) ChooseBlockTables(band);
  ChooseMbBook();
  WriteFrame(out);
}

void Encoder::Commit() {
  for (int p = 0; p < 3; ++p) std::swap(work_[p], buffers_[p][dst_]);
  ToSamples(buffers_[kY][dst_].data(), searchRef_.data(), searchRef_.size());
  bufSwitch_ = pendingSwitch_;
  shown_ = dst_;
  haveReference_ = true;
  frameNumber_ = (frameNumber_ + 1) & 255;
  std::swap(lastVectors_, vectors_);
  // The still macroblocks of this frame tell how much a picture differs
  // from the last where nothing moved: sensor noise. When enough of the
  // picture stood still, a macroblock that differs no more than their
  // median and a quarter is taken as still without a search.
  stillSad_ = 0;
  if (!intra_ && stillSads_.size() * 4 >= static_cast<std::size_t>(luma_.mbCols) * luma_.mbRows) {
    auto middle = stillSads_.begin() + static_cast<std::ptrdiff_t>(stillSads_.size() / 2);
    std::nth_element(stillSads_.begin(), middle, stillSads_.end());
    stillSad_ = *middle + *middle / 4;
  }
}

void Encoder::CodeLuma(const SourcePicture& picture) {
  BandCode& band = bands_[kY];
  stillSads_.clear();
  vectors_.assign(static_cast<std::size_t>(luma_.mbCols) * luma_.mbRows, MotionVector{});
  for (int ty = 0; ty < tileRows_; ++ty) {
    for (int tx = 0; tx < tileCols_; ++tx) {
      TileRecord tile;
      tile.firstMb = static_cast<int>(band.mbs.size());
      tile.firstLevel = band.levels.size();
      MotionVector predictor;
      std::int32_t prevDc = 0;
      bool allEmpty = true;
      const int y1 = std::min((ty + 1) * tileMbs_, luma_.mbRows);
      const int x1 = std::min((tx + 1) * tileMbs_, luma_.mbCols);
      for (int mby = ty * tileMbs_; mby < y1; ++mby) {
        for (int mbx = tx * tileMbs_; mbx < x1; ++mbx) {
          CodeLumaMb(picture, mbx, mby, predictor, prevDc);
          allEmpty = allEmpty && band.mbs.back().empty;
        }
      }
      tile.mbCount = static_cast<int>(band.mbs.size()) - tile.firstMb;
      tile.endLevel = band.levels.size();
      tile.empty = !intra_ && allEmpty;
      if (tile.empty) RestoreEmptyTile(kY, tx, ty);
      band.tiles.push_back(tile);
    }
  }
}

void Encoder::CodeLumaMb(const SourcePicture& picture, int mbx, int mby, MotionVector& predictor,
                         std::int32_t& prevDc) {
  BandCode& band = bands_[kY];
  const std::ptrdiff_t pitch = luma_.pitch;
  const int x = mbx * 16, y = mby * 16;
  const std::uint8_t* src = picture.y.samples.data() + y * pitch + x;
  std::int16_t* dst = work_[kY].data() + y * pitch + x;
  auto blockOffset = [](int b, std::ptrdiff_t p) { return (b >> 1) * 8 * p + (b & 1) * 8; };
  // The four blocks as intra, into `out` (pitch `outPitch`); the cost of
  // the result, its own bits included.
  auto codeIntra = [&](std::int32_t& dc, std::int16_t* out, std::ptrdiff_t outPitch, std::uint8_t* cbp) {
    int bits = 0;
    for (int b = 0; b < 4; ++b) {
      const auto r = IntraBlock(src + blockOffset(b, pitch), pitch, 8, lumaIntraRd_, dc, band.levels,
                                out + blockOffset(b, outPitch), outPitch);
      if (r.coded) *cbp |= static_cast<std::uint8_t>(1 << b);
      bits += r.bits;
    }
    return 16 * std::int64_t{Error16(src, pitch, out, outPitch)} + lumaInterRd_.Rate(bits);
  };
  // The four blocks as inter against `pred`.
  auto codeInter = [&](const std::int16_t* pred, std::ptrdiff_t predPitch, std::int16_t* out,
                       std::ptrdiff_t outPitch, std::uint8_t* cbp) {
    int bits = 0;
    for (int b = 0; b < 4; ++b) {
      const auto r = InterBlock(src + blockOffset(b, pitch), pitch, pred + blockOffset(b, predPitch), predPitch, 8,
                                lumaInterRd_, band.levels, out + blockOffset(b, outPitch), outPitch);
      if (r.coded) *cbp |= static_cast<std::uint8_t>(1 << b);
      bits += r.bits;
    }
    return 16 * std::int64_t{Error16(src, pitch, out, outPitch)} + lumaInterRd_.Rate(bits);
  };
  auto copyOut = [&](const std::int16_t* from, std::ptrdiff_t fromPitch) {
    for (int i = 0; i < 16; ++i) std::memcpy(dst + i * pitch, from + i * fromPitch, 16 * sizeof *dst);
  };

  MbRecord mb;
  if (intra_) {
    codeIntra(prevDc, dst, pitch, &mb.cbp);
    mb.intra = true;
    band.mbs.push_back(mb);
    return;
  }

  const std::int16_t* ref = buffers_[kY][ref_].data();
  const std::int16_t* still = ref + y * pitch + x;
  // A skipped macroblock keeps the reference as it is. It needs no vector,
  // so it is open to every macroblock whatever the vector before it.
  const std::int64_t skipError = 16 * std::int64_t{Error16(src, pitch, still, pitch)};
  const std::int64_t skipCost = skipError + lumaInterRd_.Rate(1);
  auto skip = [&] {
    copyOut(still, pitch);
    mb.empty = true;
    band.mbs.push_back(mb);
  };
  // Nothing coded can cost less than its fewest bits.
  if (skipError <= lumaInterRd_.Rate(kFewestCodedBits - 1)) return skip();
  const std::size_t mark = band.levels.size();
  const int sad0 = Sad16(src, pitch, searchRef_.data() + y * pitch + x, pitch, 0);
  if (sad0 <= std::max(256 + 16 * lambdaSad_, stillSad_)) {
    // Barely changed, or no more than the still parts of the last frame did
    // (sensor noise): skipped, or coded in place when that pays.
    stillSads_.push_back(sad0);
    std::uint8_t cbp = 0;
    std::int16_t rec[256];
    const std::int64_t cost = codeInter(still, pitch, rec, 16, &cbp) + lumaInterRd_.Rate(6 + VectorBits({}, predictor));
    if (cbp == 0 || skipCost <= cost || !Usable(x, y, {}, predictor)) {
      band.levels.resize(mark);
      return skip();
    }
    copyOut(rec, 16);
    mb.cbp = cbp;
    predictor = MotionVector{};
    band.mbs.push_back(mb);
    return;
  }

  int searchCost = 0;
  const std::optional<MotionVector> found = Search(picture, x, y, predictor, &searchCost);
  std::int64_t interCost = std::numeric_limits<std::int64_t>::max();
  std::uint8_t interCbp = 0;
  std::int16_t interRec[256];
  if (found) {
    std::int16_t pred[256];
    Predict(ref, luma_, x, y, *found, 16, pred, 16);
    interCost = codeInter(pred, 16, interRec, 16, &interCbp) + lumaInterRd_.Rate(6 + VectorBits(*found, predictor));
  }
  const std::size_t interEnd = band.levels.size();

  std::int64_t intraCost = std::numeric_limits<std::int64_t>::max();
  std::uint8_t intraCbp = 0;
  std::int16_t intraRec[256];
  std::int32_t intraDc = prevDc;
  if (!found || IntraActivity(src, pitch) < searchCost) {
    intraCost = codeIntra(intraDc, intraRec, 16, &intraCbp) + lumaInterRd_.Rate(6);
  }

  if (skipCost <= interCost && skipCost <= intraCost) {
    band.levels.resize(mark);
    stillSads_.push_back(sad0);
    return skip();
  }
  if (intraCost < interCost) {
    band.levels.erase(band.levels.begin() + static_cast<std::ptrdiff_t>(mark),
                      band.levels.begin() + static_cast<std::ptrdiff_t>(interEnd));
    copyOut(intraRec, 16);
    prevDc = intraDc;
    mb.intra = true;
    mb.cbp = intraCbp;
  } else {
    band.levels.resize(interEnd);
    copyOut(interRec, 16);
    mb.mv = *found;
    mb.cbp = interCbp;
    mb.empty = mb.cbp == 0 && mb.mv == MotionVector{};
    if (!mb.empty) predictor = mb.mv;
    if (mb.mv == MotionVector{}) stillSads_.push_back(sad0);
    vectors_[static_cast<std::size_t>(mby) * luma_.mbCols + mbx] = mb.mv;
  }
  band.mbs.push_back(mb);
}

int Encoder::VectorBits(MotionVector mv, MotionVector predictor) const {
  const Codebook& book = MbCodebook(kMbBook);
  return book.length[SignedSymbol(mv.x - predictor.x)] + book.length[SignedSymbol(mv.y - predictor.y)];
}

bool Encoder::Usable(int x, int y, MotionVector mv, MotionVector predictor) const {
  if (std::abs(mv.x) > kMaxVector || std::abs(mv.y) > kMaxVector) return false;
  if (std::abs(mv.x - predictor.x) > kMaxVectorDelta || std::abs(mv.y - predictor.y) > kMaxVectorDelta) {
    return false;
  }
  return VectorAllowed(luma_, x, y, mv) && VectorAllowed(chroma_, x / 4, y / 4, ChromaVector(mv));
}

std::optional<MotionVector> Encoder::Search(const SourcePicture& picture, int x, int y, MotionVector predictor,
                                            int* cost) const {
  const std::ptrdiff_t pitch = luma_.pitch;
  const std::uint8_t* src = picture.y.samples.data() + y * pitch + x;
  const std::uint8_t* ref = searchRef_.data();
  MotionVector best{};
  int bestCost = std::numeric_limits<int>::max();
  auto consider = [&](MotionVector mv) {
    if (!Usable(x, y, mv, predictor)) return false;
    const int kind = ((mv.y & 1) << 1) | (mv.x & 1);
    const std::uint8_t* at = ref + (y + (mv.y >> 1)) * pitch + x + (mv.x >> 1);
    const int c = Sad16(src, pitch, at, pitch, kind) + lambdaSad_ * VectorBits(mv, predictor);
    if (c < bestCost) {
      bestCost = c;
      best = mv;
      return true;
    }
    return false;
  };
  const int mbx = x / 16, mby = y / 16;
  const auto at = [&](const std::vector<MotionVector>& v, int cx, int cy) {
    return v[static_cast<std::size_t>(cy) * luma_.mbCols + cx];
  };
  consider(MotionVector{});
  consider(predictor);
  if (!lastVectors_.empty()) consider(at(lastVectors_, mbx, mby));
  if (mbx > 0) consider(at(vectors_, mbx - 1, mby));
  if (mby > 0) consider(at(vectors_, mbx, mby - 1));
  if (mby > 0 && mbx + 1 < luma_.mbCols) consider(at(vectors_, mbx + 1, mby - 1));
  if (bestCost == std::numeric_limits<int>::max()) return std::nullopt;

  // Whole pels: diamonds of falling size around the best so far.
  MotionVector center{best.x & ~1, best.y & ~1};
  if (!(center == best)) consider(center);
  for (int step : {16, 8, 4, 2}) {
    for (int round = 0; round < 8; ++round) {
      bool moved = false;
      const MotionVector around = center;
      for (const MotionVector d : {MotionVector{step, 0}, MotionVector{-step, 0}, MotionVector{0, step},
                                   MotionVector{0, -step}}) {
        if (consider({around.x + d.x, around.y + d.y})) {
          center = best;
          moved = true;
        }
      }
      if (!moved || step > 2) break;
    }
  }
  // Half pels around the best whole-pel vector.
  const MotionVector whole = best;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx != 0 || dy != 0) consider({whole.x + dx, whole.y + dy});
    }
  }
  *cost = bestCost;
  return best;
}

void Encoder::CodeChroma(int plane, const Plane& source) {
  BandCode& band = bands_[plane];
  const BandCode& luma = bands_[kY];
  const std::ptrdiff_t pitch = chroma_.pitch;
  const std::int16_t* ref = buffers_[plane][ref_].data();
  std::int16_t* work = work_[plane].data();
  for (int ty = 0; ty < tileRows_; ++ty) {
    for (int tx = 0; tx < tileCols_; ++tx) {
      TileRecord tile;
      tile.firstMb = static_cast<int>(band.mbs.size());
      tile.firstLevel = band.levels.size();
      std::int32_t prevDc = 0;
      bool allEmpty = true, anyMotion = false;
      const int y1 = std::min((ty + 1) * tileMbs_, chroma_.mbRows);
      const int x1 = std::min((tx + 1) * tileMbs_, chroma_.mbCols);
      for (int mby = ty * tileMbs_; mby < y1; ++mby) {
        for (int mbx = tx * tileMbs_; mbx < x1; ++mbx) {
          // Type and vector follow the luma macroblock of the same place.
          const MbRecord& lm = luma.mbs[band.mbs.size()];
          const int x = mbx * 4, y = mby * 4;
          const std::uint8_t* src = source.samples.data() + y * pitch + x;
          std::int16_t* dst = work + y * pitch + x;
          MbRecord mb;
          mb.intra = lm.intra;
          if (mb.intra) {
            mb.cbp = IntraBlock(src, pitch, 4, chromaIntraRd_, prevDc, band.levels, dst, pitch).coded ? 1 : 0;
          } else {
            mb.mv = lm.empty ? MotionVector{} : ChromaVector(lm.mv);
            std::int16_t pred[16];
            Predict(ref, chroma_, x, y, mb.mv, 4, pred, 4);
            mb.cbp = InterBlock(src, pitch, pred, 4, 4, chromaInterRd_, band.levels, dst, pitch).coded ? 1 : 0;
            mb.empty = mb.cbp == 0;
            anyMotion = anyMotion || !(mb.mv == MotionVector{});
          }
          allEmpty = allEmpty && mb.empty;
          band.mbs.push_back(mb);
        }
      }
      tile.mbCount = static_cast<int>(band.mbs.size()) - tile.firstMb;
      tile.endLevel = band.levels.size();
      tile.empty = !intra_ && allEmpty;
      // An empty tile without motion is a copy of the visible samples only.
      if (tile.empty && !anyMotion) RestoreEmptyTile(plane, tx, ty);
      band.tiles.push_back(tile);
    }
  }
}

void Encoder::RestoreEmptyTile(int plane, int tx, int ty) {
  // The decoder copies the visible samples of an empty tile from the
  // reference and leaves the rest of its buffer as it was.
  const BandLayout& b = plane == kY ? luma_ : chroma_;
  const int span = tileMbs_ * b.mbSize;
  const int x0 = tx * span, y0 = ty * span;
  const int x1 = std::min(x0 + span, b.mbCols * b.mbSize), y1 = std::min(y0 + span, b.mbRows * b.mbSize);
  const std::int16_t* ref = buffers_[plane][ref_].data();
  const std::int16_t* old = buffers_[plane][dst_].data();
  std::int16_t* work = work_[plane].data();
  const int visible = std::max(0, std::min(x1, b.width) - x0);
  for (int y = y0; y < y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * b.pitch + x0;
    const int fromRef = y < b.height ? visible : 0;
    std::memcpy(work + row, ref + row, static_cast<std::size_t>(fromRef) * sizeof *work);
    std::memcpy(work + row + fromRef, old + row + fromRef, static_cast<std::size_t>(x1 - x0 - fromRef) * sizeof *work);
  }
}

void Encoder::ChooseMbBook() {
  mbBook_ = kMbBook;
  if (intra_) return;
  SymbolCounts counts{};
  bool any = false;
  const BandCode& band = bands_[kY];
  for (const TileRecord& tile : band.tiles) {
    if (tile.empty) continue;
    MotionVector predictor;
    for (int i = tile.firstMb; i < tile.firstMb + tile.mbCount; ++i) {
      const MbRecord& mb = band.mbs[static_cast<std::size_t>(i)];
      if (mb.empty || mb.intra) continue;
      ++counts[static_cast<std::size_t>(SignedSymbol(mb.mv.y - predictor.y))];
      ++counts[static_cast<std::size_t>(SignedSymbol(mb.mv.x - predictor.x))];
      predictor = mb.mv;
      any = true;
    }
  }
  if (!any) return;
  std::int64_t bits = 0;
  const int book = ChooseBook(counts, BookKind::Macroblock, true, &mbCustom_, &bits);
  if (book >= 0) mbBook_ = book;
}

void Encoder::WriteFrame(std::vector<std::uint8_t>& out) const {
  out.clear();
  BitWriter w(out);
  w.Put(0x1F, 5);  // picture start code
  w.Put(intra_ ? kFrameIntra : kFrameInter, 3);
  w.Put(static_cast<std::uint32_t>(frameNumber_), 8);
  if (intra_) {
    // Group-of-pictures header.
    w.Put(0x40, 8);  // gop_flags: tiles
    w.Put(kTileCode, 2);
    w.Put(0, 2);  // one luma band
    w.Put(0, 1);  // one chroma band
    const int size = PicSizeCode(luma_.width, luma_.height);
    w.Put(static_cast<std::uint32_t>(size), 4);
    if (size == kPicSizeEscape) {
      w.Put(static_cast<std::uint32_t>(luma_.height), 13);
      w.Put(static_cast<std::uint32_t>(luma_.width), 13);
    }
    // Luma band: half-pel vectors, macroblocks of 16, blocks of 8, no
    // extended transform, end marker.
    w.Put(1, 1);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 2);
    // Chroma bands: half-pel vectors, a macroblock is one block, blocks of 4.
    w.Put(1, 1);
    w.Put(1, 1);
    w.Put(1, 1);
    w.Put(0, 1);
    w.Put(0, 2);
    w.Align();
    w.Put(0, 23);  // reserved
    w.Put(0, 1);   // no extension
    w.Align();
  }
  w.Put(mbBook_ != kMbBook ? 0x40 : 0, 8);  // frame_flags: the macroblock codebook
  if (mbBook_ != kMbBook) WriteBookChoice(w, mbBook_, mbCustom_);
  w.Put(0, 3);  // reserved
  w.Align();

  const Codebook custom = mbBook_ == kCustomBook ? Codebook::Build(mbCustom_) : Codebook{};
  BandContext context;
  context.intraFrame = intra_;
  context.mbBook = mbBook_ == kCustomBook ? &custom : &MbCodebook(mbBook_);
  context.luma = true;
  WriteBand(w, bands_[kY], context, scratch_);
  context.luma = false;
  context.inheritsMotion = !intra_;
  WriteBand(w, bands_[kV], context, scratch_);
  WriteBand(w, bands_[kU], context, scratch_);
  w.Align();
}

void Encoder::Decoded(std::vector<std::uint8_t>& y, std::vector<std::uint8_t>& u,
                      std::vector<std::uint8_t>& v) const {
  auto out = [this](int plane, std::vector<std::uint8_t>& to) {
    const BandLayout& b = plane == kY ? luma_ : chroma_;
    const std::vector<std::int16_t>& buf = buffers_[plane][shown_];
    to.resize(static_cast<std::size_t>(b.width) * b.height);
    for (int r = 0; r < b.height; ++r) {
      for (int c = 0; c < b.width; ++c) {
        to[static_cast<std::size_t>(r) * b.width + c] =
            static_cast<std::uint8_t>(std::clamp(buf[static_cast<std::size_t>(r) * b.pitch + c] + 128, 0, 255));
      }
    }
  };
  out(kY, y);
  out(kU, u);
  out(kV, v);
}

}  // namespace vfw::indeo
