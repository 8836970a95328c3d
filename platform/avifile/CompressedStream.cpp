// A compressed stream: pictures written to it are compressed by a video
// codec of the compression manager and appended to the stream below it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/avifile/AviFile.h"
#include "platform/avifile/AviFileObjects.h"
#include "platform/vfw/Vfw.h"

namespace avifile {

namespace {

// Largest picture or compressed format accepted (a bound for hostile sizes).
constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{1} << 28;
constexpr std::uint32_t kMaxFormatBytes = 1 << 16;

// Bytes of one picture as the format describes it; 0 when it cannot be sized.
std::uint64_t PictureBytes(const BITMAPINFOHEADER& bih) {
  if (bih.biWidth <= 0 || bih.biHeight == 0 || bih.biHeight == INT32_MIN) return 0;
  const std::uint64_t height = static_cast<std::uint64_t>(bih.biHeight < 0 ? -bih.biHeight : bih.biHeight);
  std::uint64_t bytes;
  if (bih.biCompression == win::BI_RGB) {
    if (bih.biBitCount == 0 || bih.biBitCount > 32) return 0;
    bytes = std::uint64_t{win::DibStride(bih.biWidth, bih.biBitCount)} * height;
  } else if (bih.biSizeImage != 0) {
    bytes = bih.biSizeImage;
  } else {
    bytes = static_cast<std::uint64_t>(bih.biWidth) * height * bih.biBitCount / 8;
  }
  return bytes <= kMaxPictureBytes ? bytes : 0;
}

void AVIStreamSetCompressor(PAVISTREAM stream, DWORD handler, DWORD quality) {
  stream->SetCompressor(handler, quality);
}

class CompressedStream final : public AviStreamObject {
 public:
  CompressedStream(PAVISTREAM source, vfw::HIC hic, const AVICOMPRESSOPTIONS& options)
      : source_(source), hic_(hic), handler_(options.fccHandler), quality_(options.dwQuality) {
    if ((options.dwFlags & AVICOMPRESSF_KEYFRAMES) != 0) keyEvery_ = options.dwKeyFrameEvery;
    bytesPerSecond_ = (options.dwFlags & AVICOMPRESSF_DATARATE) ? options.dwBytesPerSecond : 0;
    AVIStreamInfoA(source_, &info_, sizeof info_);
  }

  HRESULT SetFormat(LONG position, const void* format, LONG cbFormat) override;
  HRESULT Write(LONG start, LONG samples, const void* buffer, LONG cbBuffer, DWORD flags,
                LONG* samplesWritten, LONG* bytesWritten) override;
  void Info(AVISTREAMINFOA* info) const override {
    AVIStreamInfoA(source_, info, sizeof *info);
  }
  void SetCompressor(DWORD handler, DWORD quality) override {
    AVIStreamSetCompressor(source_, handler, quality);
  }
  void LastRelease() override {
    if (begun_) vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_END, 0, 0);
    vfw::ICClose(hic_);
    AVIStreamRelease(source_);
  }

 private:
  PAVISTREAM source_;
  vfw::HIC hic_;
  DWORD handler_;
  DWORD quality_;
  DWORD keyEvery_ = 0;
  DWORD bytesPerSecond_ = 0;
  AVISTREAMINFOA info_{};

  bool begun_ = false;
  std::vector<std::uint8_t> inFormat_;   // the picture format, as given
  std::vector<std::uint8_t> outFormat_;  // the compressor's format
  std::uint64_t pictureBytes_ = 0;
  // One compressed frame, as large as the compressor may make one (the size
  // of a 24-bit picture). Left uninitialised: its pages are only touched
  // where frames are written, some tens of kilobytes of its megabyte.
  std::unique_ptr<std::uint8_t[]> output_;
  std::size_t outputBytes_ = 0;

