// The Video for Windows codec family: one entry per installed video codec of
// the compression manager, driven through the IC... functions.
#include <cuchar>
#include <cwchar>
#include <cstring>
#include <new>
#include <string>

#include "CodecBackend.h"
#include "platform/vfw/Vfw.h"

namespace kvx::vfw {
namespace {

using ::vfw::HIC;
using ::vfw::ICINFO;
using win::BITMAPINFOHEADER;
using win::DWORD;

constexpr DWORD kQuality = 7500;  // every frame; the stored quality is only reported
constexpr std::size_t kMaxName = 255;
constexpr uint32_t kPixelFormats[] = {KVX_FMT_RGB2, KVX_FMT_RGB3, KVX_FMT_YVU9,
                                      KVX_FMT_I420, KVX_FMT_YUY2, KVX_FMT_YV12};

struct VfwContext {
  uint8_t isEncoder;
  BITMAPINFOHEADER rawFormat;
  BITMAPINFOHEADER codedFormat;
  CodecParams storedParams;
  HIC hic;
  int32_t frameNumber;
};

// The bytes of a picture or of compressed data. The size of the packed
// formats counts whole DIB rows, which are padded to 4 bytes, and the lines
// whichever way they run: a buffer of this size holds what a codec writes.
// In 64 bits, since the sides are the caller's; 0 when they are not a
// picture (a width not positive, no lines, no bit count) or it is past the
// 32-bit size field.
uint32_t PictureBytes(int32_t width, int32_t height, uint16_t bitCount, uint32_t fourcc) {
  if (width <= 0 || height == 0 || bitCount == 0) return 0;
  const uint64_t w = static_cast<uint32_t>(width);
  const uint64_t lines = height < 0 ? -int64_t{height} : int64_t{height};
  uint64_t bytes;
  if (fourcc == KVX_FMT_RGB2 || fourcc == KVX_FMT_RGB3 || fourcc == KVX_FMT_YUY2) {
    bytes = (w * bitCount + 31u) / 32u * 4u * lines;
  } else {
    bytes = w * lines * bitCount / 8u;
  }
  return bytes > UINT32_MAX ? 0u : static_cast<uint32_t>(bytes);
}

// The format of a picture or of compressed data.
BITMAPINFOHEADER Header(int32_t width, int32_t height, uint16_t bitCount, uint32_t fourcc) {
  BITMAPINFOHEADER h;
  std::memset(&h, 0, sizeof h);
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bitCount;
  bool rgb = fourcc == KVX_FMT_RGB2 || fourcc == KVX_FMT_RGB3;
  h.biCompression = rgb ? win::BI_RGB : fourcc;
  h.biSizeImage = PictureBytes(width, height, bitCount, fourcc);
  h.biXPelsPerMeter = 10000;
  h.biYPelsPerMeter = 10000;
  return h;
}

// A codec description in the runtime's current multibyte code page; a
// character it cannot show becomes '?'.
std::string Multibyte(const char16_t* wide, std::size_t capacity) {
  std::string out;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (std::size_t i = 0; i < capacity && wide[i] != 0; ++i) {
    std::size_t n = std::c16rtomb(buffer, wide[i], &state);
    if (n == static_cast<std::size_t>(-1)) {
      state = std::mbstate_t{};
      buffer[0] = '?';
      n = 1;
    }
    if (out.size() + n > kMaxName) break;
    out.append(buffer, n);
  }
  return out;
}

class VfwBackend final : public CodecBackend {
 public:
  VfwBackend(std::string name, const ICINFO& info) : name_(std::move(name)), info_(info) {}

  const char* GetName() override { return name_.c_str(); }

  int CreateContext(void** context, uint32_t mode) override {
    auto* c = new (std::nothrow) VfwContext;
    if (c == nullptr) return CODEC_E_NOMEMORY;
    std::memset(c, 0, sizeof *c);
    c->isEncoder = static_cast<uint8_t>(mode & 1u);
    c->rawFormat.biSize = sizeof(BITMAPINFOHEADER);
    c->rawFormat.biPlanes = 1;
    c->rawFormat.biXPelsPerMeter = 10000;
    c->rawFormat.biYPelsPerMeter = 10000;
    c->storedParams.size = sizeof(CodecParams);
    c->storedParams.name = name_.c_str();
    c->hic = nullptr;
    *context = c;
    return CODEC_OK;
  }

