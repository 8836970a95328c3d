// The objects behind the AVIFile handles (internal to this library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/avifile/AviFile.h"
#include "platform/avifile/RiffWriter.h"

namespace avifile {

struct AviStreamObject {
  virtual ~AviStreamObject() = default;
  virtual HRESULT SetFormat(LONG position, const void* format, LONG cbFormat) = 0;
  virtual HRESULT Write(LONG start, LONG samples, const void* buffer, LONG cbBuffer, DWORD flags,
                        LONG* samplesWritten, LONG* bytesWritten) = 0;
  virtual void Info(AVISTREAMINFOA* info) const = 0;
  // Records the compressor (handler FourCC, quality) of a compressed stream
  // made over this one in the stream header.
  virtual void SetCompressor(DWORD handler, DWORD quality) = 0;
  // Called once when the count reaches 0, before the object is deleted.
  virtual void LastRelease() = 0;

  ULONG refs = 1;
};

// The file with its one stream. The stream's handle (FileStream) is a thin
// object; the stream's state lives here because the header needs it until
// the file is finished.
struct AviFileObject {
  ULONG refs = 1;
  RiffFile out;

  bool hasStream = false;
  bool streamHandleAlive = false;
  AVISTREAMINFOA info{};
  std::vector<std::uint8_t> format;  // "strf"
  FOURCC chunkId = 0;                // "00dc" or "00db"

  bool started = false;  // header written, "movi" open
  bool finished = false;
  HRESULT finishResult = AVIERR_OK;

  // Counters for the header.
  std::uint32_t samples = 0;  // strh dwLength (all segments)
  std::uint32_t firstSegmentSamples = 0;
  std::uint32_t maxChunk = 0;
  std::uint64_t dataBytes = 0;
  bool hasIndex = true;  // idx1 present

  // Samples of the current RIFF segment.
  struct Entry {
    std::uint64_t offset;  // chunk header, from the start of the file
    std::uint32_t size;
    bool key;
  };
  std::vector<Entry> entries;

  // OpenDML: segments already ended, one super index entry each.
  struct SegmentIndex {
    std::uint64_t offset;  // the "ix00" chunk
    std::uint32_t size;    // its whole size, header included
    std::uint32_t duration;
  };
  std::vector<SegmentIndex> superIndex;
  bool odml = false;
  std::uint64_t riffStart = 0;  // current RIFF header
  std::uint64_t moviStart = 0;  // current "movi" LIST header
  std::uint32_t segment = 0;    // 0 = the "AVI " RIFF

  HRESULT SetFormat(LONG position, const void* data, LONG cb);
  HRESULT WriteSamples(LONG start, LONG count, const void* buffer, LONG cb, DWORD flags,
                       LONG* samplesWritten, LONG* bytesWritten);
  HRESULT Finish();

 private:
  std::vector<std::uint8_t> BuildHeader() const;
  std::vector<std::uint8_t> BuildStandardIndex() const;
  std::vector<std::uint8_t> BuildLegacyIndex() const;
  HRESULT Start();
  HRESULT AppendSample(const void* data, std::uint32_t size, bool key);
  HRESULT StartNextSegment();
};

}  // namespace avifile
