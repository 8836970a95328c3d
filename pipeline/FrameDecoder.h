// The frame decoder adapter: turns one frame record of a recording into an
// uncompressed picture through the codec library. It keeps one decoder for
// the JPEG-coded frames ("MJPG" and code 201) and one for the MPEG-4 frames
// ("MP42"), and decodes a frame that depends on earlier ones by replaying
// its group from the key frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KvxCodec.h"
#include "archive/RecordFormat.h"
#include "pipeline/ColorTables.h"
#include "platform/wintypes.h"

namespace rvf {
class CRecordingFile;
}

// Results of Decode besides 0 and the codec library's own frame statuses.
inline constexpr int kDecodeNoCodec = 1;        // no codec in the library has the decoder FourCC
inline constexpr int kDecodeNotInGroup = 13;    // the frame is not among its group's loaded frames
inline constexpr int kDecodeBadRecord = 22;     // unknown codec; unreadable or bad group record;
                                                // a picture that would not fit its buffer

// The picture buffer of the non-MJPG frames: 640 x 480 x 3 bytes.
inline constexpr std::size_t kPictureBytes = 921600;
// Every decoder is set up for 240 lines; 640-wide pictures are doubled later.
inline constexpr int kDecodeHeight = 240;

class CFrameDecoder {
 public:
  // One frame of the loaded group.
  struct GroupEntry {
    std::uint32_t bufferOffset;  // where the frame's data starts in the group buffer
    std::uint32_t dataSize;      // bytes of data
    std::int32_t sequence;       // the record's sequence; 0 = empty entry
  };
  static constexpr int kGroupEntries = 16;
  static constexpr std::size_t kGroupBufferBytes = 262144;

  CFrameDecoder() = default;
  // Frees the group buffer. The decoder handles are left to Release (the
  // codec library frees what is left at KVX_CodecClose): a destructor running
  // after the library was closed must not touch them.
  ~CFrameDecoder() = default;
  CFrameDecoder(const CFrameDecoder&) = delete;
  CFrameDecoder& operator=(const CFrameDecoder&) = delete;

  // Decodes `record` into `picture`. `data` holds the record's own compressed
  // data; `reader` is the open recording, used only for frames of a group
  // (their data comes from the group buffer); `format` gets the decoded
  // picture's biBitCount and biCompression. `pictureBytes` is the size of
  // `picture`: a picture that would not fit is not decoded.
  //
  // Pictures are left in bottom-up DIB row order, 240 lines: "MJPG" frames as
  // YUY2 (top line first, for YuyvToBgr24 to turn over), code 201 frames as
  // 24-bit BGR, "MP42" frames as 16-bit 5-5-5.
  //
  // Returns 0, kDecodeNoCodec, kDecodeNotInGroup, kDecodeBadRecord or the
  // status of KVX_DecodeFrame. On any failure the picture may hold what the
  // decoder had written so far, except that a frame that would not fit the
  // picture (or, for "MJPG", the work buffers of the conversion: an odd width
  // or more than 204,800 pixels) is not decoded at all and gives
  // kDecodeBadRecord with `picture` and `format` untouched.
  int Decode(const void* data, void* picture, const rvf::FrameRecord* record,
             rvf::CRecordingFile* reader, win::BITMAPINFOHEADER* format,
             std::size_t pictureBytes);

  // Ends and releases both decoders and frees the group buffer. Safe to call
  // more than once; must run before KVX_CodecClose.
  void Release();

  // State, for tests.
  std::uint32_t GroupOffset() const { return m_nGroupOffset; }
  const GroupEntry& Entry(int i) const { return m_group[i]; }
  KVX_HANDLE JpegDecoder() const { return m_hJpegDecoder; }
  KVX_HANDLE Mpeg4Decoder() const { return m_hMpeg4Decoder; }

  // Bytes of the picture the decoder for `record` writes: 240 rows as its
  // codec family pads them; 0 for a codec this adapter does not know.
  static std::size_t DecodedBytes(const rvf::FrameRecord& record);

 private:
  int SelectDecoder(KVX_HANDLE* out, const rvf::FrameRecord* record,
                    win::BITMAPINFOHEADER* format);
  int AcquireDecoder(KVX_HANDLE* slot, win::FOURCC codec, win::FOURCC rawFormat, int width);
  // Ends and releases the decoder in the slot and empties the slot.
  void ReleaseDecoder(KVX_HANDLE* slot);
  int LoadGroup(const rvf::FrameRecord* record, rvf::CRecordingFile* reader);

  int m_nJpegKind = 0;  // 201 or "MJPG": what the JPEG slot was set up for; 0 = none
  int m_nMpeg4Width = 0;
  int m_nJpegWidth = 0;
  KVX_HANDLE m_hJpegDecoder = nullptr;
  KVX_HANDLE m_hMpeg4Decoder = nullptr;
  std::uint32_t m_nGroupOffset = 0;  // groupOffset of the group in the buffer; 0 = none
  // Hour and camera (stamp) of that group's recording: another recording may
  // have a group at the same offset.
  std::uint32_t m_nGroupStamp = 0;
  std::unique_ptr<win::BYTE[]> m_pGroupBuffer;  // kGroupBufferBytes, allocated on first use
  GroupEntry m_group[kGroupEntries]{};
};