  LONG next_ = 0;           // sample index of the next frame
  LONG lastKey_ = 0;        // sample index of the last key frame
  bool forceKey_ = true;    // first frame, and the frame after a lost one
};

HRESULT CompressedStream::SetFormat(LONG position, const void* format, LONG cbFormat) {
  if (position != 0 || format == nullptr || cbFormat < static_cast<LONG>(sizeof(BITMAPINFOHEADER)) ||
      cbFormat > static_cast<LONG>(kMaxFormatBytes))
    return AVIERR_BADFORMAT;
  const auto* p = static_cast<const std::uint8_t*>(format);
  if (begun_) {
    bool same = inFormat_.size() == static_cast<std::size_t>(cbFormat) &&
                std::memcmp(inFormat_.data(), p, inFormat_.size()) == 0;
    return same ? AVIERR_OK : AVIERR_UNSUPPORTED;
  }
  BITMAPINFOHEADER in;
  std::memcpy(&in, p, sizeof in);
  if (in.biSize < sizeof in || in.biSize > static_cast<DWORD>(cbFormat)) return AVIERR_BADFORMAT;
  const std::uint64_t pictureBytes = PictureBytes(in);
  if (pictureBytes == 0) return AVIERR_BADFORMAT;
  std::vector<std::uint8_t> inFormat(p, p + cbFormat);
  auto* inHeader = reinterpret_cast<BITMAPINFOHEADER*>(inFormat.data());

  // Ask the compressor for its output format: its size first, then the format.
  vfw::LRESULT formatSize = vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_GET_FORMAT,
                                               reinterpret_cast<std::uintptr_t>(inHeader), 0);
  if (formatSize < static_cast<vfw::LRESULT>(sizeof(BITMAPINFOHEADER)) ||
      formatSize > static_cast<vfw::LRESULT>(kMaxFormatBytes))
    formatSize = sizeof(BITMAPINFOHEADER);
  std::vector<std::uint8_t> outFormat(static_cast<std::size_t>(formatSize), 0);
  auto* outHeader = reinterpret_cast<BITMAPINFOHEADER*>(outFormat.data());
  if (vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_GET_FORMAT, reinterpret_cast<std::uintptr_t>(inHeader),
                         reinterpret_cast<std::uintptr_t>(outHeader)) != vfw::ICERR_OK)
    return AVIERR_BADFORMAT;
  if (outHeader->biSize < sizeof(BITMAPINFOHEADER) || outHeader->biSize > outFormat.size())
    return AVIERR_BADFORMAT;
  outFormat.resize(outHeader->biSize);
  outHeader = reinterpret_cast<BITMAPINFOHEADER*>(outFormat.data());

  // Largest frame the compressor can produce; the picture size plus room
  // when it does not say.
  vfw::LRESULT maxBytes = vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_GET_SIZE,
                                             reinterpret_cast<std::uintptr_t>(inHeader),
                                             reinterpret_cast<std::uintptr_t>(outHeader));
  std::uint64_t outputBytes = maxBytes > 0 ? static_cast<std::uint64_t>(maxBytes)
                                           : pictureBytes + pictureBytes / 2 + 4096;
  if (outputBytes > kMaxPictureBytes) return AVIERR_BADFORMAT;
  std::unique_ptr<std::uint8_t[]> output(
      new (std::nothrow) std::uint8_t[static_cast<std::size_t>(outputBytes)]);
  if (!output) return AVIERR_MEMORY;

  // Sequence settings; a codec without the message keeps its own defaults.
  vfw::ICCOMPRESSFRAMES frames{};
  frames.lpbiOutput = outHeader;
  frames.lpbiInput = inHeader;
  frames.lQuality = static_cast<LONG>(quality_);
  frames.lDataRate = static_cast<LONG>(bytesPerSecond_ / 1024);
  frames.lKeyRate = static_cast<LONG>(keyEvery_);
  frames.dwRate = info_.dwRate;
  frames.dwScale = info_.dwScale;
  vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<std::uintptr_t>(&frames),
                     sizeof frames);

  if (vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_BEGIN, reinterpret_cast<std::uintptr_t>(inHeader),
                         reinterpret_cast<std::uintptr_t>(outHeader)) != vfw::ICERR_OK)
    return AVIERR_COMPRESSOR;

  // The file stream records the compressed format.
  HRESULT hr = AVIStreamSetFormat(source_, 0, outFormat.data(), static_cast<LONG>(outFormat.size()));
  if (hr != AVIERR_OK) {
    vfw::ICSendMessage(hic_, vfw::ICM_COMPRESS_END, 0, 0);
    return hr;
  }
  AVIStreamSetCompressor(source_, handler_, quality_);
  inFormat_ = std::move(inFormat);
  outFormat_ = std::move(outFormat);
  pictureBytes_ = pictureBytes;
  output_ = std::move(output);
  outputBytes_ = static_cast<std::size_t>(outputBytes);
  begun_ = true;
  return AVIERR_OK;
}

