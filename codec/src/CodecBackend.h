// The abstract codec family and the codec table. Each family lives in
// codec/backends/<family>/ and appends its entries through RegisterBackend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "KvxCodec.h"

namespace kvx {

// One usable codec. No data of its own; operations in this order.
class CodecBackend {
 public:
  virtual ~CodecBackend() = default;
  virtual const char* GetName() = 0;
  virtual int CreateContext(void** context, uint32_t mode) = 0;
  virtual int DestroyContext(void* context) = 0;
  virtual int GetParam(CodecParams* params, void* context) = 0;
  virtual int SetParam(CodecParams* params, void* context) = 0;
  virtual int EncodeStart(void* /*context*/) { return CODEC_OK; }
  virtual int EncodeFrame(void* context, const void* picture, void* data, uint32_t* size,
                          uint32_t* flags) = 0;
  virtual int EncodeEnd(void* /*context*/) { return CODEC_OK; }
  virtual int DecodeStart(void* /*context*/) { return CODEC_OK; }
  virtual int DecodeFrame(void* context, void* picture, const void* data, uint32_t* size,
                          uint32_t* flags) = 0;
  virtual int DecodeEnd(void* /*context*/) { return CODEC_OK; }
  virtual uint16_t GetPixelFormats(uint32_t* formats, uint16_t capacity) = 0;
  virtual uint32_t GetFourCC() = 0;
};

// Ordered: an entry registered earlier wins over a later one with the same
// FourCC or name.
using CodecTable = std::vector<std::unique_ptr<CodecBackend>>;

// Registration of each family, called by KVX_CodecInit in this order. Each
// appends zero or more entries and returns how many it appended.
namespace xvid { int RegisterBackend(CodecTable& table); }
namespace vfw { int RegisterBackend(CodecTable& table); }
namespace jpeg { int RegisterBackend(CodecTable& table); }
namespace mowave { int RegisterBackend(CodecTable& table); }

// Tests only (the static library): a family registered ahead of all others
// by the next KVX_CodecInit, to count or force what real codecs cannot show.
// Pass an empty function to remove it.
void SetTestRegistration(std::function<int(CodecTable&)> registration);

}  // namespace kvx
