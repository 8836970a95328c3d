#include "pipeline/DecodeStage.h"

#include <span>

#include "KvxCodec.h"
#include "pipeline/ColorTables.h"

namespace {

// The largest picture the decode path holds: the MJPG work buffers take
// 204,800 pixels, the picture 640 x 480 x 3 bytes.
constexpr int kMaxPixels = static_cast<int>(kMjpgWorkBytes / 3);
constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 480;

bool IsSupportedFrameSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxWidth && height <= kMaxHeight &&
         width * height <= kMaxPixels;
}

}  // namespace

const char* DecodeStatusText(int status) {
  switch (status) {
    case 0: return "decoded";
    // The adapter's "no codec" and the library's "engine call failed" share
    // the number 1; callers tell a missing decoder from the adapter's slot.
    case kDecodeNoCodec: return "the decoder failed on its data";
    case kDecodeNotInGroup: return "frame not found in its group";
    case kDecodeBadRecord: return "unknown codec, unsupported size, or data or group unreadable";
    case CODEC_E_NOMEMORY: return "out of memory";
    case CODEC_E_HANDLE: return "decoder unavailable";
    default: return "the decoder refused the data";
  }
}

bool CDecodeStage::HasDecoderFor(std::uint32_t codec) const {
  if (codec == rvf::kCodecMJPG || codec == rvf::kCodecJpeg201) return m_decoder.JpegDecoder() != nullptr;
  if (codec == rvf::kCodecMP42) return m_decoder.Mpeg4Decoder() != nullptr;
  return false;
}

int CDecodeStage::Decode(const SourceFrame& frame, rvf::CRecordingFile* groupReader,
                         Picture& picture) {
  const rvf::FrameRecord& record = frame.record;
  if (!IsSupportedFrameSize(record.width, record.height)) return kDecodeBadRecord;
  // A frame of a group is decoded from the group's data; a frame on its own
  // needs its own data.
  if (record.groupOffset == 0 && !frame.dataRead) return kDecodeBadRecord;

  const void* frameData = frame.dataRead ? frame.data.data() : nullptr;
  if (record.codec == rvf::kCodecMJPG && record.height == kDecodeHeight && record.width % 2 == 0) {
    // The recorder's own frames, in one pass: YUY2 from the decoder straight
    // into the picture as 5-5-5, each line twice for 640-wide frames (the
    // words the 24-bit step and DoubleLines make). Only a frame that decoded
    // touches the picture.
    m_yuyv.resize(kMjpgWorkBytes);
    win::BITMAPINFOHEADER format{};
    const int status =
        m_decoder.Decode(frameData, m_yuyv.data(), &record, groupReader, &format, m_yuyv.size());
    if (status != 0) return status;
    const int repeat = record.width == 640 ? 2 : 1;
    picture.width = record.width;
    picture.height = kDecodeHeight * repeat;
    picture.format = PixelFormat::Rgb555;
    picture.bottomUp = true;
    picture.stride = win::DibStride(record.width, 16);
    picture.bytes.resize(picture.SizeBytes());
    std::span<win::WORD> words(reinterpret_cast<win::WORD*>(picture.bytes.data()), picture.bytes.size() / 2);
    return g_colorTables.YuyvToRgb16(std::span<const win::BYTE>(m_yuyv), words, record.width,
                                     record.height, repeat)
               ? 0
               : kDecodeBadRecord;
  }

  const unsigned pixels = static_cast<unsigned>(record.width) * record.height;
  // Decoded as 240 rows into a buffer that holds the largest picture, then
  // cut to its own size (the capacity stays for the next frame).
  m_work.bytes.resize(kPictureBytes);
  std::span<win::BYTE> target(m_work.bytes);
  std::span<win::WORD> target16(reinterpret_cast<win::WORD*>(m_work.bytes.data()), kPictureBytes / 2);
  win::BITMAPINFOHEADER decoded{};
  const void* data = frame.dataRead ? frame.data.data() : nullptr;
  int status;
  if (record.codec == rvf::kCodecMJPG) {
    // YUY2, then 24-bit, then 16-bit 5-5-5.
    m_yuyv.resize(kMjpgWorkBytes);
    m_bgr.resize(kMjpgWorkBytes);
    status = m_decoder.Decode(data, m_yuyv.data(), &record, groupReader, &decoded, m_yuyv.size());
    if (status != 0) return status;
    if (!g_colorTables.YuyvToBgr24(std::span<const win::BYTE>(m_yuyv), std::span<win::BYTE>(m_bgr),
                                   record.width, record.height))
      return kDecodeBadRecord;
    if (!Bgr24ToRgb16(std::span<const win::BYTE>(m_bgr), target16, pixels)) return kDecodeBadRecord;
  } else if (record.codec == rvf::kCodecJpeg201) {
    // Code 201 frames decode to 24 bits: packed to 5-5-5 like every other.
    m_bgr.resize(kMjpgWorkBytes);
    status = m_decoder.Decode(data, m_bgr.data(), &record, groupReader, &decoded, m_bgr.size());
    if (status != 0) return status;
    if (!Bgr24ToRgb16(std::span<const win::BYTE>(m_bgr), target16, pixels)) return kDecodeBadRecord;
  } else {
    status = m_decoder.Decode(data, target.data(), &record, groupReader, &decoded, target.size());
    if (status != 0) return status;
  }

  // 640-wide pictures are stored as 240 lines: each line twice.
  const bool doubled = record.width == 640;
  if (doubled) DoubleLines(m_work.bytes.data(), 16);
  m_work.width = record.width;
  m_work.height = doubled ? 2 * kDecodeHeight : kDecodeHeight;
  m_work.format = PixelFormat::Rgb555;
  m_work.bottomUp = true;
  m_work.stride = win::DibStride(record.width, 16);
  m_work.bytes.resize(m_work.SizeBytes());
  std::swap(m_work, picture);
  return 0;
}