HRESULT CompressedStream::Write(LONG start, LONG samples, const void* buffer, LONG cbBuffer,
                                DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
  if (samplesWritten) *samplesWritten = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (!begun_) return AVIERR_BADFORMAT;
  if (samples != 1 || buffer == nullptr || cbBuffer < 0) return AVIERR_BADPARAM;
  // The picture is read as the format describes it, never past the caller's count.
  if (static_cast<std::uint64_t>(cbBuffer) < pictureBytes_) return AVIERR_BUFFERTOOSMALL;
  const LONG index = start == -1 ? next_ : start;
  if (index < next_) return AVIERR_BADPARAM;
  // A skipped sample is a lost frame: what follows must not depend on it.
  if (index > next_) forceKey_ = true;

  const bool wantKey = forceKey_ || (flags & AVIIF_KEYFRAME) != 0 ||
                       (keyEvery_ != 0 && static_cast<DWORD>(index - lastKey_) >= keyEvery_);
  auto* inHeader = reinterpret_cast<BITMAPINFOHEADER*>(inFormat_.data());
  auto* outHeader = reinterpret_cast<BITMAPINFOHEADER*>(outFormat_.data());
  outHeader->biSizeImage = static_cast<DWORD>(outputBytes_);
  DWORD ckid = 0;
  DWORD outFlags = 0;
  const DWORD frameBytes = (bytesPerSecond_ != 0 && info_.dwRate != 0)
                               ? static_cast<DWORD>(std::uint64_t{bytesPerSecond_} * info_.dwScale / info_.dwRate)
                               : 0;
  DWORD rc = vfw::ICCompress(hic_, wantKey ? vfw::ICCOMPRESS_KEYFRAME : 0, outHeader, output_.get(),
                             inHeader, const_cast<void*>(buffer), &ckid, &outFlags, index,
                             frameBytes, quality_, nullptr, nullptr);
  if (static_cast<vfw::LRESULT>(static_cast<std::int32_t>(rc)) != vfw::ICERR_OK) {
    forceKey_ = true;
    return AVIERR_COMPRESSOR;
  }
  const DWORD size = outHeader->biSizeImage;
  if (size > outputBytes_) {
    forceKey_ = true;
    return AVIERR_INTERNAL;
  }
  const bool isKey = (outFlags & AVIIF_KEYFRAME) != 0;
  HRESULT hr = AVIStreamWrite(source_, index, 1, output_.get(), static_cast<LONG>(size),
                              isKey ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
  if (hr != AVIERR_OK) {
    forceKey_ = true;
    return hr;
  }
  if (isKey) lastKey_ = index;
  forceKey_ = false;
  next_ = index + 1;
  if (samplesWritten) *samplesWritten = 1;
  if (bytesWritten) *bytesWritten = static_cast<LONG>(size);
  return AVIERR_OK;
}

}  // namespace

HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source,
                                const AVICOMPRESSOPTIONS* options, const void* handler) {
  if (compressed == nullptr) return AVIERR_BADPARAM;
  *compressed = nullptr;
  if (source == nullptr || options == nullptr || handler != nullptr) return AVIERR_BADPARAM;
  AVISTREAMINFOA info{};
  if (AVIStreamInfoA(source, &info, sizeof info) != AVIERR_OK) return AVIERR_BADHANDLE;
  // Only video is compressed here; the options' own type is not consulted.
  if (info.fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
  vfw::HIC hic = vfw::ICOpen(vfw::ICTYPE_VIDEO, options->fccHandler, vfw::ICMODE_COMPRESS);
  if (hic == nullptr) return AVIERR_NOCOMPRESSOR;
  if (options->lpParms != nullptr && options->cbParms != 0) {
    vfw::LRESULT taken = vfw::ICSendMessage(hic, vfw::ICM_SETSTATE,
                                            reinterpret_cast<std::uintptr_t>(options->lpParms),
                                            options->cbParms);
    if (taken < 0) {
      vfw::ICClose(hic);
      return AVIERR_COMPRESSOR;
    }
  }
  auto* s = new (std::nothrow) CompressedStream(source, hic, *options);
  if (s == nullptr) {
    vfw::ICClose(hic);
    return AVIERR_MEMORY;
  }
  AVIStreamAddRef(source);
  *compressed = s;
  return AVIERR_OK;
}

}  // namespace avifile
