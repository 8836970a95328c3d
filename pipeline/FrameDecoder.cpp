#include "pipeline/FrameDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/RecordingFile.h"

using rvf::FrameRecord;
using win::BYTE;
using win::FOURCC;

namespace {

constexpr FOURCC kMjpg = KVX_FOURCC('M', 'J', 'P', 'G');
constexpr FOURCC kMp42 = KVX_FOURCC('M', 'P', '4', '2');
constexpr FOURCC kYuy2 = KVX_FMT_YUY2;
constexpr std::uint32_t kCode201 = 201;

// Flags word of KVX_DecodeFrame: bit 0 key frame, bit 1 decode without
// drawing (the frames between a group's key frame and the wanted one).
constexpr std::uint32_t kFlagsKeyFrame = 1;
constexpr std::uint32_t kFlagsNoDraw = 2;
constexpr std::uint32_t kFlagsDraw = 0;

// Frame records are followed directly by their data.
constexpr win::WORD kDataOffset = 68;

// The MJPG path converts the whole record (width x height) through the two
// work buffers; the 24-bit one, at 3 bytes a pixel, is the smaller bound.
constexpr std::size_t kMjpgMaxPixels = kMjpgWorkBytes / 3;

// A group never reaches back further than into the previous index block, so
// the caller's record lies within two blocks of where the loading stopped.
constexpr int kMaxRewindSteps = 2 * rvf::kIndexSlots + CFrameDecoder::kGroupEntries;

bool IsKnownCodec(std::uint32_t codec) {
  return codec == kCode201 || codec == kMp42 || codec == kMjpg;
}

// The JPEG decoder addresses its picture top line first; turn it into a
// bottom-up DIB like every other decoder's.
void FlipRows(BYTE* picture, std::size_t rowBytes, int rows) {
  for (int top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    BYTE* a = picture + rowBytes * static_cast<std::size_t>(top);
    BYTE* b = picture + rowBytes * static_cast<std::size_t>(bottom);
    std::swap_ranges(a, a + rowBytes, b);
  }
}

}  // namespace

std::size_t CFrameDecoder::DecodedBytes(const FrameRecord& record) {
  std::size_t row = 0;
  switch (record.codec) {
    case kCode201: row = win::DibStride(record.width, 24); break;
    case kMp42:
    case kMjpg: row = win::DibStride(record.width, 16); break;
    default: return 0;
  }
  return row * kDecodeHeight;
}

int CFrameDecoder::Decode(const void* data, void* picture, const FrameRecord* record,
                          rvf::CRecordingFile* reader, win::BITMAPINFOHEADER* format,
                          std::size_t pictureBytes) {
  if (record == nullptr || picture == nullptr || format == nullptr) return kDecodeBadRecord;

  // Width and height come from the file: a picture that would not fit the
  // buffer it is decoded into, or the MJPG path's work buffers after it, is
  // not decoded, and the previous picture stays.
  const std::size_t needed = DecodedBytes(*record);
  if (IsKnownCodec(record->codec)) {
    const bool mjpg = record->codec == kMjpg;
    if (record->width == 0 || needed > pictureBytes) return kDecodeBadRecord;
    if (mjpg && (record->width % 2 != 0 ||
                 std::size_t(record->width) * record->height > kMjpgMaxPixels)) {
      return kDecodeBadRecord;
    }
  }

  KVX_HANDLE decoder = nullptr;
  int result = SelectDecoder(&decoder, record, format);
  if (result != 0) return result;

  std::uint32_t size = record->dataSize;
  std::uint32_t flags = kFlagsKeyFrame;
  if (record->groupOffset == 0) {
    if (data == nullptr) return kDecodeBadRecord;
    result = KVX_DecodeFrame(decoder, picture, data, &size, &flags);
  } else {
    // The frame depends on the earlier frames of its group: replay them from
    // the key frame, every time, so no decoder state need survive between calls.
    if (record->groupOffset != m_nGroupOffset || record->chunk.stamp != m_nGroupStamp) {
      result = LoadGroup(record, reader);
      if (result != 0) return result;  // the next frame of the group tries again
      m_nGroupOffset = record->groupOffset;
      m_nGroupStamp = record->chunk.stamp;
    }
    // Find the frame first: one that is not among the loaded entries costs
    // no decoding and leaves the picture as it was.
    int wanted = -1;
    for (int i = 0; i < kGroupEntries && m_group[i].sequence != 0; ++i) {
      if (m_group[i].sequence == record->chunk.sequence) {
        wanted = i;
        break;
      }
    }
    if (wanted < 0) return kDecodeNotInGroup;
    for (int i = 0; i < wanted; ++i) {
      size = m_group[i].dataSize;
      result = KVX_DecodeFrame(decoder, picture, m_pGroupBuffer.get() + m_group[i].bufferOffset,
                               &size, &flags);
      if (result != 0) return result;
      flags = kFlagsNoDraw;
    }
    size = m_group[wanted].dataSize;
    flags = kFlagsDraw;
    result = KVX_DecodeFrame(decoder, picture, m_pGroupBuffer.get() + m_group[wanted].bufferOffset,
                             &size, &flags);
  }

  if (result == 0 && record->codec == kCode201) {
    FlipRows(static_cast<BYTE*>(picture), win::DibStride(record->width, 24), kDecodeHeight);
  }
  return result;
}

