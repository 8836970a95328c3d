/*
 * Lays out and verifies the header that opens each compressed frame, and computes the CRC-32C that
 * guards the header and payload together. WriteFrame stores the fields little-endian, writes 0
 * into the check field, and then fills it with the CRC over header and payload, so the payload
 * must already follow the header in the output. ReadFrame refuses any field that disagrees with
 * the decompressor's Geometry and reads the per-band steps; only then does it recompute the CRC
 * with the check field taken as zero. Crc32c uses the SSE4.2 instruction when the processor has it
 * and an eight-table lookup otherwise, and both give the same value.
 */
#include "Frame.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace mowave {

namespace {

constexpr uint8_t kMagic[4] = {'M', 'W', 'V', 'F'};
constexpr uint8_t kVersion = 1;
// Magic 4, then version, colour code, mode and reserved 4, then width and height 4, payload count
// 4 and check 4, which makes 20; the per-plane bytes follow.
constexpr size_t kFixedBytes = 20;
constexpr size_t kCheckOffset = 16;

// Stores the low 16 bits low byte first; any higher bits of v are dropped.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// t[0][i] is the byte-at-a-time table, and t[s][i] is the effect of byte i followed by s zero
// bytes, built from t[s-1] by one more byte step. Eight tables let the software loop fold eight
// bytes with eight lookups, all computed at compile time.
constexpr CrcTables MakeTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr CrcTables kTables = MakeTables();

// The register is inverted on entry and exit, so the argument and the result are plain CRC values.
// A call can therefore continue from the result of an earlier call over the preceding bytes.
uint32_t Crc32cSoftware(uint32_t crc, const uint8_t* p, size_t n) {
  crc = ~crc;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    // The register is folded into the block's low four bytes. The lowest byte of v meets table 7
    // because seven bytes still follow it in the block.
    v ^= crc;
    crc = kTables[7][v & 0xFF] ^ kTables[6][(v >> 8) & 0xFF] ^ kTables[5][(v >> 16) & 0xFF] ^
          kTables[4][(v >> 24) & 0xFF] ^ kTables[3][(v >> 32) & 0xFF] ^
          kTables[2][(v >> 40) & 0xFF] ^ kTables[1][(v >> 48) & 0xFF] ^ kTables[0][v >> 56];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
  return ~crc;
}

#if defined(__x86_64__)
// Uses the same inversions as the software path, so both return the same CRC. The result sits in
// the low 32 bits of c, and the 0 to 7 tail bytes continue from there.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const uint8_t* p,
                                                          size_t n) {
  uint64_t c = ~crc;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c = _mm_crc32_u64(c, v);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n-- > 0) c32 = _mm_crc32_u8(c32, *p++);
  return ~c32;
}
#endif

}  // namespace

uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  // The processor is probed once, on the first call, and the answer is kept in a function-local
  // static.
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return Crc32cHardware(crc, data, size);
#endif
  return Crc32cSoftware(crc, data, size);
}

// Per plane, one levels byte and two bytes per band; for example, three planes of 16 bands each
// give 20 + 3 × 33 = 119.
size_t HeaderBytes(const Geometry& g) {
  size_t n = kFixedBytes;
  for (const auto& p : g.planes) n += 1 + 2 * static_cast<size_t>(BandCount(p.levels));
  return n;
}

// out must hold HeaderBytes(g) + h.payloadBytes bytes, with the payload already written after the
// header, because the check covers it.
void WriteFrame(const Geometry& g, const FrameHeader& h, uint8_t* out) {
  std::memcpy(out, kMagic, 4);
  out[4] = kVersion;
  out[5] = static_cast<uint8_t>(g.code);
  out[6] = h.mode;
  out[7] = 0;                                   // reserved
  Put16(out + 8, static_cast<uint32_t>(g.width));   // width
  Put16(out + 10, static_cast<uint32_t>(g.height)); // height
  Put32(out + 12, h.payloadBytes);              // payload bytes
  // The field is zeroed first so the CRC below sees it as 0, which is how ReadFrame recomputes it.
  Put32(out + kCheckOffset, 0);                 // check, filled below
  uint8_t* p = out + kFixedBytes;
  for (int plane = 0; plane < kPlanes; ++plane) {
    const int levels = g.planes[plane].levels;
    *p++ = static_cast<uint8_t>(levels);
    for (int b = 0; b < BandCount(levels); ++b, p += 2) Put16(p, h.steps[plane][b]);
  }
  const size_t headerBytes = HeaderBytes(g);
  Put32(out + kCheckOffset, Crc32c(0, out, headerBytes + h.payloadBytes));
}

// h->steps is filled during reading, so after a false return it may hold values from a refused
// frame; mode and payloadBytes are set only on success.
bool ReadFrame(const Geometry& g, const uint8_t* data, size_t available, FrameHeader* h) {
  const size_t headerBytes = HeaderBytes(g);
  if (data == nullptr || available < headerBytes) return false;
  if (std::memcmp(data, kMagic, 4) != 0 || data[4] != kVersion) return false;
  if (data[5] != g.code || data[7] != 0) return false;
  if (Get16(data + 8) != static_cast<uint32_t>(g.width) ||
      Get16(data + 10) != static_cast<uint32_t>(g.height)) {
    return false;
  }
  const uint8_t mode = data[6];
  if (mode != kModeWavelet && mode != kModeStored) return false;
  const uint32_t payload = Get32(data + 12);
  // available - headerBytes cannot wrap, because the earlier test made available at least
  // headerBytes.
  if (payload > available - headerBytes) return false;
  if (mode == kModeStored && payload != g.pictureBytes) return false;

  const uint8_t* p = data + kFixedBytes;
  for (int plane = 0; plane < kPlanes; ++plane) {
    const int levels = g.planes[plane].levels;
    // The levels byte must match the geometry, so the band count used to read the steps is the one
    // the writer used.
    if (*p++ != levels) return false;
    for (int b = 0; b < BandCount(levels); ++b, p += 2) {
      const uint32_t step = Get16(p);
      if (step < 16) return false;  // below one whole step
      h->steps[plane][b] = static_cast<uint16_t>(step);
    }
  }

  const uint32_t stored = Get32(data + kCheckOffset);
  const uint8_t zero[4] = {0, 0, 0, 0};
  // The CRC is chained over three pieces: the bytes before the check, four zero bytes in its
  // place, and then the rest of the header with the payload. This reproduces the writer's CRC
  // without copying the frame.
  uint32_t crc = Crc32c(0, data, kCheckOffset);
  crc = Crc32c(crc, zero, 4);
  crc = Crc32c(crc, data + kCheckOffset + 4, headerBytes - kCheckOffset - 4 + payload);
  if (crc != stored) return false;

  h->mode = mode;
  h->payloadBytes = payload;
  return true;
}

}  // namespace mowave
