/*
 * Runs one open driver instance. Message routes the manager's messages to the query, format,
 * begin/end and state handlers, and Compress and Decompress do the work for each frame.
 * Compression goes either through a libavcodec encoder (the DIB is converted into encFrame_,
 * encoded into packet_ and copied out) or, for a driver with its own encoder, through
 * IndeoCompressor. Decompression copies each chunk into a padded packet, decodes it into
 * decFrame_, keeps it as lastFrame_ and converts it into the caller's DIB. Compress and Decompress
 * begin by themselves when nothing is open, and the destructor runs both ends.
 */
#include "platform/vfw/Driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

namespace vfw::detail {
namespace {

// Each entry gives the handler, name, description, codec id, canCompress and ownEncoder. Only the
// Indeo entry sets ownEncoder, so it compresses with IndeoCompressor but still decodes with
// libavcodec's decoder for its codec id.
constexpr DriverInfo kDrivers[] = {
    {win::MakeFourCC("MP42"), u"MS-MPEG4 V2", u"MS-MPEG-4 Video V2 (libavcodec)",
     AV_CODEC_ID_MSMPEG4V2, true, false},
    {win::MakeFourCC("MP43"), u"MS-MPEG4 V3", u"MS-MPEG-4 Video V3 (libavcodec)",
     AV_CODEC_ID_MSMPEG4V3, true, false},
    {win::MakeFourCC("iv50"), u"Indeo 5", u"Indeo Video 5", AV_CODEC_ID_INDEO5, true, true},
};

// Used when FramesInfo gets a quality outside 0..10000; it maps to quantiser 4.
constexpr DWORD kDefaultQuality = 7500;
// The encoder's own limit on the distance between key frames.
constexpr int kEncoderGop = 600;
// A compressed frame larger than this is refused unread.
constexpr DWORD kMaxCompressedFrame = 64u << 20;
// Chunk id of compressed video in an AVI file ("dc" of "00dc").
constexpr DWORD kChunkCompressed = 'd' | ('c' << 8);

// The mode must match exactly. An instance opened in any other mode gets ICERR_UNSUPPORTED from
// the begin, Compress and Decompress calls.
bool HasCompress(UINT mode) { return mode == ICMODE_COMPRESS || mode == ICMODE_FASTCOMPRESS; }
bool HasDecompress(UINT mode) {
  return mode == ICMODE_DECOMPRESS || mode == ICMODE_FASTDECOMPRESS;
}

// Only ASCII a..z change, so digits in a handler such as "iv50" compare as they are.
win::BYTE Upper(win::BYTE c) { return (c >= 'a' && c <= 'z') ? static_cast<win::BYTE>(c - 32) : c; }

// Top-down DIBs carry a negative biHeight, so the line count is its magnitude.
int Lines(const BITMAPINFOHEADER& bih) { return bih.biHeight < 0 ? -bih.biHeight : bih.biHeight; }

// Clears p even after the release, so a second End finds nothing to free.
template <typename T>
void FreeWith(T*& p, void (*release)(T**)) {
  if (p != nullptr) release(&p);
  p = nullptr;
}

}  // namespace

std::span<const DriverInfo> AllDrivers() { return kDrivers; }

// Walks the four bytes from low to high. For example "iv50" and "IV50" match, because only 'i' and
// 'v' differ and they differ only in case.
bool SameFourCC(win::FOURCC a, win::FOURCC b) {
  for (int i = 0; i < 4; ++i) {
    if (Upper(static_cast<win::BYTE>(a >> (8 * i))) != Upper(static_cast<win::BYTE>(b >> (8 * i)))) {
      return false;
    }
  }
  return true;
}

// Quality 0..10000 to the MPEG-4 quantiser 31..2, geometrically:
//   q = round(2 * 15.5 ^ ((10000 - quality) / 10000))
// so that equal steps of quality change the quantiser (and roughly the bit
// rate) by equal ratios. Monotonic: a higher quality never gives a coarser
// quantiser. Some values: 10000 -> 2, 7500 -> 4, 6750 -> 5, 5000 -> 8,
// 2500 -> 16, 0 -> 31. Above 10000 counts as 10000.
int QuantiserForQuality(DWORD quality) {
  // Trace for 7500: fine = 0.75, 15.5^0.25 ≈ 1.98, and doubled and rounded it gives 4. The clamp
  // holds the result to 2..31 whatever rounding gives.
  double fine = std::min<DWORD>(quality, 10000) / 10000.0;
  long q = std::lround(2.0 * std::pow(15.5, 1.0 - fine));
  return static_cast<int>(std::clamp<long>(q, 2, 31));
}

win::FOURCC FormatFourCC(const DriverInfo& info) {
  return info.ownEncoder ? win::MakeFourCC("IV50") : info.fourcc;
}

// The mode is fixed at open. The queries and GetFormat answer in any mode, but only the matching
// Begin and frame calls work.
DriverInstance::DriverInstance(const DriverInfo& info, UINT mode)
    : info_(info), compressMode_(HasCompress(mode)), decompressMode_(HasDecompress(mode)) {}

// Each end copes with a session that never began, since every pointer starts null.
DriverInstance::~DriverInstance() {
  CompressEnd();
  DecompressEnd();
}

// Either row order is accepted (height of either sign, not zero), and the handler may be in any
// case. biBitCount and biSizeImage are not looked at.
bool DriverInstance::CompressedOk(const BITMAPINFOHEADER& bih) const {
  return SameFourCC(bih.biCompression, info_.fourcc) && bih.biWidth >= 1 &&
         bih.biWidth <= kMaxSide && bih.biHeight != 0 && bih.biHeight >= -kMaxSide &&
         bih.biHeight <= kMaxSide;
}

// Room for one compressed frame: a 24-bit picture of the size and 1 KiB of
// headers. MS-MPEG-4 frames stay far below it at any quantiser for camera
// pictures; a frame that would not fit is handled by Compress.
DWORD DriverInstance::CompressBound(const DibLayout& layout) const {
  // For example 640x480 gives 921600 + 1024 = 922624. At the 4096x4096 limit it is 50332672, which
  // still fits a DWORD.
  return static_cast<DWORD>(layout.width) * static_cast<DWORD>(layout.height) * 3u + 1024u;
}

LRESULT DriverInstance::Message(UINT msg, std::uintptr_t dw1, std::uintptr_t dw2) {
  auto* bih1 = reinterpret_cast<BITMAPINFOHEADER*>(dw1);
  auto* bih2 = reinterpret_cast<BITMAPINFOHEADER*>(dw2);
  switch (msg) {
    // Each case reads only the parameters it needs. Some take dw1/dw2 as header pointers and
    // others as a buffer and a size.
    case ICM_GETSTATE: return GetState(reinterpret_cast<void*>(dw1), static_cast<DWORD>(dw2));
    case ICM_SETSTATE:
      return SetState(reinterpret_cast<const void*>(dw1), static_cast<DWORD>(dw2));
    case ICM_COMPRESS_FRAMES_INFO:
      return FramesInfo(reinterpret_cast<const ICCOMPRESSFRAMES*>(dw1), static_cast<DWORD>(dw2));
    case ICM_COMPRESS_GET_FORMAT: return CompressGetFormat(bih1, bih2);
    case ICM_COMPRESS_GET_SIZE: {
      // This message answers 0, not an error code, when the driver cannot compress or the format
      // is unreadable.
      if (!info_.canCompress || bih1 == nullptr) return 0;
      auto layout = DescribeDib(*bih1);
      return layout ? static_cast<LRESULT>(CompressBound(*layout)) : 0;
    }
    case ICM_COMPRESS_QUERY: return CompressQuery(bih1, bih2);
    case ICM_COMPRESS_BEGIN: return CompressBegin(bih1, bih2);
    case ICM_COMPRESS_END: CompressEnd(); return ICERR_OK;
    case ICM_DECOMPRESS_GET_FORMAT: return DecompressGetFormat(bih1, bih2);
    case ICM_DECOMPRESS_QUERY: return DecompressQuery(bih1, bih2);
    case ICM_DECOMPRESS_BEGIN: return DecompressBegin(bih1, bih2);
    case ICM_DECOMPRESS_END: DecompressEnd(); return ICERR_OK;
    default: return ICERR_UNSUPPORTED;
  }
}

LRESULT DriverInstance::GetState(void* buffer, DWORD size) const {
  // A null buffer asks for the size. Otherwise at most `size` bytes are copied, and the count
  // copied comes back.
  if (buffer == nullptr) return static_cast<LRESULT>(state_.size());
  DWORD n = std::min<DWORD>(size, static_cast<DWORD>(state_.size()));
  if (n != 0) std::memcpy(buffer, state_.data(), n);
  return n;
}

LRESULT DriverInstance::SetState(const void* block, DWORD size) {
  if (block == nullptr) {  // back to the defaults
    state_.clear();
    return 0;
  }
  // A block that is too large is refused with 0 taken, and the state held before stays.
  if (size > ICSTATE_MAX) return 0;  // taken: none
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  state_.assign(bytes, bytes + size);
  return size;
}

LRESULT DriverInstance::FramesInfo(const ICCOMPRESSFRAMES* info, DWORD size) {
  if (info == nullptr || size < sizeof(ICCOMPRESSFRAMES)) return ICERR_BADPARAM;
  // A negative key rate counts as 0, which makes Compress fall back to kEncoderGop.
  keyRate_ = std::max<LONG>(info->lKeyRate, 0);
  // defaultQuality_ sets the encoder's starting quantiser at the next CompressBegin and stands in
  // for ICQUALITY_DEFAULT in every Compress.
  if (info->lQuality >= 0 && info->lQuality <= 10000) {
    defaultQuality_ = static_cast<DWORD>(info->lQuality);
  } else {
    defaultQuality_ = kDefaultQuality;
  }
  return ICERR_OK;
}

LRESULT DriverInstance::CompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) const {
  if (!info_.canCompress) return ICERR_UNSUPPORTED;
  if (in == nullptr) return ICERR_BADPARAM;
  auto layout = DescribeDib(*in);
  if (!layout) return ICERR_BADFORMAT;
  // With no output header, the caller learns the header size, but only after the input has passed.
  if (out == nullptr) return sizeof(BITMAPINFOHEADER);
  BITMAPINFOHEADER f{};
  f.biSize = sizeof f;
  f.biWidth = layout->width;
  // layout->height is always positive, so the proposed format is bottom-up.
  f.biHeight = layout->height;
  f.biPlanes = 1;
  f.biBitCount = 24;
  f.biCompression = FormatFourCC(info_);
  f.biSizeImage = CompressBound(*layout);
  f.biXPelsPerMeter = in->biXPelsPerMeter;
  f.biYPelsPerMeter = in->biYPelsPerMeter;
  *out = f;
  return ICERR_OK;
}