int CFrameDecoder::SelectDecoder(KVX_HANDLE* out, const FrameRecord* record,
                                 win::BITMAPINFOHEADER* format) {
  const int width = record->width;
  int result = 0;
  KVX_HANDLE* slot = nullptr;
  win::WORD bitCount = 0;
  win::DWORD compression = win::BI_RGB;
  switch (record->codec) {
    case kCode201:
      slot = &m_hJpegDecoder;
      if (width != m_nJpegWidth || m_nJpegKind != static_cast<int>(kCode201) || *slot == nullptr) {
        result = AcquireDecoder(slot, kMjpg, KVX_FMT_RGB3, width);
        m_nJpegKind = static_cast<int>(kCode201);
        m_nJpegWidth = width;
      }
      bitCount = 24;
      break;
    case kMp42:
      slot = &m_hMpeg4Decoder;
      if (width != m_nMpeg4Width || *slot == nullptr) {
        result = AcquireDecoder(slot, kMp42, KVX_FMT_RGB2, width);
        m_nMpeg4Width = width;
      }
      bitCount = 16;
      break;
    case kMjpg:
      slot = &m_hJpegDecoder;
      if (width != m_nJpegWidth || m_nJpegKind != static_cast<int>(kMjpg) || *slot == nullptr) {
        result = AcquireDecoder(slot, kMjpg, kYuy2, width);
        m_nJpegKind = static_cast<int>(kMjpg);
        m_nJpegWidth = width;
      }
      bitCount = 16;
      compression = kYuy2;
      break;
    default:
      return kDecodeBadRecord;
  }
  *out = *slot;
  format->biBitCount = bitCount;
  format->biCompression = compression;
  return result;
}

int CFrameDecoder::AcquireDecoder(KVX_HANDLE* slot, FOURCC codec, FOURCC rawFormat, int width) {
  ReleaseDecoder(slot);
  *slot = KVX_AcquireCodec4CC(codec, CODEC_MODE_DECODE);
  if (*slot == nullptr) return kDecodeNoCodec;
  CodecParams params;
  std::memset(&params, 0, sizeof params);
  params.size = sizeof(CodecParams);
  KVX_GetParam(*slot, &params);
  params.pixelFormat = rawFormat;
  params.width = width;
  params.height = kDecodeHeight;  // whatever the record says
  KVX_SetParam(*slot, &params);
  KVX_DecodeStart(*slot);
  return 0;
}

void CFrameDecoder::ReleaseDecoder(KVX_HANDLE* slot) {
  if (*slot == nullptr) return;
  KVX_DecodeEnd(*slot);
  KVX_ReleaseCodec(*slot);
  *slot = nullptr;
}

int CFrameDecoder::LoadGroup(const FrameRecord* record, rvf::CRecordingFile* reader) {
  if (reader == nullptr) return kDecodeBadRecord;
  if (!m_pGroupBuffer) {
    m_pGroupBuffer.reset(new (std::nothrow) BYTE[kGroupBufferBytes]);
    if (!m_pGroupBuffer) return CODEC_E_NOMEMORY;
  }
  // The buffer is about to change: until this load succeeds, no group is loaded.
  m_nGroupOffset = 0;
  m_nGroupStamp = 0;
  std::memset(m_group, 0, sizeof m_group);

  FrameRecord current = reader->ReadGroupStart(*record);
  if (!IsFrame(current)) return kDecodeBadRecord;  // the reader has not moved

  // From here on the reader may stand in another index block than the
  // caller's record (the key frame's, or one further on): whatever happens,
  // it is brought back below.
  int result = current.dataOffset == kDataOffset ? 0 : kDecodeBadRecord;
  std::size_t position = 0;
  FrameRecord last = current;  // the last frame whose data was loaded
  for (int i = 0; result == 0;) {
    if (position + current.dataSize >= kGroupBufferBytes) break;
    if (!reader->ReadFrameData(current, m_pGroupBuffer.get() + position,
                               kGroupBufferBytes - position)) {
      // Without its key frame the group cannot be decoded: try again with
      // the next frame. Without a later frame, the frames from there on
      // are not in the group.
      if (i == 0) result = kDecodeBadRecord;
      break;
    }
    m_group[i] = {static_cast<std::uint32_t>(position), current.dataSize,
                  current.chunk.sequence};
    position += current.dataSize;
    last = current;

    current = reader->ReadNextFrame(nullptr, 0, current, 1);
    // The last group of a recording runs to the end of the stream.
    if (!IsFrame(current)) break;
    if (current.groupOffset == 0) break;  // the next key frame
    if (current.dataOffset != kDataOffset) {
      result = kDecodeBadRecord;
      break;
    }
    if (++i == kGroupEntries) break;
  }

  // The transfer steps on from the caller's record by the index block the
  // reader holds: walk the reader back (or on) to that record.
  FrameRecord at = IsFrame(current) ? current : last;
  for (int steps = 0; at.chunk.sequence != record->chunk.sequence; ++steps) {
    if (steps == kMaxRewindSteps) return kDecodeBadRecord;
    if (static_cast<std::uint32_t>(at.chunk.sequence) >
        static_cast<std::uint32_t>(record->chunk.sequence)) {
      at = reader->ReadPrevFrame(nullptr, 0, at, 1);
    } else {
      at = reader->ReadNextFrame(nullptr, 0, at, 1);
    }
    if (!IsFrame(at)) return kDecodeBadRecord;
  }
  return result;
}

void CFrameDecoder::Release() {
  ReleaseDecoder(&m_hJpegDecoder);
  ReleaseDecoder(&m_hMpeg4Decoder);
  m_nJpegKind = 0;
  m_nJpegWidth = 0;
  m_nMpeg4Width = 0;
  m_pGroupBuffer.reset();
  m_nGroupOffset = 0;
  m_nGroupStamp = 0;
  std::memset(m_group, 0, sizeof m_group);
}
