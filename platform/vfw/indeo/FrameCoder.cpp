#include "platform/vfw/indeo/FrameCoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/vfw/indeo/Slant.h"

namespace vfw::indeo {
namespace {

constexpr int kFrameIntra = 0;
constexpr int kFrameInter = 1;
constexpr int kTileCode = 0;            // tiles of 64 << 0 luma samples
constexpr int kMbBook = 7;              // the default macroblock codebook
constexpr int kMaxVectorDelta = 46;     // what a default macroblock symbol carries
constexpr int kMaxVector = 127;         // the decoder keeps vectors in 8 bits
constexpr int kIntraBias = 32;          // quantiser dead zone, 1/256 of a step
constexpr int kInterBias = 64;

std::int16_t Residual(int a, int b) { return static_cast<std::int16_t>(std::clamp(a - b, -2048, 2047)); }

// An intra block: transform, quantise (DC against the running DC), and the
// decoder's reconstruction into `dst`.
bool IntraBlock(const std::int16_t* src, std::ptrdiff_t pitch, int size, const QuantMatrix& quant,
                std::int32_t& prevDc, std::vector<RunLevel>& levels, std::int16_t* dst) {
  std::int32_t coef[64], dequant[64];
  const bool eight = size == 8;
  if (eight) {
    ForwardSlant8x8(src, pitch, coef);
  } else {
    ForwardSlant4x4(src, pitch, coef);
  }
  const bool coded = QuantiseBlock(coef, quant, eight ? kZigzag8x8 : kScan4x4, size * size, kIntraBias,
                                   &prevDc, levels, dequant);
  if (!coded) {
    FlatBlock(prevDc, size, dst, pitch);
  } else if (eight) {
    InverseSlant8x8(dequant, dst, pitch);
  } else {
    InverseSlant4x4(dequant, dst, pitch);
  }
  return coded;
}

// An inter block: the residual against `pred` (pitch `predPitch`), and the
// decoder's reconstruction: the inverse transform stored in int16, then
// the prediction added in int16.
bool InterBlock(const std::int16_t* src, std::ptrdiff_t pitch, const std::int16_t* pred, std::ptrdiff_t predPitch,
                int size, const QuantMatrix& quant, std::vector<RunLevel>& levels, std::int16_t* dst) {
  std::int16_t residual[64];
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) residual[i * size + j] = Residual(src[i * pitch + j], pred[i * predPitch + j]);
  }
  std::int32_t coef[64], dequant[64];
  const bool eight = size == 8;
  if (eight) {
    ForwardSlant8x8(residual, 8, coef);
  } else {
    ForwardSlant4x4(residual, 4, coef);
  }
  const bool coded = QuantiseBlock(coef, quant, eight ? kZigzag8x8 : kScan4x4, size * size, kInterBias,
                                   nullptr, levels, dequant);
  if (!coded) {
    for (int i = 0; i < size; ++i) std::memcpy(dst + i * pitch, pred + i * predPitch, size * sizeof *dst);
    return false;
  }
  std::int16_t tmp[64];
  if (eight) {
    InverseSlant8x8(dequant, tmp, 8);
  } else {
    InverseSlant4x4(dequant, tmp, 4);
  }
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      dst[i * pitch + j] = static_cast<std::int16_t>(tmp[i * size + j] + pred[i * predPitch + j]);
    }
  }
  return true;
}

