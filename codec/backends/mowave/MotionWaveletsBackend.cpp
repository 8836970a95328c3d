// The MotionWavelets codec family: the wavelet engine "MoWave.dll", loaded at
// run time. Every context keeps a compressor and a decompressor side by side,
// whatever the acquire mode, and the parameter record's quality becomes a
// target bit rate per pixel.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "CodecBackend.h"
#include "platform/module/Module.h"

// The engine's instances are opaque; its call interface names their types,
// and the calls below go through pointers of exactly the engine's function
// types (a call through a pointer of another function type is undefined).
struct MW_Compressor;
struct MW_Decompressor;

namespace kvx::mowave {

namespace {

constexpr char kName[] = "MotionWavelets v3.0.5";
constexpr uint32_t kFourCC = KVX_FOURCC('M', 'W', '3', '0');
constexpr uint32_t kReportedFlags = 0x1E;  // bits 1-4; bit 0 (quality given) clear
constexpr uint32_t kFormats[] = {KVX_FMT_RGB3, KVX_FMT_I420, KVX_FMT_YUY2, KVX_FMT_RGB2};

// The engine's calls. Every one returns 0 on success.
using InitializeCompressorFn = int (*)(int height, int width, int reserved, int colourCode,
                                       float targetBitsPerPixel, MW_Compressor** compressor,
                                       uint32_t* streamInfo, uint32_t* compressorInfo);
using CompressFrameFn = int (*)(MW_Compressor* compressor, const void* picture, int reserved1,
                                int reserved2, void* data, uint32_t capacity,
                                uint32_t* compressedBytes);
using GetMinBufferSizeFn = int (*)(MW_Compressor* compressor, uint32_t* size);
using ReleaseCompressorFn = int (*)(MW_Compressor* compressor);
using InitializeDecompressorFn = int (*)(int reserved, int colourCode,
                                         MW_Decompressor** decompressor, uint32_t streamInfo);
using DecompressFrameFn = int (*)(MW_Decompressor* decompressor, const void* data,
                                  uint32_t* dataBytes, void* picture, int reserved1,
                                  int reserved2);
using ReleaseDecompressorFn = int (*)(MW_Decompressor* decompressor);

struct Engine {
  InitializeCompressorFn initializeCompressor = nullptr;
  CompressFrameFn compressFrame = nullptr;
  GetMinBufferSizeFn getMinBufferSize = nullptr;
  ReleaseCompressorFn releaseCompressor = nullptr;
  InitializeDecompressorFn initializeDecompressor = nullptr;
  DecompressFrameFn decompressFrame = nullptr;
  ReleaseDecompressorFn releaseDecompressor = nullptr;
  // Resolved with the others; no operation calls them.
  void* updateTargetBitsPerPixel = nullptr;
  void* support = nullptr;
  void* getFrameHeaderSize = nullptr;
  void* getOutputBufferSize = nullptr;
  void* updateFlags = nullptr;
};

struct MotionWaveletsContext {
  MW_Compressor* compressor;
  MW_Decompressor* decompressor;
  uint32_t streamInfo;      // from the compressor's creation, for the decompressor's
  uint32_t compressorInfo;  // the compressor's second value; not used further
  CodecParams storedParams;
  uint32_t imageSize;
};

// The engine's colour code for a pixel format.
int ColourCode(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case KVX_FMT_RGB3: return 2;
    case KVX_FMT_RGB2: return 3;
    case KVX_FMT_YVU9: return 6;
    default: return 5;  // YUY2 and every other format
  }
}

// Rows of whole bytes per pixel, padded to 4 bytes, times the lines; in 64
// bits, as the sides are the caller's. 0 for a format without a bit count
// (the engine would write a 16-bit picture for it), for sides that are not
// positive, and for a picture past the 32-bit size field.
uint32_t PictureBytes(uint16_t bits, int32_t width, int32_t height) {
  if (bits == 0 || width <= 0 || height <= 0) return 0;
  const uint64_t row = ((bits + 7u) / 8u * uint64_t{static_cast<uint32_t>(width)} + 3u) & ~uint64_t{3};
  const uint64_t bytes = row * static_cast<uint32_t>(height);
  return bytes > UINT32_MAX ? 0u : static_cast<uint32_t>(bytes);
}

class MotionWaveletsBackend : public CodecBackend {
 public:
  MotionWaveletsBackend(platform::ModuleHandle module, const Engine& engine)
      : module_(module), engine_(engine) {}
  ~MotionWaveletsBackend() override { platform::FreeModule(module_); }