LRESULT DriverInstance::CompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const {
  if (!info_.canCompress) return ICERR_UNSUPPORTED;
  if (in == nullptr) return ICERR_BADPARAM;
  auto layout = DescribeDib(*in);
  if (!layout) return ICERR_BADFORMAT;
  // The output may give its lines with either sign; only the width and the line count must match
  // the input.
  if (out != nullptr && (!CompressedOk(*out) || out->biWidth != layout->width ||
                         Lines(*out) != layout->height)) {
    return ICERR_BADFORMAT;
  }
  return ICERR_OK;
}

LRESULT DriverInstance::CompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (!compressMode_) return ICERR_UNSUPPORTED;
  // The query comes first, so a refused format leaves a running session untouched. Only then does
  // CompressEnd drop it.
  LRESULT query = CompressQuery(in, out);
  if (query != ICERR_OK) return query;
  CompressEnd();
  // This cannot be empty, because the query accepted `in`.
  encLayout_ = *DescribeDib(*in);
  if (info_.ownEncoder) {
    try {
      // make_unique and Begin may throw bad_alloc. Begin returns false for a size the Indeo format
      // cannot carry.
      indeo_ = std::make_unique<IndeoCompressor>();
      if (!indeo_->Begin(encLayout_)) {
        indeo_.reset();
        return ICERR_BADFORMAT;
      }
    } catch (const std::bad_alloc&) {  // no exception leaves the driver
      indeo_.reset();
      return ICERR_MEMORY;
    }
    sinceKey_ = 0;
    // The first frame of every session is a key frame.
    forceKey_ = true;
    return ICERR_OK;
  }
  const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(info_.codecId));
  if (codec == nullptr) return ICERR_UNSUPPORTED;
  encoder_ = avcodec_alloc_context3(codec);
  encFrame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // A single check after all three allocations; CompressEnd frees whichever of them succeeded.
  if (encoder_ == nullptr || encFrame_ == nullptr || packet_ == nullptr) {
    CompressEnd();
    return ICERR_MEMORY;
  }
  encoder_->width = encLayout_.width;
  encoder_->height = encLayout_.height;
  encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder_->time_base = AVRational{1, 30};  // MS-MPEG-4 v3 codes the rate in 5 bits
  encoder_->framerate = AVRational{30, 1};
  encoder_->gop_size = kEncoderGop;
  encoder_->max_b_frames = 0;  // one packet out for every picture in
  encoder_->thread_count = 1;  // same bytes on every run
  // With a fixed quantiser, quality decides the quantiser. EncodeOnce sets it again on every
  // frame, so global_quality only sets the start.
  encoder_->flags |= AV_CODEC_FLAG_QSCALE;
  // For example, quality 7500 gives quantiser 4, passed as 4 * FF_QP2LAMBDA in lambda units.
  encoder_->global_quality = QuantiserForQuality(defaultQuality_) * FF_QP2LAMBDA;
  if (avcodec_open2(encoder_, codec, nullptr) < 0) {
    CompressEnd();
    return ICERR_BADFORMAT;
  }
  pts_ = 0;
  sinceKey_ = 0;
  forceKey_ = true;
  return ICERR_OK;
}

