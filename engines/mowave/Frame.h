// The frame header that starts every compressed frame. Little-endian:
//
//   0  "MWVF"            magic
//   4  u8  version        1
//   5  u8  colour code
//   6  u8  mode           0 = wavelet, 1 = stored (the picture's bytes as they are)
//   7  u8  reserved       0
//   8  u16 width
//  10  u16 height
//  12  u32 payload bytes  what follows the header
//  16  u32 check          CRC-32C of the header (this field as 0) and the payload
//  20  per plane: u8 levels, then one u16 quantiser step (sixteenths) per band
//      in coding order
#pragma once

#include <cstddef>
#include <cstdint>

#include "Picture.h"
#include "Wavelet.h"

namespace mowave {

enum FrameMode : uint8_t { kModeWavelet = 0, kModeStored = 1 };

struct FrameHeader {
  uint8_t mode = kModeWavelet;
  uint32_t payloadBytes = 0;
  uint16_t steps[kPlanes][kMaxBands] = {};
};

// Header bytes of every frame of this geometry.
size_t HeaderBytes(const Geometry& g);

// Writes the header for `payload` (which must follow it in `out`) and its check.
void WriteFrame(const Geometry& g, const FrameHeader& h, uint8_t* out);

// Reads and checks the header and the payload's check against the
// decompressor's geometry. False for anything that is not a whole, intact
// frame of this stream within `available` bytes.
[[nodiscard]] bool ReadFrame(const Geometry& g, const uint8_t* data, size_t available,
                             FrameHeader* h);

uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace mowave
