// The twelve entry points: argument checks, instances, stream information.
#include "MoWave.h"

#include <cmath>
#include <new>

#include "Codec.h"

namespace {

// Each handle stores its magic as its first field, and Valid compares it, so a decompressor handle
// passed where a compressor is expected is refused, and the reverse.
constexpr uint32_t kCompressorMagic = 0x4D57434Fu;    // "MWCO"
constexpr uint32_t kDecompressorMagic = 0x4D574443u;  // "MWDC"

// Stream information: width in bits 0-13, height in bits 14-27, a tag in
// 28-31 so that a stray value is refused.
constexpr uint32_t kStreamTag = 0xA;

// Each 14-bit field holds up to 16383, the limit MakeGeometry enforces before this runs. Example:
// 640 × 480 gives 0xA0000000 | (480 << 14 = 0x780000) | 0x280 = 0xA0780280.
uint32_t PackStreamInfo(int width, int height) {
  return (kStreamTag << 28) | (static_cast<uint32_t>(height) << 14) | static_cast<uint32_t>(width);
}

// Refuses NaN, infinities and negative values; 0 is accepted.
bool ValidTarget(float bpp) { return std::isfinite(bpp) && bpp >= 0.0f; }

}  // namespace

struct MW_Compressor {
  uint32_t magic = kCompressorMagic;
  mowave::Encoder encoder;
};

struct MW_Decompressor {
  uint32_t magic = kDecompressorMagic;
  mowave::Geometry geometry;
  mowave::Decoder decoder;
  int flags = 0;
};

namespace {

bool Valid(const MW_Compressor* c) { return c != nullptr && c->magic == kCompressorMagic; }
bool Valid(const MW_Decompressor* d) { return d != nullptr && d->magic == kDecompressorMagic; }

}  // namespace