void DriverInstance::CompressEnd() {
  indeo_.reset();
  avcodec_free_context(&encoder_);
  FreeWith(encFrame_, av_frame_free);
  FreeWith(packet_, av_packet_free);
}

bool DriverInstance::EncodeOnce(bool key, int quantiser) {
  encFrame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  encFrame_->quality = quantiser * FF_QP2LAMBDA;
  // pts_ advances on every call, the retry in Compress included, so time stamps keep rising.
  encFrame_->pts = pts_++;
  av_packet_unref(packet_);
  if (avcodec_send_frame(encoder_, encFrame_) < 0) return false;
  // With no B frames, each picture must yield its packet at once. Any other result, a request to
  // send more input included, counts as a failure.
  return avcodec_receive_packet(encoder_, packet_) == 0;
}

DWORD DriverInstance::Compress(DWORD flags, BITMAPINFOHEADER* outFormat, void* outData,
                               const BITMAPINFOHEADER* inFormat, const void* inData,
                               DWORD* ckid, DWORD* outFlags, DWORD quality) {
  if (!compressMode_) return static_cast<DWORD>(ICERR_UNSUPPORTED);
  if (outFormat == nullptr || outData == nullptr || inFormat == nullptr || inData == nullptr) {
    return static_cast<DWORD>(ICERR_BADPARAM);
  }
  auto layout = DescribeDib(*inFormat);
  if (!layout) return static_cast<DWORD>(ICERR_BADFORMAT);
  // No session open: begin one from the input alone, with no output format to check.
  if (encoder_ == nullptr && indeo_ == nullptr) {
    LRESULT begun = CompressBegin(inFormat, nullptr);
    if (begun != ICERR_OK) return static_cast<DWORD>(begun);
  } else if (layout->kind != encLayout_.kind || layout->width != encLayout_.width ||
             layout->height != encLayout_.height) {
    return static_cast<DWORD>(ICERR_BADFORMAT);
  }
  // The caller's biSizeImage is the limit when given. Otherwise the bound applies; 320x240 gives
  // 231424.
  DWORD capacity = outFormat->biSizeImage != 0 ? outFormat->biSizeImage : CompressBound(*layout);
  // Values above 10000 pass through; QuantiserForQuality and IndeoCompressor both treat them as
  // 10000.
  if (quality == ICQUALITY_DEFAULT) quality = defaultQuality_;
  // A key frame on request, after a lost frame, and at least every key-frame
  // interval (the encoder's own limit when there is none).
  const LONG interval = keyRate_ > 0 ? keyRate_ : kEncoderGop;
  // sinceKey_ counts the key frame itself. With keyRate_ 3 the frames go K(1) P(2) P(3), then 3 >=
  // 3 forces K again: a key every third frame.
  const bool wantKey = (flags & ICCOMPRESS_KEYFRAME) != 0 || forceKey_ || sinceKey_ >= interval;
  if (indeo_ != nullptr) {
    return CompressIndeo(inData, wantKey, quality, capacity, outFormat, outData, ckid, outFlags);
  }

  // A conversion failure comes back as a memory error.
  if (!encConverter_.ToFrame(*layout, inData, encFrame_)) return static_cast<DWORD>(ICERR_MEMORY);
  bool ok = EncodeOnce(wantKey, QuantiserForQuality(quality));
  if (ok && static_cast<DWORD>(packet_->size) > capacity) {
    // Too big for the caller's buffer. The encoder has taken it as its
    // reference already, so the only picture that fits the stream now is a
    // key frame: the same picture again, at the coarsest quantiser.
    ok = EncodeOnce(true, 31) && static_cast<DWORD>(packet_->size) <= capacity;
    if (!ok) {
      forceKey_ = true;
      return static_cast<DWORD>(ICERR_BADSIZE);
    }
  }
  // Reached when the send or the receive of the first encode failed.
  if (!ok) {
    forceKey_ = true;
    return static_cast<DWORD>(ICERR_ERROR);
  }
  // Key-ness is read from the packet, not from wantKey, because the encoder may place key frames
  // of its own.
  bool isKey = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  // packet_->size has already been checked against capacity, which the caller's buffer must hold.
  std::memcpy(outData, packet_->data, static_cast<std::size_t>(packet_->size));
  outFormat->biSizeImage = static_cast<DWORD>(packet_->size);
  if (outFlags != nullptr) *outFlags = isKey ? AVIIF_KEYFRAME : 0;
  if (ckid != nullptr) *ckid = kChunkCompressed;
  // A key frame resets the count to 1, itself included.
  sinceKey_ = isKey ? 1 : sinceKey_ + 1;
  forceKey_ = false;
  return static_cast<DWORD>(ICERR_OK);
}

