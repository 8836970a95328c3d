// The JPEG codec family ("MJPG"): single JPEG pictures through the ijl15
// engine, loaded by name at KVX_CodecInit. A handle's context is one engine
// properties record; each frame runs the engine on a copy of it, so nothing
// the engine changes during a frame reaches the next one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CodecBackend.h"
#include "engines/ijl15/ijl15.h"
#include "platform/module/Module.h"

namespace kvx::jpeg {
namespace {

constexpr uint32_t kFourCC = KVX_FOURCC('M', 'J', 'P', 'G');
constexpr uint32_t kPixelFormats[] = {KVX_FMT_RGB3, KVX_FMT_YUY2};
constexpr uint32_t kReportedFlags = 0x1Eu;  // bits 1-4

// Rebuilt by every GetName; names handed out earlier show the latest text.
char g_name[128];

// Bits per pixel of the picture a record describes.
uint32_t BitsOf(int32_t color) {
  switch (color) {
    case IJL_COLOR_RGB:
    case IJL_COLOR_BGR: return 24;
    case IJL_COLOR_YCBCR:
    case IJL_COLOR_YCBCRA: return 16;
    case IJL_COLOR_GREY: return 8;
    case IJL_COLOR_RGBA: return 32;
    default: return 0;
  }
}

// Row bytes (rounded up to 4) and picture bytes, in 64 bits: the record's
// sides are the caller's, and their product may not fit the 32-bit size
// field. A row is below 2^35 and a picture has at most 2^31 lines, so
// neither product can wrap.
uint64_t RowBytes(const JPEG_CORE_PROPERTIES& p) {
  const uint64_t bytesPerPixel = (BitsOf(p.DIBColor) + 7) / 8;
  return (bytesPerPixel * static_cast<uint32_t>(p.DIBWidth) + 3u) & ~uint64_t{3};
}
uint64_t Lines(const JPEG_CORE_PROPERTIES& p) {
  return p.DIBHeight < 0 ? -int64_t{p.DIBHeight} : int64_t{p.DIBHeight};
}

// The bytes of the picture the record describes, or 0 when it describes
// none that a 32-bit size can tell: a side not positive (the height's sign
// only tells the line order), a colour without a size, or more than 4 GiB.
// A record of size 0 is refused by the frame operations before any engine
// call, since SetParam keeps the sides it refused.
uint32_t PictureBytes(const JPEG_CORE_PROPERTIES& p) {
  if (p.DIBWidth <= 0 || p.DIBHeight == 0 || BitsOf(p.DIBColor) == 0) return 0;
  const uint64_t bytes = RowBytes(p) * Lines(p);
  return bytes > UINT32_MAX ? 0u : static_cast<uint32_t>(bytes);
}

// The engine's rows are DIBWidth pixels plus DIBPadBytes. SetParam keeps the
// pad of a 24-bit row whatever the format; for the engine the rows of a
// frame must be exactly the rows whose size the record reports.
void MatchRowsToReportedSize(JPEG_CORE_PROPERTIES& work) {
  const uint64_t bytesPerPixel = (BitsOf(work.DIBColor) + 7) / 8;
  work.DIBPadBytes =
      static_cast<int32_t>(RowBytes(work) - bytesPerPixel * static_cast<uint32_t>(work.DIBWidth));
}

class JpegBackend final : public CodecBackend {
 public:
  JpegBackend(platform::ModuleHandle module, IJL_INIT_FN init, IJL_FREE_FN free, IJL_READ_FN read,
              IJL_WRITE_FN write, IJL_VERSION_FN version, IJL_ERRORSTR_FN errorStr)
      : module_(module),
        init_(init),
        free_(free),
        read_(read),
        write_(write),
        version_(version),
        errorStr_(errorStr) {}

  ~JpegBackend() override { platform::FreeModule(module_); }

  const char* GetName() override {
    const IJLibVersion* v = version_();
    const char* version = v != nullptr && v->Version != nullptr ? v->Version : "";
    std::snprintf(g_name, sizeof g_name, "Intel JPEG %s", version);
    return g_name;
  }