  int DestroyContext(void* context) override {
    auto* c = static_cast<VfwContext*>(context);
    if (c == nullptr) return CODEC_OK;
    if (c->hic != nullptr) {
      ::vfw::ICClose(c->hic);
      c->hic = nullptr;
    }
    delete c;
    return CODEC_OK;
  }

  int GetParam(CodecParams* params, void* context) override {
    std::memcpy(params, &static_cast<VfwContext*>(context)->storedParams, sizeof(CodecParams));
    return CODEC_OK;
  }

  int SetParam(CodecParams* params, void* context) override {
    auto* c = static_cast<VfwContext*>(context);
    if (c->hic != nullptr) {
      ::vfw::ICClose(c->hic);
      c->hic = nullptr;
    }
    HIC hic = ::vfw::ICOpen(info_.fccType, info_.fccHandler,
                            c->isEncoder ? ::vfw::ICMODE_COMPRESS : ::vfw::ICMODE_DECOMPRESS);
    if (hic == nullptr) return CODEC_E_FAIL;
    c->hic = hic;

    CodecParams& stored = c->storedParams;
    stored.pixelFormat = params->pixelFormat;
    stored.width = params->width;
    stored.height = params->height;
    stored.bitsPerPixel = KVX_BitsPerPixel(params->pixelFormat);
    if ((params->flags & 1u) != 0) stored.quality = params->quality;

    c->rawFormat = Header(stored.width, stored.height, stored.bitsPerPixel, stored.pixelFormat);
    c->codedFormat = Header(stored.width, stored.height, stored.bitsPerPixel, info_.fccHandler);
    if (c->rawFormat.biSizeImage == 0) {
      // No picture size to tell: nothing to negotiate, and the frame
      // operations refuse the sides kept here until the next SetParam.
      stored.compressedSize = stored.imageSize = 0;
      std::memcpy(params, &stored, sizeof(CodecParams));
      return CODEC_E_FORMAT;
    }
    ::vfw::LRESULT negotiated;
    if (c->isEncoder) {
      negotiated = Send(c, ::vfw::ICM_COMPRESS_GET_FORMAT, &c->rawFormat, &c->codedFormat);
    } else {
      negotiated = Send(c, ::vfw::ICM_DECOMPRESS_QUERY, &c->codedFormat, &c->rawFormat);
    }
    stored.compressedSize = c->codedFormat.biSizeImage;
    stored.imageSize = c->rawFormat.biSizeImage;
    std::memcpy(params, &stored, sizeof(CodecParams));
    return negotiated == ::vfw::ICERR_OK ? CODEC_OK : CODEC_E_FORMAT;
  }

  int EncodeStart(void* context) override {
    auto* c = static_cast<VfwContext*>(context);
    Send(c, ::vfw::ICM_COMPRESS_BEGIN, &c->rawFormat, &c->codedFormat);
    return CODEC_OK;
  }

  int EncodeEnd(void* context) override {
    Send(static_cast<VfwContext*>(context), ::vfw::ICM_COMPRESS_END, nullptr, nullptr);
    return CODEC_OK;
  }

  int DecodeStart(void* context) override {
    auto* c = static_cast<VfwContext*>(context);
    Send(c, ::vfw::ICM_DECOMPRESS_BEGIN, &c->codedFormat, &c->rawFormat);
    return CODEC_OK;
  }

  int DecodeEnd(void* context) override {
    Send(static_cast<VfwContext*>(context), ::vfw::ICM_DECOMPRESS_END, nullptr, nullptr);
    return CODEC_OK;
  }

  int EncodeFrame(void* context, const void* picture, void* data, uint32_t* size,
                  uint32_t* flags) override {
    auto* c = static_cast<VfwContext*>(context);
    // An open codec with sides that give no picture size was refused by
    // SetParam; without an open codec the call fails in the manager.
    if (c->hic != nullptr && c->storedParams.imageSize == 0) {
      *size = 0;
      return CODEC_E_FORMAT;
    }
    DWORD compressFlags = 0;
    if ((*flags & 1u) != 0) {  // a key frame restarts the stream
      EncodeEnd(c);
      EncodeStart(c);
      compressFlags = ::vfw::ICCOMPRESS_KEYFRAME;
    }
    // The codec writes at most biSizeImage bytes, which the last frame left
    // at its own compressed size: give it the caller's capacity, or the
    // negotiated frame size when the caller gives none.
    c->codedFormat.biSizeImage = *size != 0 ? *size : c->storedParams.compressedSize;
    DWORD outFlags = 0;
    DWORD r = ::vfw::ICCompress(c->hic, compressFlags, &c->codedFormat, data, &c->rawFormat,
                                const_cast<void*>(picture), nullptr, &outFlags, c->frameNumber,
                                0, kQuality, nullptr, nullptr);
    if (r != static_cast<DWORD>(::vfw::ICERR_OK)) {
      *size = 0;
      return CODEC_E_FAIL;
    }
    *flags = (outFlags & ::vfw::AVIIF_KEYFRAME) != 0 ? 1u : 0u;
    *size = c->codedFormat.biSizeImage;
    ++c->frameNumber;
    return CODEC_OK;
  }