DWORD DriverInstance::CompressIndeo(const void* inData, bool key, DWORD quality, DWORD capacity,
                                    BITMAPINFOHEADER* outFormat, void* outData, DWORD* ckid, DWORD* outFlags) {
  IndeoCompressor::Frame frame{};
  IndeoCompressor::Status status;
  try {
    // The quality and capacity chosen by Compress go through unchanged; IndeoCompressor does its
    // own coarsening.
    status = indeo_->Compress(inData, key, quality, capacity, outData, &frame);
  } catch (const std::bad_alloc&) {
    // After a failed allocation the next frame is forced to be a key.
    forceKey_ = true;
    return static_cast<DWORD>(ICERR_MEMORY);
  }
  if (status != IndeoCompressor::Status::Ok) {
    // Nothing was delivered and the encoder still refers to the last frame
    // that was: the stream stays decodable as it is.
    return static_cast<DWORD>(ICERR_BADSIZE);
  }
  outFormat->biSizeImage = frame.size;
  if (outFlags != nullptr) *outFlags = frame.key ? AVIIF_KEYFRAME : 0;
  if (ckid != nullptr) *ckid = kChunkCompressed;
  // frame.key comes from the encoder, which may code a key frame unasked.
  sinceKey_ = frame.key ? 1 : sinceKey_ + 1;
  forceKey_ = false;
  return static_cast<DWORD>(ICERR_OK);
}