extern "C" {

// The arguments come as height then width, the reverse of MakeGeometry. The handle is nulled as
// soon as it can be written, so every later failure leaves the caller holding null. The outputs
// are stored only after the instance is fully built.
MW_API int MW_Initialize_Compressor(int height, int width, int flags, int colourCode,
                                    float targetBitsPerPixel, MW_COMPRESSOR* compressor,
                                    uint32_t* streamInfo, uint32_t* compressorInfo) {
  if (compressor == nullptr || streamInfo == nullptr || compressorInfo == nullptr) {
    return MW_E_ARGUMENT;
  }
  *compressor = nullptr;
  if (flags != 0 || !ValidTarget(targetBitsPerPixel)) return MW_E_ARGUMENT;
  mowave::Geometry g;
  if (!mowave::MakeGeometry(width, height, colourCode, &g)) return MW_E_UNSUPPORTED;
  MW_Compressor* c = nullptr;
  // Only allocation failure is caught. If new or Init throws std::bad_alloc, the partial instance
  // (or null) is deleted and MW_E_NOMEMORY is returned.
  try {
    c = new MW_Compressor;
    c->encoder.Init(g, targetBitsPerPixel);
  } catch (const std::bad_alloc&) {
    delete c;
    return MW_E_NOMEMORY;
  }
  *compressor = c;
  *streamInfo = PackStreamInfo(width, height);
  *compressorInfo = c->encoder.TargetBytes();
  return MW_OK;
}

MW_API int MW_Compress_Frame(MW_COMPRESSOR compressor, const void* picture, int reserved1,
                             int reserved2, void* data, uint32_t capacity,
                             uint32_t* compressedBytes) {
  if (!Valid(compressor) || picture == nullptr || data == nullptr || compressedBytes == nullptr ||
      reserved1 != 0 || reserved2 != 0) {
    return MW_E_ARGUMENT;
  }
  size_t written = 0;
  // On any result other than MW_OK, the byte count reported to the caller is 0, whatever Encode
  // wrote into written.
  const int rc = compressor->encoder.Encode(static_cast<const uint8_t*>(picture),
                                            static_cast<uint8_t*>(data), capacity, &written);
  *compressedBytes = rc == MW_OK ? static_cast<uint32_t>(written) : 0;
  return rc;
}

MW_API int MW_Compress_Get_Min_Buffer_Size(MW_COMPRESSOR compressor, uint32_t* size) {
  if (!Valid(compressor) || size == nullptr) return MW_E_ARGUMENT;
  *size = static_cast<uint32_t>(compressor->encoder.MaxFrameBytes());
  return MW_OK;
}

MW_API int MW_Compress_Update_TargetBitsPerPixel(MW_COMPRESSOR compressor,
                                                 float targetBitsPerPixel) {
  if (!Valid(compressor) || !ValidTarget(targetBitsPerPixel)) return MW_E_ARGUMENT;
  compressor->encoder.SetTarget(targetBitsPerPixel);
  return MW_OK;
}

// Builds and discards a geometry, applying the same test as MW_Initialize_Compressor.
MW_API int MW_Compress_Support(int height, int width, int colourCode) {
  mowave::Geometry g;
  return mowave::MakeGeometry(width, height, colourCode, &g) ? MW_OK : MW_E_UNSUPPORTED;
}

MW_API int MW_Release_Compressor(MW_COMPRESSOR compressor) {
  if (compressor == nullptr) return MW_OK;
  if (!Valid(compressor)) return MW_E_ARGUMENT;
  compressor->magic = 0;
  delete compressor;
  return MW_OK;
}

MW_API int MW_Initialize_Decompressor(int flags, int colourCode, MW_DECOMPRESSOR* decompressor,
                                      uint32_t streamInfo) {
  if (decompressor == nullptr) return MW_E_ARGUMENT;
  *decompressor = nullptr;
  // The top four bits must equal the tag PackStreamInfo writes, and a width or height of 0 is then
  // refused by MakeGeometry. Example: 0xA0780280 gives width 0x280 = 640 and height 0x780000 >> 14
  // = 480.
  if (flags != 0 || (streamInfo >> 28) != kStreamTag) return MW_E_ARGUMENT;
  const int width = static_cast<int>(streamInfo & 0x3FFF);
  const int height = static_cast<int>((streamInfo >> 14) & 0x3FFF);
  mowave::Geometry g;
  if (!mowave::MakeGeometry(width, height, colourCode, &g)) return MW_E_UNSUPPORTED;
  MW_Decompressor* d = nullptr;
  try {
    d = new MW_Decompressor;
    // The geometry is kept here because the header-size and output-size queries read it.
    d->geometry = g;
    d->decoder.Init(g);
  } catch (const std::bad_alloc&) {
    delete d;
    return MW_E_NOMEMORY;
  }
  *decompressor = d;
  return MW_OK;
}

MW_API int MW_Decompress_Frame(MW_DECOMPRESSOR decompressor, const void* data,
                               uint32_t* dataBytes, void* picture, int reserved1, int reserved2) {
  if (!Valid(decompressor) || data == nullptr || dataBytes == nullptr || picture == nullptr ||
      reserved1 != 0 || reserved2 != 0) {
    return MW_E_ARGUMENT;
  }
  size_t used = 0;
  // *dataBytes is the readable count on entry and is replaced by the frame's length only on MW_OK;
  // on failure the caller's count stays as it was.
  const int rc = decompressor->decoder.Decode(static_cast<const uint8_t*>(data), *dataBytes,
                                              static_cast<uint8_t*>(picture), &used);
  if (rc == MW_OK) *dataBytes = static_cast<uint32_t>(used);
  return rc;
}

MW_API int MW_Decompress_Get_Frame_Header_Size(MW_DECOMPRESSOR decompressor, uint32_t* size) {
  if (!Valid(decompressor) || size == nullptr) return MW_E_ARGUMENT;
  *size = static_cast<uint32_t>(mowave::HeaderBytes(decompressor->geometry));
  return MW_OK;
}

MW_API int MW_Decompress_Get_Output_Buffer_Size(MW_DECOMPRESSOR decompressor, uint32_t* size) {
  if (!Valid(decompressor) || size == nullptr) return MW_E_ARGUMENT;
  *size = static_cast<uint32_t>(decompressor->geometry.pictureBytes);
  return MW_OK;
}

MW_API int MW_Decompress_Update_Flags(MW_DECOMPRESSOR decompressor, int flags) {
  if (!Valid(decompressor) || flags != 0) return MW_E_ARGUMENT;
  // Only 0 gets past the check above, so the stored flags are always 0.
  decompressor->flags = flags;
  return MW_OK;
}

MW_API int MW_Release_Decompressor(MW_DECOMPRESSOR decompressor) {
  if (decompressor == nullptr) return MW_OK;
  if (!Valid(decompressor)) return MW_E_ARGUMENT;
  decompressor->magic = 0;
  delete decompressor;
  return MW_OK;
}

}  // extern "C"
