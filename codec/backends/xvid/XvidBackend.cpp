// The XviD codec family: MPEG-4 through the "XviD.dll" engine and its 0.9
// interface (engines/xvid/xvid09.h), under the FourCC "XVID" and the name
// "XviD". A context serves one direction, fixed by the acquire mode; its
// engine instance is made at the first frame and dropped by every SetParam,
// so that the next frame makes one for the new size and colour space.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "CodecBackend.h"
#include "engines/xvid/xvid09.h"
#include "platform/module/Module.h"

namespace kvx::xvid {
namespace {

constexpr uint32_t kFourCC = KVX_FOURCC('X', 'V', 'I', 'D');
constexpr char kName[] = "XviD";

// Flags bits reported by the families; never read.
constexpr uint32_t kReportedFlags = 0x1E;

// Encoder presets by quality / 15: motion estimation and general flags.
constexpr int kMotionPresets[7] = {
    0,
    PMV_EARLYSTOP16,
    PMV_EARLYSTOP16,
    PMV_EARLYSTOP16 | PMV_HALFPELREFINE16,
    PMV_EARLYSTOP16 | PMV_HALFPELREFINE16,
    PMV_EARLYSTOP16 | PMV_HALFPELREFINE16 | PMV_EARLYSTOP8 | PMV_HALFPELREFINE8,
    PMV_EARLYSTOP16 | PMV_HALFPELREFINE16 | PMV_EXTSEARCH16 | PMV_USESQUARES16 | PMV_EARLYSTOP8 |
        PMV_HALFPELREFINE8,
};
constexpr int kGeneralPresets[7] = {
    XVID_H263QUANT,
    XVID_MPEGQUANT,
    XVID_H263QUANT,
    XVID_H263QUANT | XVID_HALFPEL,
    XVID_H263QUANT | XVID_HALFPEL | XVID_INTER4V,
    XVID_H263QUANT | XVID_HALFPEL | XVID_INTER4V,
    XVID_H263QUANT | XVID_HALFPEL | XVID_INTER4V,
};
static_assert(kMotionPresets[5] == 0x0A0A0000 && kMotionPresets[6] == 0x0A8E0000);
static_assert(kGeneralPresets[4] == 0x8050);

// Qualities outside 0..104 (the acquisition default is -50) take the nearest
// preset.
int PresetIndex(int32_t quality) {
  const int index = quality / 15;
  return index < 0 ? 0 : index > 6 ? 6 : index;
}

struct XvidContext {
  uint8_t isDecoder;
  void* instance;
  int32_t quality;
  int32_t width;
  int32_t height;
  int32_t colorspace;
};

struct FormatRow {
  uint32_t pixelFormat;
  int32_t colorspace;
};
constexpr FormatRow kFormats[] = {
    {KVX_FMT_RGB3, XVID_CSP_RGB24}, {KVX_FMT_YV12, XVID_CSP_YV12}, {KVX_FMT_YUY2, XVID_CSP_YUY2},
    {KVX_FMT_I420, XVID_CSP_I420},  {KVX_FMT_RGB2, XVID_CSP_RGB555},
};

// Every format not listed is taken as RGB24.
int32_t ColorspaceOf(uint32_t pixelFormat) {
  for (const auto& row : kFormats) {
    if (row.pixelFormat == pixelFormat) return row.colorspace;
  }
  return XVID_CSP_RGB24;
}

uint32_t PixelFormatOf(int32_t colorspace) {
  for (const auto& row : kFormats) {
    if (row.colorspace == colorspace) return row.pixelFormat;
  }
  return 0;
}

int BitsOf(int32_t colorspace) {
  switch (colorspace) {
    case XVID_CSP_RGB24: return 24;
    case XVID_CSP_YV12:
    case XVID_CSP_I420: return 12;
    case XVID_CSP_YUY2:
    case XVID_CSP_UYVY:
    case XVID_CSP_RGB555:
    case XVID_CSP_RGB565:
    case XVID_CSP_YVYU: return 16;
    case XVID_CSP_RGB32: return 32;
    default: return 0;
  }
}

// height x (bytes per pixel x width, rounded up to 4); the 12-bit formats
// count 2 bytes per pixel. A size that does not fit the 32-bit field, or
// sides that are not positive, give 0: SetParam refuses such a size, and
// the frame operations refuse it before the engine sees it.
uint32_t PictureSize(const XvidContext& ctx) {
  // Width and height are the caller's: any 32-bit values. Rows past 32 bits
  // are refused before they are multiplied, so no product can overflow.
  if (ctx.width <= 0 || ctx.height <= 0) return 0;
  const uint64_t bytesPerPixel = static_cast<uint64_t>(BitsOf(ctx.colorspace) + 7) / 8;
  const uint64_t row = (bytesPerPixel * static_cast<uint64_t>(ctx.width) + 3) / 4 * 4;
  if (row > UINT32_MAX) return 0;
  const uint64_t size = row * static_cast<uint64_t>(ctx.height);
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

int MapResult(int r) {
  switch (r) {
    case XVID_ERR_OK: return CODEC_OK;
    case XVID_ERR_MEMORY: return CODEC_E_NOMEMORY;
    case XVID_ERR_FORMAT: return CODEC_E_FORMAT;
    default: return CODEC_E_FAIL;
  }
}

class XvidBackend final : public CodecBackend {
 public:
  XvidBackend(platform::ModuleHandle module, XVID_ENCORE_FN encore, XVID_DECORE_FN decore)
      : module_(module), encore_(encore), decore_(decore) {}
  ~XvidBackend() override { platform::FreeModule(module_); }

  const char* GetName() override { return kName; }
  uint32_t GetFourCC() override { return kFourCC; }

  int CreateContext(void** context, uint32_t mode) override {
    auto* ctx = new (std::nothrow) XvidContext{};
    if (ctx == nullptr) return CODEC_E_NOMEMORY;
    ctx->isDecoder = mode == CODEC_MODE_DECODE ? 1 : 0;
    ctx->quality = 75;
    ctx->width = 320;
    ctx->height = 240;
    ctx->colorspace = XVID_CSP_RGB24;
    *context = ctx;
    return CODEC_OK;
  }

  int DestroyContext(void* context) override {
    auto* ctx = static_cast<XvidContext*>(context);
    if (ctx == nullptr) return CODEC_E_HANDLE;
    const int r = DropInstance(*ctx);
    delete ctx;
    return r;
  }

  int GetParam(CodecParams* params, void* context) override {
    const auto& ctx = *static_cast<XvidContext*>(context);
    params->name = kName;
    params->pixelFormat = PixelFormatOf(ctx.colorspace);
    params->width = ctx.width;
    params->height = ctx.height;
    params->bitsPerPixel = KVX_BitsPerPixel(params->pixelFormat);
    params->compressedSize = params->imageSize = PictureSize(ctx);
    params->flags = (params->flags & ~kReportedFlags) | 1u;
    params->quality = static_cast<uint32_t>(ctx.quality);
    return CODEC_OK;
  }

  int SetParam(CodecParams* params, void* context) override {
    auto& ctx = *static_cast<XvidContext*>(context);
    DropInstance(ctx);  // no instance yet is fine
    ctx.colorspace = ColorspaceOf(params->pixelFormat);
    ctx.width = params->width;
    ctx.height = params->height;
    params->bitsPerPixel = KVX_BitsPerPixel(params->pixelFormat);
    params->compressedSize = params->imageSize = PictureSize(ctx);
    if (params->flags & 1u) ctx.quality = static_cast<int32_t>(params->quality);
    return params->imageSize != 0 ? CODEC_OK : CODEC_E_FORMAT;
  }

  int EncodeFrame(void* context, const void* picture, void* data, uint32_t* size,
                  uint32_t* flags) override {
    auto& ctx = *static_cast<XvidContext*>(context);
    if (ctx.isDecoder) return CODEC_E_HANDLE;
    if (PictureSize(ctx) == 0) {
      *size = 0;
      *flags = 0;
      return CODEC_E_FORMAT;
    }
    if (ctx.instance == nullptr) {
      XVID_ENC_PARAM param{};
      param.width = ctx.width;
      param.height = ctx.height;
      param.fincr = 1;
      param.fbase = 25;
      param.rc_bitrate = 900000;
      param.rc_reaction_delay_factor = 16;
      param.rc_averaging_period = 100;
      param.rc_buffer = 10;
      param.max_quantizer = 31;
      param.min_quantizer = 1;
      param.max_key_interval = 10;
      encore_(nullptr, XVID_ENC_CREATE, &param, nullptr);  // a failure shows at the frame
      ctx.instance = param.handle;
    }
    const int preset = PresetIndex(ctx.quality);
    XVID_ENC_FRAME frame{};
    frame.general = kGeneralPresets[preset];
    frame.motion = kMotionPresets[preset];
    frame.bitstream = data;
    // The caller was told to provide compressedSize bytes; the engine writes
    // no frame that would not fit them.
    frame.length = static_cast<int>(std::min<uint32_t>(PictureSize(ctx), INT32_MAX));
    frame.image = const_cast<void*>(picture);
    frame.colorspace = ctx.colorspace;
    frame.quant = 0;
    frame.intra = (*flags & 1u) ? 1 : -1;
    *size = 0;
    *flags = 0;
    const int r = encore_(ctx.instance, XVID_ENC_ENCODE, &frame, nullptr);
    if (r == XVID_ERR_OK) {
      *flags = frame.intra == 1 ? 1u : 0u;
      *size = static_cast<uint32_t>(frame.length);
    }
    return MapResult(r);
  }

  int DecodeFrame(void* context, void* picture, const void* data, uint32_t* size,
                  uint32_t* /*flags*/) override {
    auto& ctx = *static_cast<XvidContext*>(context);
    if (!ctx.isDecoder) return CODEC_E_HANDLE;
    if (PictureSize(ctx) == 0) {
      *size = 0;
      return CODEC_E_FORMAT;
    }
    if (ctx.instance == nullptr) {
      XVID_DEC_PARAM param{};
      param.width = ctx.width;
      param.height = ctx.height;
      decore_(nullptr, XVID_DEC_CREATE, &param, nullptr);  // a failure shows at the frame
      ctx.instance = param.handle;
    }
    XVID_DEC_FRAME frame{};
    frame.general = 0;
    frame.bitstream = const_cast<void*>(data);
    frame.length = static_cast<int>(std::min<uint32_t>(*size, INT32_MAX));
    frame.image = picture;
    frame.stride = ctx.width;
    frame.colorspace = ctx.colorspace;
    const int r = decore_(ctx.instance, XVID_DEC_DECODE, &frame, nullptr);
    if (r == XVID_ERR_OK) *size = static_cast<uint32_t>(frame.length);
    return MapResult(r);
  }

  uint16_t GetPixelFormats(uint32_t* formats, uint16_t capacity) override {
    static constexpr uint32_t kList[] = {KVX_FMT_RGB2, KVX_FMT_RGB3, KVX_FMT_YUY2, KVX_FMT_YV12,
                                         KVX_FMT_I420};
    if (formats == nullptr) return 0;
    const uint16_t n = capacity < 5 ? capacity : 5;
    std::memcpy(formats, kList, n * sizeof(uint32_t));
    return n;
  }

 private:
  // Destroys the context's engine instance: 6 when there is none, else the
  // engine's result.
  int DropInstance(XvidContext& ctx) {
    if (ctx.instance == nullptr) return CODEC_E_HANDLE;
    const int r = ctx.isDecoder ? decore_(ctx.instance, XVID_DEC_DESTROY, nullptr, nullptr)
                                : encore_(ctx.instance, XVID_ENC_DESTROY, nullptr, nullptr);
    ctx.instance = nullptr;
    return MapResult(r);
  }

  platform::ModuleHandle module_;
  XVID_ENCORE_FN encore_;
  XVID_DECORE_FN decore_;
};

}  // namespace

int RegisterBackend(CodecTable& table) {
  platform::ModuleHandle module = platform::LoadModule("XviD.dll");
  if (module == nullptr) return 0;
  auto init = platform::ResolveEntryAs<XVID_INIT_FN>(module, "xvid_init");
  auto decore = platform::ResolveEntryAs<XVID_DECORE_FN>(module, "xvid_decore");
  auto encore = platform::ResolveEntryAs<XVID_ENCORE_FN>(module, "xvid_encore");
  // A library under that name without the three entry points is not this
  // engine: leave it out rather than call through a null pointer later.
  if (init == nullptr || decore == nullptr || encore == nullptr) {
    platform::FreeModule(module);
    return 0;
  }
  XVID_INIT_PARAM param{};
  param.cpu_flags = 0;
  param.api_version = XVID_API_VERSION;
  param.core_build = 0;
  init(nullptr, XVID_INIT_INIT, &param, nullptr);  // result ignored

  std::unique_ptr<XvidBackend> backend(new (std::nothrow) XvidBackend(module, encore, decore));
  if (!backend) {
    platform::FreeModule(module);
    return 0;
  }
  try {
    table.push_back(std::move(backend));
  } catch (const std::bad_alloc&) {
    return 0;  // the backend's destructor unloads the engine
  }
  return 1;
}

}  // namespace kvx::xvid
