// The codec parameter record as a caller fills it: zeroed, `size` set, and
// the fields a test sets. One place, so that a change of the record reaches
// every test.
#pragma once

#include <cstdint>

#include "KvxCodec.h"

namespace testsupport {

// flags bit 0 asks SetParam to apply `quality`.
inline CodecParams MakeParams(std::uint32_t pixelFormat = 0, std::int32_t width = 0,
                              std::int32_t height = 0, std::uint32_t flags = 0,
                              std::uint32_t quality = 0) {
  CodecParams p{};
  p.size = sizeof(CodecParams);
  p.pixelFormat = pixelFormat;
  p.width = width;
  p.height = height;
  p.flags = flags;
  p.quality = quality;
  return p;
}

// The record of a handle as KVX_GetParam reports it; `*status` gets the result.
inline CodecParams GetParams(KVX_HANDLE handle, std::int32_t* status = nullptr) {
  CodecParams p = MakeParams();
  const std::int32_t rc = KVX_GetParam(handle, &p);
  if (status != nullptr) *status = rc;
  return p;
}

// Acquires the codec with this FourCC in `mode` and hands it `params`
// (updated to what SetParam reports). Null when it cannot be acquired or
// refuses the record (the handle is released then).
inline KVX_HANDLE AcquireWithParams(std::uint32_t fourcc, std::uint32_t mode, CodecParams& params) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(fourcc, mode);
  if (h == nullptr) return nullptr;
  if (KVX_SetParam(h, &params) != CODEC_OK) {
    KVX_ReleaseCodec(h);
    return nullptr;
  }
  return h;
}

}  // namespace testsupport
