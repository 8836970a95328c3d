/*
 * Codes DIBs with indeo::Encoder. Begin checks the size and makes an encoder for it. Compress
 * converts the caller's rows into picture_, codes them into coded_ with lower and lower quality
 * until they fit, then commits the frame and copies it out. Begin must come first, and its layout
 * is used for every frame.
 */
#include "platform/vfw/IndeoCompressor.h"

#include <algorithm>
#include <cstring>

namespace vfw::detail {
namespace {

indeo::PackedKind Kind(DibKind kind) {
  switch (kind) {
    case DibKind::Rgb555: return indeo::PackedKind::Rgb555;
    case DibKind::Bgr24: return indeo::PackedKind::Bgr24;
    case DibKind::Yuy2: return indeo::PackedKind::Yuy2;
  }
  // Reached only for a value outside the enum.
  return indeo::PackedKind::Bgr24;
}

}  // namespace

bool IndeoCompressor::Begin(const DibLayout& layout) {
  if (layout.width < 1 || layout.height < 1 || layout.width > indeo::kMaxPictureSide ||
      layout.height > indeo::kMaxPictureSide) {
    return false;
  }
  layout_ = layout;
  // A new encoder replaces any earlier one, so nothing from a previous session is referred to.
  encoder_ = std::make_unique<indeo::Encoder>(layout.width, layout.height);
  return true;
}

IndeoCompressor::Status IndeoCompressor::Compress(const void* bits, bool key, std::uint32_t quality,
                                                  std::uint32_t capacity, void* out, Frame* frame) {
  // A bottom-up DIB is walked from its last row backwards.
  const auto stride = static_cast<std::ptrdiff_t>(layout_.stride);
  const auto* base = static_cast<const std::uint8_t*>(bits);
  // For example, at height 240 with stride 960, a bottom-up picture starts at base + 960 * 239 and
  // steps by -960.
  const indeo::PackedPicture packed{Kind(layout_.kind),
                                    layout_.bottomUp ? base + stride * (layout_.height - 1) : base,
                                    layout_.bottomUp ? -stride : stride, layout_.width, layout_.height};
  converter_.Convert(packed, picture_);
  // Coarser and coarser until the frame fits: the quality halves each time,
  // and the last try is the coarsest there is.
  for (std::uint32_t q = std::min<std::uint32_t>(quality, 10000);; q /= 2) {
    encoder_->Encode(picture_, key, indeo::SettingsForQuality(q, key), coded_);
    if (coded_.size() <= capacity) break;
    if (q == 0) return Status::TooBig;
  }
  // Commit happens only once a frame fits, so a TooBig result leaves the encoder where the last
  // delivered frame put it.
  encoder_->Commit();
  std::memcpy(out, coded_.data(), coded_.size());
  frame->size = static_cast<std::uint32_t>(coded_.size());
  frame->key = encoder_->LastWasKey();
  return Status::Ok;
}

}  // namespace vfw::detail