  int CreateContext(void** context, uint32_t /*mode: records serve both directions*/) override {
    auto* p = static_cast<JPEG_CORE_PROPERTIES*>(std::calloc(1, sizeof(JPEG_CORE_PROPERTIES)));
    if (p == nullptr) return CODEC_E_NOMEMORY;
    if (init_(p) != IJL_OK) {
      std::free(p);
      return CODEC_E_FAIL;
    }
    *context = p;
    return CODEC_OK;
  }

  int DestroyContext(void* context) override {
    auto* p = static_cast<JPEG_CORE_PROPERTIES*>(context);
    if (p == nullptr) return CODEC_OK;
    if (free_(p) != IJL_OK) return CODEC_E_HANDLE;  // the record stays allocated
    std::free(p);
    return CODEC_OK;
  }

  int GetParam(CodecParams* params, void* context) override {
    const auto& p = *static_cast<const JPEG_CORE_PROPERTIES*>(context);
    params->name = GetName();
    if (p.DIBColor == IJL_COLOR_RGB || p.DIBColor == IJL_COLOR_BGR) {
      params->pixelFormat = KVX_FMT_RGB3;
    } else if (p.DIBColor == IJL_COLOR_YCBCR) {
      params->pixelFormat = KVX_FMT_YUY2;
    } else {
      params->pixelFormat = 0;
    }
    params->width = p.DIBWidth;
    params->height = p.DIBHeight;  // negative: top line first
    params->bitsPerPixel = KVX_BitsPerPixel(params->pixelFormat);
    params->compressedSize = params->imageSize = PictureBytes(p);
    params->flags = (params->flags & ~kReportedFlags) | 1u;
    params->quality = 2u * p.jquality - 60u;  // wraps like the mapping in SetParam
    return CODEC_OK;
  }

  int SetParam(CodecParams* params, void* context) override {
    auto& p = *static_cast<JPEG_CORE_PROPERTIES*>(context);
    switch (params->pixelFormat) {
      case KVX_FMT_YUY2: p.DIBColor = IJL_COLOR_YCBCR; p.DIBSubsampling = IJL_SUB_422; break;
      case KVX_FMT_RGB3: p.DIBColor = IJL_COLOR_BGR; p.DIBSubsampling = IJL_SUB_NONE; break;
      case KVX_FMT_YVU9: p.DIBColor = IJL_COLOR_YCBCR; p.DIBSubsampling = IJL_SUB_411; break;
      default: break;  // keeps the colour settings it had
    }
    p.DIBChannels = 3;
    p.JPGChannels = 3;
    p.JPGColor = IJL_COLOR_YCBCR;
    p.JPGSubsampling = IJL_SUB_422;

    const uint32_t width = static_cast<uint32_t>(params->width);
    p.DIBWidth = params->width;
    p.DIBHeight = static_cast<int32_t>(0u - static_cast<uint32_t>(params->height));
    p.DIBPadBytes = static_cast<int32_t>(((3u * width + 3u) & ~3u) - 3u * width);
    p.JPGWidth = params->width;
    p.JPGHeight = params->height;

    params->bitsPerPixel = KVX_BitsPerPixel(params->pixelFormat);
    params->compressedSize = params->imageSize = PictureBytes(p);
    if (params->flags & 1u) p.jquality = params->quality / 2u + 30u;  // wraps at 32 bits
    return params->imageSize != 0 ? CODEC_OK : CODEC_E_FORMAT;
  }