  const char* GetName() override { return kName; }

  int CreateContext(void** context, uint32_t /*mode*/) override {
    auto* ctx = new (std::nothrow) MotionWaveletsContext;
    if (ctx == nullptr) return CODEC_E_NOMEMORY;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->storedParams.size = sizeof(CodecParams);
    ctx->storedParams.name = kName;
    ctx->storedParams.flags = kReportedFlags;
    *context = ctx;
    return CODEC_OK;
  }

  int DestroyContext(void* context) override {
    auto* ctx = static_cast<MotionWaveletsContext*>(context);
    if (ctx == nullptr) return CODEC_OK;
    ReleaseInstances(ctx);
    delete ctx;
    return CODEC_OK;
  }

  int GetParam(CodecParams* params, void* context) override {
    const auto* ctx = static_cast<MotionWaveletsContext*>(context);
    std::memcpy(params, &ctx->storedParams, sizeof(CodecParams));
    return CODEC_OK;
  }

  int SetParam(CodecParams* params, void* context) override {
    auto* ctx = static_cast<MotionWaveletsContext*>(context);
    ReleaseInstances(ctx);

    CodecParams& stored = ctx->storedParams;
    stored.pixelFormat = params->pixelFormat;
    stored.width = params->width;
    stored.height = params->height;
    const uint16_t bits = KVX_BitsPerPixel(params->pixelFormat);
    stored.bitsPerPixel = bits;
    ctx->imageSize = PictureBytes(bits, params->width, params->height);
    if (params->flags & 1) stored.quality = params->quality;
    if (ctx->imageSize == 0) {
      // A format whose size is not known (the engine would still write a
      // whole picture of its own), or sides that give no 32-bit size: no
      // engine instance, and every frame is refused until the next SetParam.
      stored.compressedSize = stored.imageSize = 0;
      std::memcpy(params, &stored, sizeof(CodecParams));
      return CODEC_E_FORMAT;
    }

    // The quality is a rate in thousandths of the uncompressed bit depth.
    const float target = static_cast<float>(bits * static_cast<double>(stored.quality) * 0.001);
    const int colourCode = ColourCode(params->pixelFormat);
    if (engine_.initializeCompressor(params->height, params->width, 0, colourCode, target,
                                     &ctx->compressor, &ctx->streamInfo,
                                     &ctx->compressorInfo) != 0) {
      return CODEC_E_FAIL;
    }
    if (engine_.initializeDecompressor(0, colourCode, &ctx->decompressor, ctx->streamInfo) != 0) {
      return CODEC_E_FAIL;
    }
    uint32_t minimum = 0;
    stored.compressedSize = engine_.getMinBufferSize(ctx->compressor, &minimum) == 0
                                ? minimum
                                : static_cast<uint32_t>(std::min<uint64_t>(
                                      uint64_t{4} * ctx->imageSize, UINT32_MAX));
    stored.imageSize = ctx->imageSize;
    std::memcpy(params, &stored, sizeof(CodecParams));
    return CODEC_OK;
  }

  int EncodeFrame(void* context, const void* picture, void* data, uint32_t* size,
                  uint32_t* flags) override {
    auto* ctx = static_cast<MotionWaveletsContext*>(context);
    if (size == nullptr || flags == nullptr) return CODEC_E_FAIL;
    if (ctx->imageSize == 0) {
      *size = 0;
      *flags = 0;
      return CODEC_E_FORMAT;
    }
    // The size word brings the buffer's capacity and takes the compressed
    // byte count back.
    if (engine_.compressFrame(ctx->compressor, picture, 0, 0, data, *size, size) != 0) {
      *flags = 0;
      return CODEC_E_FAIL;
    }
    *flags = 1;  // every frame stands alone: a key frame
    return CODEC_OK;
  }