// Sum over the four 8x8 blocks of |sample - block mean|: what intra coding
// of a macroblock has to spend bits on.
int IntraActivity(const std::int16_t* src, std::ptrdiff_t pitch) {
  int total = 0;
  for (int b = 0; b < 4; ++b) {
    const std::int16_t* s = src + (b >> 1) * 8 * pitch + (b & 1) * 8;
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

Encoder::Encoder(int width, int height)
    : luma_(BandLayout::Luma(width, height)), chroma_(BandLayout::Chroma(width, height)) {
  tileMbs_ = (64 << kTileCode) / 16;
  tileCols_ = (luma_.mbCols + tileMbs_ - 1) / tileMbs_;
  tileRows_ = (luma_.mbRows + tileMbs_ - 1) / tileMbs_;
  for (int p = 0; p < 3; ++p) {
    const BandLayout& layout = p == kY ? luma_ : chroma_;
    for (auto& buffer : buffers_[p]) buffer.assign(layout.Samples(), 0);
  }
}

void Encoder::Encode(const SourcePicture& picture, bool key, const FrameSettings& settings,
                     std::vector<std::uint8_t>& out) {
  intra_ = key || !haveReference_;
  // The decoder switches buffers before every frame; an intra frame goes
  // into the first.
  const int next = bufSwitch_ ^ 1;
  pendingSwitch_ = intra_ ? 0 : next;
  dst_ = pendingSwitch_;
  ref_ = dst_ ^ 1;
  for (int p = 0; p < 3; ++p) work_[p] = buffers_[p][dst_];

  const int lq = std::clamp(settings.lumaQuant, 0, kQuantLevels - 1);
  const int cq = std::clamp(settings.chromaQuant, 0, kQuantLevels - 1);
  lumaIntra_.Set(kBaseQuant8x8Intra, kScaleQuant8x8Intra, lq, 8);
  lumaInter_.Set(kBaseQuant8x8Inter, kScaleQuant8x8Inter, lq, 8);
  chromaIntra_.Set(kBaseQuant4x4Intra, kScaleQuant4x4Intra, cq, 4);
  chromaInter_.Set(kBaseQuant4x4Inter, kScaleQuant4x4Inter, cq, 4);
  // Rate weight of a vector's bits against its SAD: about a mid-frequency
  // step of the inter matrix.
  lambda_ = std::max(1, (0x4e * kScaleQuant8x8Inter[lq]) >> 9);

  CodeLuma(picture, settings);
  CodeChroma(kV, picture.v, cq);
  CodeChroma(kU, picture.u, cq);
  WriteFrame(out);
}

void Encoder::Commit() {
  for (int p = 0; p < 3; ++p) std::swap(work_[p], buffers_[p][dst_]);
  bufSwitch_ = pendingSwitch_;
  shown_ = dst_;
  haveReference_ = true;
  frameNumber_ = (frameNumber_ + 1) & 255;
  std::swap(lastVectors_, vectors_);
}

void Encoder::CodeLuma(const SourcePicture& picture, const FrameSettings& settings) {
  BandCode& band = bands_[kY];
  band.Clear();
  band.quant = std::clamp(settings.lumaQuant, 0, kQuantLevels - 1);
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
      if (tile.empty) RestoreEmptyTile(kY, tile, tx, ty);
      band.tiles.push_back(tile);
    }
  }
}

void Encoder::CodeLumaMb(const SourcePicture& picture, int mbx, int mby, MotionVector& predictor,
                         std::int32_t& prevDc) {
  BandCode& band = bands_[kY];
  const std::ptrdiff_t pitch = luma_.pitch;
  const int x = mbx * 16, y = mby * 16;
  const std::int16_t* src = picture.y.samples.data() + y * pitch + x;
  std::int16_t* dst = work_[kY].data() + y * pitch + x;
  MbRecord mb;
  auto blockOffset = [pitch](int b) { return (b >> 1) * 8 * pitch + (b & 1) * 8; };

  if (intra_) {
    for (int b = 0; b < 4; ++b) {
      if (IntraBlock(src + blockOffset(b), pitch, 8, lumaIntra_, prevDc, band.levels, dst + blockOffset(b))) {
        mb.cbp |= static_cast<std::uint8_t>(1 << b);
      }
    }
    mb.intra = true;
    band.mbs.push_back(mb);
    return;
  }

  const std::int16_t* ref = buffers_[kY][ref_].data();
  int cost = 0;
  const MotionVector mv = Search(picture, x, y, predictor, &cost);
  if (IntraActivity(src, pitch) + 16 * lambda_ + 256 < cost) {
    for (int b = 0; b < 4; ++b) {
      if (IntraBlock(src + blockOffset(b), pitch, 8, lumaIntra_, prevDc, band.levels, dst + blockOffset(b))) {
        mb.cbp |= static_cast<std::uint8_t>(1 << b);
      }
    }
    mb.intra = true;
    band.mbs.push_back(mb);
    return;
  }

  std::int16_t pred[256];
  Predict(ref, luma_, x, y, mv, 16, pred, 16);
  for (int b = 0; b < 4; ++b) {
    const std::int16_t* p = pred + (b >> 1) * 128 + (b & 1) * 8;
    if (InterBlock(src + blockOffset(b), pitch, p, 16, 8, lumaInter_, band.levels, dst + blockOffset(b))) {
      mb.cbp |= static_cast<std::uint8_t>(1 << b);
    }
  }
  mb.mv = mv;
  mb.empty = mb.cbp == 0 && mv == MotionVector{};
  if (!mb.empty) predictor = mv;
  vectors_[static_cast<std::size_t>(mby) * luma_.mbCols + mbx] = mv;
  band.mbs.push_back(mb);
}

int Encoder::VectorCost(MotionVector mv, MotionVector predictor) const {
  const Codebook& book = MbCodebook(kMbBook);
  return lambda_ * (book.length[SignedSymbol(mv.x - predictor.x)] + book.length[SignedSymbol(mv.y - predictor.y)]);
}