LRESULT DriverInstance::DecompressQuery(const BITMAPINFOHEADER* in,
                                        const BITMAPINFOHEADER* out) const {
  if (in == nullptr) return ICERR_BADPARAM;
  if (!CompressedOk(*in)) return ICERR_BADFORMAT;
  if (out != nullptr) {
    // The output may be any DIB that DescribeDib accepts, of either row order, but its width and
    // line count must match the stream's.
    auto layout = DescribeDib(*out);
    if (!layout || layout->width != in->biWidth || layout->height != Lines(*in)) {
      return ICERR_BADFORMAT;
    }
  }
  return ICERR_OK;
}

LRESULT DriverInstance::DecompressGetFormat(const BITMAPINFOHEADER* in,
                                            BITMAPINFOHEADER* out) const {
  if (in == nullptr) return ICERR_BADPARAM;
  if (!CompressedOk(*in)) return ICERR_BADFORMAT;
  if (out == nullptr) return sizeof(BITMAPINFOHEADER);
  BITMAPINFOHEADER f{};
  f.biSize = sizeof f;
  f.biWidth = in->biWidth;
  // The proposal is always bottom-up 24-bit BI_RGB of the stream's size, whatever the input row
  // order was.
  f.biHeight = Lines(*in);
  f.biPlanes = 1;
  f.biBitCount = 24;
  f.biCompression = win::BI_RGB;
  f.biSizeImage = win::DibStride(f.biWidth, 24) * static_cast<DWORD>(f.biHeight);
  *out = f;
  return ICERR_OK;
}

