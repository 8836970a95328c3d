// Writes an hour recording the way the recorder does: file header and stream
// headers, then "TEXT", "VIDO" and "AUDO" chunks as they come, each stream's
// chunks chained through prevOffset/nextOffset, and per stream a chain of
// 512-slot index blocks (a block is placed in the file when its first slot is
// used and rewritten as it fills). Used by rvfgen, tests and benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/RecordFormat.h"
#include "platform/time/Time.h"

namespace rvf {

// A caption text stored with a frame.
struct CaptionText {
  DWORD color = 0x00FFFFFF;  // 0x00BBGGRR
  WORD lineBase = 0;
  std::string text;  // 8-bit, lines separated by "\n"; at most 65535 bytes
};

enum class GroupRole {
  Alone,  // decodes on its own: groupOffset 0
  Key,    // first frame of a group: groupOffset 0, later frames point here
  Delta,  // inside a group: groupOffset = the group's key frame
};

struct FrameInput {
  DWORD clock = 0;  // PackClockFields
  WORD width = 320;
  WORD height = 240;
  DWORD codec = kCodecMJPG;
  GroupRole role = GroupRole::Alone;
  std::span<const BYTE> data;
  const CaptionText* text = nullptr;  // optional caption
};

class CRecordingWriter {
 public:
  CRecordingWriter() = default;
  ~CRecordingWriter();
  CRecordingWriter(const CRecordingWriter&) = delete;
  CRecordingWriter& operator=(const CRecordingWriter&) = delete;

  // Creates (replaces) the file at path for that hour (minutes and seconds are
  // dropped) and camera. false when the file cannot be created.
  bool Create(const std::string& path, int camera, platform::TimeValue hour, DWORD createdClock);
  // Appends a frame, preceded by its "TEXT" chunk when input.text is set.
  bool AddFrame(const FrameInput& input);
  // Appends an audio chunk (with its own index chain).
  bool AddAudio(DWORD clock, std::span<const BYTE> data);
  // Writes the open index blocks and the stream headers, and closes the file.
  bool Finish();

  DWORD FrameCount() const { return m_video.count; }
  // File offset of the last frame record written (0 = none yet).
  DWORD LastFrameOffset() const { return m_video.last; }

 private:
  struct Chain {  // one stream's chunks and index blocks
    DWORD id = 0;
    DWORD count = 0;
    LONG first = kNoChunk;
    DWORD last = 0;
    LONG firstIndex = kNoChunk;
    DWORD lastIndex = 0;
    IndexBlock block{};  // the block being filled
    bool blockOpen = false;
  };

  bool Append(const std::vector<BYTE>& bytes);
  bool WriteAt(std::uint64_t offset, const std::vector<BYTE>& bytes);
  bool FlushPending();
  bool LinkChunk(Chain& chain, DWORD offset);
  bool OpenSlot(Chain& chain);
  bool WriteBlock(const IndexBlock& block);
  ChunkHeader Header(FOURCC tag, DWORD offset, LONG prev, DWORD next, DWORD payload);

  int m_fd = -1;
  std::uint64_t m_end = 0;           // file length including pending bytes
  std::uint64_t m_pendingStart = 0;  // file offset of m_pending[0]
  std::vector<BYTE> m_pending;       // appended bytes not yet written
  DWORD m_stamp = 0;
  DWORD m_hourTime = 0;
  DWORD m_createdClock = 0;
  LONG m_nextSequence = 0;
  DWORD m_lastText = 0;
  LONG m_firstText = kNoChunk;
  DWORD m_textCount = 0;
  DWORD m_groupKey = 0;
  Chain m_video;
  Chain m_audio;
};

}  // namespace rvf