bool Encoder::Usable(int x, int y, MotionVector mv, MotionVector predictor) const {
  if (std::abs(mv.x) > kMaxVector || std::abs(mv.y) > kMaxVector) return false;
  if (std::abs(mv.x - predictor.x) > kMaxVectorDelta || std::abs(mv.y - predictor.y) > kMaxVectorDelta) {
    return false;
  }
  return VectorAllowed(luma_, x, y, mv) && VectorAllowed(chroma_, x / 4, y / 4, ChromaVector(mv));
}

MotionVector Encoder::Search(const SourcePicture& picture, int x, int y, MotionVector predictor, int* cost) {
  const std::ptrdiff_t pitch = luma_.pitch;
  const std::int16_t* src = picture.y.samples.data() + y * pitch + x;
  const std::int16_t* ref = buffers_[kY][ref_].data();
  std::int16_t pred[256];
  auto evaluate = [&](MotionVector mv) {
    int sad;
    if (((mv.x | mv.y) & 1) == 0) {
      sad = BlockSad(src, pitch, ref + (y + mv.y / 2) * pitch + x + mv.x / 2, pitch, 16);
    } else {
      Predict(ref, luma_, x, y, mv, 16, pred, 16);
      sad = BlockSad(src, pitch, pred, 16, 16);
    }
    return sad + VectorCost(mv, predictor);
  };

  MotionVector best{};
  int bestCost = evaluate(best);  // the zero vector is always usable
  // A macroblock that barely changed is not worth a search.
  if (bestCost <= 256 + 8 * lambda_) {
    *cost = bestCost;
    return best;
  }
  auto consider = [&](MotionVector mv) {
    if (!Usable(x, y, mv, predictor)) return false;
    const int c = evaluate(mv);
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
  consider(predictor);
  if (!lastVectors_.empty()) consider(at(lastVectors_, mbx, mby));
  if (mbx > 0) consider(at(vectors_, mbx - 1, mby));
  if (mby > 0) consider(at(vectors_, mbx, mby - 1));
  if (mby > 0 && mbx + 1 < luma_.mbCols) consider(at(vectors_, mbx + 1, mby - 1));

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

void Encoder::CodeChroma(int plane, const Plane& source, int quant) {
  BandCode& band = bands_[plane];
  band.Clear();
  band.quant = quant;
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
          const MbRecord& lm = luma.mbs[band.mbs.size()];
          const int x = mbx * 4, y = mby * 4;
          const std::int16_t* src = source.samples.data() + y * pitch + x;
          std::int16_t* dst = work + y * pitch + x;
          MbRecord mb;
          mb.intra = lm.intra;
          if (mb.intra) {
            mb.cbp = IntraBlock(src, pitch, 4, chromaIntra_, prevDc, band.levels, dst) ? 1 : 0;
          } else {
            mb.mv = lm.empty ? MotionVector{} : ChromaVector(lm.mv);
            std::int16_t pred[16];
            Predict(ref, chroma_, x, y, mb.mv, 4, pred, 4);
            mb.cbp = InterBlock(src, pitch, pred, 4, 4, chromaInter_, band.levels, dst) ? 1 : 0;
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
      if (tile.empty && !anyMotion) RestoreEmptyTile(plane, tile, tx, ty);
      band.tiles.push_back(tile);
    }
  }
}

void Encoder::RestoreEmptyTile(int plane, const TileRecord&, int tx, int ty) {
  const BandLayout& b = plane == kY ? luma_ : chroma_;
  const int span = tileMbs_ * b.mbSize;
  const int x0 = tx * span, y0 = ty * span;
  const int x1 = std::min(x0 + span, b.mbCols * b.mbSize), y1 = std::min(y0 + span, b.mbRows * b.mbSize);
  const std::int16_t* ref = buffers_[plane][ref_].data();
  const std::int16_t* old = buffers_[plane][dst_].data();
  std::int16_t* work = work_[plane].data();
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * b.pitch + x;
      work[i] = (x < b.width && y < b.height) ? ref[i] : old[i];
    }
  }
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
    // Luma band: half-pel, macroblocks of 16, blocks of 8, no extended
    // transform, end marker.
    w.Put(1, 1);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 2);
    // Chroma bands: half-pel, macroblock = block, blocks of 4.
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
  w.Put(0, 8);  // frame_flags
  w.Put(0, 3);  // reserved
  w.Align();

  BandContext context;
  context.intraFrame = intra_;
  context.mbBook = &MbCodebook(kMbBook);
  context.luma = true;
  context.blocksPerMb = 4;
  WriteBand(w, bands_[kY], context, scratch_);
  context.luma = false;
  context.blocksPerMb = 1;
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