LRESULT DriverInstance::DecompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (!decompressMode_) return ICERR_UNSUPPORTED;
  // As with compression, the query runs before the old session is dropped.
  LRESULT query = DecompressQuery(in, out);
  if (query != ICERR_OK) return query;
  DecompressEnd();
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(info_.codecId));
  if (codec == nullptr) return ICERR_UNSUPPORTED;
  decoder_ = avcodec_alloc_context3(codec);
  decFrame_ = av_frame_alloc();
  lastFrame_ = av_frame_alloc();
  decPacket_ = av_packet_alloc();
  if (decoder_ == nullptr || decFrame_ == nullptr || lastFrame_ == nullptr ||
      decPacket_ == nullptr) {
    DecompressEnd();
    return ICERR_MEMORY;
  }
  // The size is kept so that later frames and decoded pictures can be checked against it.
  decWidth_ = in->biWidth;
  decHeight_ = Lines(*in);
  decoder_->width = decoder_->coded_width = decWidth_;
  decoder_->height = decoder_->coded_height = decHeight_;
  // The decoder gets the driver's handler as the stream's tag, and the picture size before any
  // data.
  decoder_->codec_tag = info_.fourcc;
  decoder_->thread_count = 1;  // same pictures on every run
  if (avcodec_open2(decoder_, codec, nullptr) < 0) {
    DecompressEnd();
    return ICERR_BADFORMAT;
  }
  haveLast_ = false;
  // Until an intra picture is decoded, inter pictures are refused.
  haveReference_ = false;
  return ICERR_OK;
}

void DriverInstance::DecompressEnd() {
  avcodec_free_context(&decoder_);
  FreeWith(decFrame_, av_frame_free);
  FreeWith(lastFrame_, av_frame_free);
  FreeWith(decPacket_, av_packet_free);
  haveLast_ = false;
  haveReference_ = false;
}

