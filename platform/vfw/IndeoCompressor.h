// The "iv50" driver's compression side: DIBs into Indeo Video 5 frames with
// the encoder of indeo/. Internal to the compression manager.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/vfw/DibFrame.h"
#include "platform/vfw/indeo/FrameCoder.h"
#include "platform/vfw/indeo/Picture.h"

namespace vfw::detail {

class IndeoCompressor {
 public:
  // Pictures of this layout; false when the format cannot carry its size.
  [[nodiscard]] bool Begin(const DibLayout& layout);

  struct Frame {
    std::uint32_t size;  // bytes written
    bool key;
  };
  enum class Status { Ok, TooBig };
  // Codes one picture of the begun layout as a key frame when `key` is set
  // (or nothing came before), else as an inter frame, at `quality`
  // (0..10000), into `out`, never past `capacity` bytes. A frame that does
  // not fit is coded again, coarser, down to the coarsest quantiser; when
  // even that does not fit, nothing changes and TooBig comes back: the next
  // frame still refers to the last one delivered.
  Status Compress(const void* bits, bool key, std::uint32_t quality, std::uint32_t capacity, void* out,
                  Frame* frame);

 private:
  DibLayout layout_{};
  std::unique_ptr<indeo::Encoder> encoder_;
  indeo::PictureConverter converter_;
  indeo::SourcePicture picture_;
  std::vector<std::uint8_t> coded_;
};

}  // namespace vfw::detail