  int DecodeFrame(void* context, void* picture, const void* data, uint32_t* size,
                  uint32_t* /*flags*/) override {
    auto* ctx = static_cast<MotionWaveletsContext*>(context);
    if (size == nullptr) return CODEC_E_FAIL;
    if (ctx->imageSize == 0) {
      *size = 0;
      return CODEC_E_FORMAT;
    }
    // The engine learns how many bytes the frame may use: it must not read
    // past what the caller has.
    uint32_t available = *size;
    if (engine_.decompressFrame(ctx->decompressor, data, &available, picture, 0, 0) != 0) {
      *size = 0;
      return CODEC_E_FAIL;
    }
    *size = ctx->imageSize;
    return CODEC_OK;
  }

  uint16_t GetPixelFormats(uint32_t* formats, uint16_t capacity) override {
    if (formats == nullptr) return 0;
    const uint16_t n = capacity < 4 ? capacity : 4;
    for (uint16_t i = 0; i < n; ++i) formats[i] = kFormats[i];
    return n;
  }

  uint32_t GetFourCC() override { return kFourCC; }

 private:
  void ReleaseInstances(MotionWaveletsContext* ctx) {
    if (ctx->compressor != nullptr) {
      engine_.releaseCompressor(ctx->compressor);
      ctx->compressor = nullptr;
    }
    if (ctx->decompressor != nullptr) {
      engine_.releaseDecompressor(ctx->decompressor);
      ctx->decompressor = nullptr;
    }
  }

  platform::ModuleHandle module_;
  Engine engine_;
};

template <typename Fn>
bool Resolve(platform::ModuleHandle module, const char* name, Fn* fn) {
  *fn = platform::ResolveEntryAs<Fn>(module, name);
  return *fn != nullptr;
}

}  // namespace

int RegisterBackend(CodecTable& table) {
  platform::ModuleHandle module = platform::LoadModule("MoWave.dll");
  if (module == nullptr) return 0;
  Engine e;
  // An engine without one of the calls the operations make is not usable.
  const bool complete =
      Resolve(module, "MW_Initialize_Compressor", &e.initializeCompressor) &&
      Resolve(module, "MW_Compress_Frame", &e.compressFrame) &&
      Resolve(module, "MW_Compress_Get_Min_Buffer_Size", &e.getMinBufferSize) &&
      Resolve(module, "MW_Release_Compressor", &e.releaseCompressor) &&
      Resolve(module, "MW_Initialize_Decompressor", &e.initializeDecompressor) &&
      Resolve(module, "MW_Decompress_Frame", &e.decompressFrame) &&
      Resolve(module, "MW_Release_Decompressor", &e.releaseDecompressor);
  if (!complete) {
    platform::FreeModule(module);
    return 0;
  }
  e.updateTargetBitsPerPixel = platform::ResolveEntry(module, "MW_Compress_Update_TargetBitsPerPixel");
  e.support = platform::ResolveEntry(module, "MW_Compress_Support");
  e.getFrameHeaderSize = platform::ResolveEntry(module, "MW_Decompress_Get_Frame_Header_Size");
  e.getOutputBufferSize = platform::ResolveEntry(module, "MW_Decompress_Get_Output_Buffer_Size");
  e.updateFlags = platform::ResolveEntry(module, "MW_Decompress_Update_Flags");
  std::unique_ptr<CodecBackend> backend(new (std::nothrow) MotionWaveletsBackend(module, e));
  if (backend == nullptr) {
    platform::FreeModule(module);
    return 0;
  }
  try {
    table.push_back(std::move(backend));
  } catch (const std::bad_alloc&) {
    return 0;  // the backend, still ours, unloads the engine
  }
  return 1;
}

}  // namespace kvx::mowave