DWORD DriverInstance::Decompress(DWORD flags, const BITMAPINFOHEADER* inFormat,
                                 const void* inData, const BITMAPINFOHEADER* outFormat,
                                 void* outData) {
  if (!decompressMode_) return static_cast<DWORD>(ICERR_UNSUPPORTED);
  if (inFormat == nullptr || outFormat == nullptr) return static_cast<DWORD>(ICERR_BADPARAM);
  const bool hurry = (flags & ICDECOMPRESS_HURRYUP) != 0;
  // A hurried frame may come with no output buffer, because it is decoded only to keep the
  // references going.
  if (outData == nullptr && !hurry) return static_cast<DWORD>(ICERR_BADPARAM);
  LRESULT query = DecompressQuery(inFormat, outFormat);
  if (query != ICERR_OK) return static_cast<DWORD>(query);
  // This cannot be empty, because the query checked outFormat.
  const DibLayout layout = *DescribeDib(*outFormat);
  if (decoder_ == nullptr) {
    LRESULT begun = DecompressBegin(inFormat, outFormat);
    if (begun != ICERR_OK) return static_cast<DWORD>(begun);
  } else if (inFormat->biWidth != decWidth_ || Lines(*inFormat) != decHeight_) {
    return static_cast<DWORD>(ICERR_BADFORMAT);
  }

  const DWORD size = inFormat->biSizeImage;
  if ((flags & ICDECOMPRESS_NULLFRAME) != 0 || size == 0) {
    // Nothing changed since the last picture: give it again.
    if (hurry || !haveLast_) return static_cast<DWORD>(ICERR_OK);
    return decConverter_.FromFrame(lastFrame_, layout, outData)
               ? static_cast<DWORD>(ICERR_OK)
               : static_cast<DWORD>(ICERR_ERROR);
  }
  if (inData == nullptr) return static_cast<DWORD>(ICERR_BADPARAM);
  // The 64 MiB limit also keeps the int conversion below in range.
  if (size > kMaxCompressedFrame) return static_cast<DWORD>(ICERR_BADSIZE);

  // Any chunk not marked NOTKEYFRAME counts as a key. If it actually decodes to an inter picture,
  // the flush has cleared haveReference_, so the check below refuses it.
  if ((flags & ICDECOMPRESS_NOTKEYFRAME) == 0) {
    // A key frame: it needs nothing from before, so start afresh and decode
    // it the same whatever came earlier.
    avcodec_flush_buffers(decoder_);
    haveReference_ = false;
  }
  // The decoder's bit readers read a few bytes ahead: give it a padded copy.
  av_packet_unref(decPacket_);
  // av_new_packet allocates `size` bytes plus zeroed padding.
  if (av_new_packet(decPacket_, static_cast<int>(size)) < 0) {
    return static_cast<DWORD>(ICERR_MEMORY);
  }
  std::memcpy(decPacket_->data, inData, size);
  if (avcodec_send_packet(decoder_, decPacket_) < 0) return static_cast<DWORD>(ICERR_ERROR);
  av_frame_unref(decFrame_);
  if (avcodec_receive_frame(decoder_, decFrame_) < 0) return static_cast<DWORD>(ICERR_ERROR);
  // A decoded size other than the one the session began with is refused before conversion.
  if (decFrame_->width != decWidth_ || decFrame_->height != decHeight_) {
    return static_cast<DWORD>(ICERR_BADFORMAT);  // the stream says another size
  }
  // Every picture type other than P and B, intra included, counts as a reference.
  bool inter = decFrame_->pict_type == AV_PICTURE_TYPE_P || decFrame_->pict_type == AV_PICTURE_TYPE_B;
  if (inter && !haveReference_) {
    // Built on a grey stand-in for the missing key frame: not a picture.
    return static_cast<DWORD>(ICERR_ERROR);
  }
  haveReference_ = true;
  av_frame_unref(lastFrame_);
  // The picture moves into lastFrame_ for null frames, and decFrame_ is left empty for the next
  // receive.
  av_frame_move_ref(lastFrame_, decFrame_);
  haveLast_ = true;
  // A hurried frame keeps the picture and the references but skips the conversion.
  if (hurry) return static_cast<DWORD>(ICERR_OK);
  return decConverter_.FromFrame(lastFrame_, layout, outData) ? static_cast<DWORD>(ICERR_OK)
                                                              : static_cast<DWORD>(ICERR_ERROR);
}

}  // namespace vfw::detail