  int EncodeFrame(void* context, const void* picture, void* data, uint32_t* size,
                  uint32_t* flags) override {
    if (size == nullptr || flags == nullptr) return CODEC_E_FAIL;
    if (PictureBytes(*static_cast<const JPEG_CORE_PROPERTIES*>(context)) == 0) {
      *size = 0;
      *flags = 0;
      return CODEC_E_FORMAT;
    }
    JPEG_CORE_PROPERTIES work = *static_cast<const JPEG_CORE_PROPERTIES*>(context);
    work.DIBBytes = static_cast<uint8_t*>(const_cast<void*>(picture));  // only read
    work.JPGBytes = static_cast<uint8_t*>(data);
    work.JPGSizeBytes = *size;
    MatchRowsToReportedSize(work);
    *size = 0;
    if (write_(&work, IJL_JBUFF_WRITEWHOLEIMAGE) != IJL_OK) {
      *flags = 0;
      return CODEC_E_FAIL;
    }
    *flags = 1;  // every JPEG picture is a key frame
    *size = work.JPGSizeBytes;
    return CODEC_OK;
  }

  int DecodeFrame(void* context, void* picture, const void* data, uint32_t* size,
                  uint32_t* /*flags: neither read nor written*/) override {
    if (size == nullptr) return CODEC_E_FAIL;
    if (PictureBytes(*static_cast<const JPEG_CORE_PROPERTIES*>(context)) == 0) {
      *size = 0;
      return CODEC_E_FORMAT;
    }
    JPEG_CORE_PROPERTIES work = *static_cast<const JPEG_CORE_PROPERTIES*>(context);
    work.DIBBytes = static_cast<uint8_t*>(picture);
    work.JPGBytes = static_cast<uint8_t*>(const_cast<void*>(data));  // only read
    work.JPGSizeBytes = *size;
    if (work.DIBSubsampling == IJL_SUB_422) work.DIBChannels = 2;  // packed YUY2
    MatchRowsToReportedSize(work);
    *size = 0;
    if (read_(&work, IJL_JBUFF_READWHOLEIMAGE) != IJL_OK) return CODEC_E_FAIL;
    // The decoded picture's byte count: the height is negative for a
    // top-down picture, and a byte count is not.
    *size = static_cast<uint32_t>(work.jprops.DIBLineBytes * Lines(work));
    return CODEC_OK;
  }

  uint16_t GetPixelFormats(uint32_t* formats, uint16_t capacity) override {
    uint16_t n = capacity < 2 ? capacity : 2;
    if (formats == nullptr) return 0;
    for (uint16_t i = 0; i < n; ++i) formats[i] = kPixelFormats[i];
    return n;
  }

  uint32_t GetFourCC() override { return kFourCC; }

 private:
  platform::ModuleHandle module_;
  IJL_INIT_FN init_;
  IJL_FREE_FN free_;
  IJL_READ_FN read_;
  IJL_WRITE_FN write_;
  IJL_VERSION_FN version_;
  IJL_ERRORSTR_FN errorStr_;  // resolved with the others; no operation needs its text
};

}  // namespace

int RegisterBackend(CodecTable& table) {
  platform::ModuleHandle module = platform::LoadModule("ijl15.dll");
  if (module == nullptr) return 0;
  using platform::ResolveEntryAs;
  auto init = ResolveEntryAs<IJL_INIT_FN>(module, "ijlInit");
  auto free = ResolveEntryAs<IJL_FREE_FN>(module, "ijlFree");
  auto read = ResolveEntryAs<IJL_READ_FN>(module, "ijlRead");
  auto write = ResolveEntryAs<IJL_WRITE_FN>(module, "ijlWrite");
  auto version = ResolveEntryAs<IJL_VERSION_FN>(module, "ijlGetLibVersion");
  auto errorStr = ResolveEntryAs<IJL_ERRORSTR_FN>(module, "ijlErrorStr");
  // An engine without all six entry points is not one we can drive.
  if (!init || !free || !read || !write || !version || !errorStr) {
    platform::FreeModule(module);
    return 0;
  }
  auto* backend =
      new (std::nothrow) JpegBackend(module, init, free, read, write, version, errorStr);
  if (backend == nullptr) {
    platform::FreeModule(module);
    return 0;
  }
  try {
    table.emplace_back(backend);
  } catch (const std::bad_alloc&) {
    delete backend;  // unloads the engine
    return 0;
  }
  return 1;
}

}  // namespace kvx::jpeg