  int DecodeFrame(void* context, void* picture, const void* data, uint32_t* size,
                  uint32_t* flags) override {
    auto* c = static_cast<VfwContext*>(context);
    // An open codec with sides that give no picture size was refused by
    // SetParam; without an open codec the call fails in the manager.
    if (c->hic != nullptr && c->storedParams.imageSize == 0) {
      *size = 0;
      return CODEC_E_FORMAT;
    }
    DWORD decompressFlags = 0;
    if ((*flags & 1u) == 0) decompressFlags |= ::vfw::ICDECOMPRESS_NOTKEYFRAME;
    if ((*flags & 2u) != 0) decompressFlags |= ::vfw::ICDECOMPRESS_HURRYUP;
    if (*size == 0) decompressFlags |= ::vfw::ICDECOMPRESS_NULLFRAME;
    // The codec reads biSizeImage bytes of data: the caller's count, not the
    // picture size that SetParam left there.
    c->codedFormat.biSizeImage = *size;
    DWORD r = ::vfw::ICDecompress(c->hic, decompressFlags, &c->codedFormat,
                                  const_cast<void*>(data), &c->rawFormat, picture);
    if (r != static_cast<DWORD>(::vfw::ICERR_OK)) {
      *size = 0;
      return CODEC_E_FAIL;
    }
    *size = c->rawFormat.biSizeImage;
    return CODEC_OK;
  }

  uint16_t GetPixelFormats(uint32_t* formats, uint16_t capacity) override {
    if (capacity == 0) return 0;
    HIC hic = ::vfw::ICOpen(info_.fccType, info_.fccHandler, ::vfw::ICMODE_COMPRESS);
    if (hic == nullptr) return 0;
    uint16_t written = 0;
    for (std::size_t i = 0; i < std::size(kPixelFormats) && i < capacity; ++i) {
      uint32_t fourcc = kPixelFormats[i];
      BITMAPINFOHEADER in = Header(320, 240, KVX_BitsPerPixel(fourcc), fourcc);
      BITMAPINFOHEADER out = Header(320, 240, 0, 0);
      if (::vfw::ICSendMessage(hic, ::vfw::ICM_COMPRESS_GET_FORMAT,
                               reinterpret_cast<std::uintptr_t>(&in),
                               reinterpret_cast<std::uintptr_t>(&out)) == ::vfw::ICERR_OK) {
        formats[written++] = fourcc;
      }
    }
    ::vfw::ICClose(hic);
    return written;
  }

  uint32_t GetFourCC() override { return info_.fccHandler; }

 private:
  static ::vfw::LRESULT Send(VfwContext* c, win::UINT msg, const void* a, const void* b) {
    return ::vfw::ICSendMessage(c->hic, msg, reinterpret_cast<std::uintptr_t>(a),
                                reinterpret_cast<std::uintptr_t>(b));
  }

  std::string name_;
  ICINFO info_;
};

}  // namespace

int RegisterBackend(CodecTable& table) {
  ICINFO info;
  std::memset(&info, 0, sizeof info);
  info.dwSize = sizeof info;
  int count = 0;
  for (DWORD index = 0; ::vfw::ICInfo(::vfw::ICTYPE_VIDEO, index, &info); ++index) {
    HIC hic = ::vfw::ICOpen(info.fccType, info.fccHandler, ::vfw::ICMODE_QUERY);
    if (hic == nullptr) continue;
    ::vfw::ICGetInfo(hic, &info, sizeof info);
    if (info.szDescription[0] != 0) {
      try {
        table.push_back(std::make_unique<VfwBackend>(
            Multibyte(info.szDescription, std::size(info.szDescription)), info));
        ++count;
      } catch (const std::bad_alloc&) {
        // not registered; the others may still fit
      }
    }
    ::vfw::ICClose(hic);
  }
  return count;
}

}  // namespace kvx::vfw
