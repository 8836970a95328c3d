/*
 * Builds a recording file from scratch, appending chunks in the order callers add them and
 * patching earlier bytes in place as the chains grow. Create reserves zeroed space for the file
 * and stream headers. AddFrame and AddAudio then append index blocks, caption texts and frames
 * behind that space, holding appended bytes in a pending buffer that is written in large batches.
 * Finish writes the open index blocks and all the headers, then closes the file. Each chunk header
 * takes the next sequence number from Header, so the order of calls fixes the sequence order.
 */
#include "archive/RecordingWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace rvf {

namespace {
// The pending buffer is written out once it reaches 4 MiB, which keeps most of the file in a few
// large pwrite calls.
constexpr std::size_t kFlushBytes = 4u << 20;  // appended bytes held before a write
}  // namespace

CRecordingWriter::~CRecordingWriter() {
  if (m_fd >= 0) ::close(m_fd);
}

ChunkHeader CRecordingWriter::Header(FOURCC tag, DWORD offset, LONG prev, DWORD next,
                                     DWORD payload) {
  // The post-increment hands out the current number and advances it, so each call uses up one
  // sequence.
  return ChunkHeader{tag, m_stamp, m_nextSequence++, offset, payload, prev, next};
}

bool CRecordingWriter::Create(const std::string& path, int camera, platform::TimeValue hour,
                              DWORD createdClock) {
  // Calling Create on an open writer closes the previous file without finishing it.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd < 0) return false;
  std::tm tm{};
  if (!platform::LocalFields(hour, tm)) return false;
  // Rebuilding the time from the hour fields drops any minutes and seconds in hour.
  m_hourTime = static_cast<DWORD>(
      platform::MakeLocalTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, 0, 0));
  m_stamp = PackStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, camera);
  m_createdClock = createdClock;
  m_nextSequence = 4;  // 0 the file header, 1..3 the stream headers
  m_pending.assign(kFirstDataOffset, 0);  // headers are written by Finish
  m_pendingStart = 0;
  m_end = kFirstDataOffset;
  m_video = Chain{};
  m_video.id = kStreamVideo;
  m_audio = Chain{};
  m_audio.id = kStreamAudio;
  m_lastText = 0;
  m_firstText = kNoChunk;
  m_textCount = 0;
  m_groupKey = 0;
  return true;
}

bool CRecordingWriter::FlushPending() {
  std::size_t done = 0;
  while (done < m_pending.size()) {
    // pwrite may write fewer bytes than asked, so the loop continues from where it stopped. EINTR
    // is retried, while a return of 0 or another error ends with false and the buffer is kept.
    ssize_t put = ::pwrite(m_fd, m_pending.data() + done, m_pending.size() - done,
                           static_cast<off_t>(m_pendingStart + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  // After a full write the buffer starts at the current end of the file, so offsets below
  // m_pendingStart are on disk.
  m_pendingStart = m_end;
  m_pending.clear();
  return true;
}

bool CRecordingWriter::Append(const std::vector<BYTE>& bytes) {
  // Chunk offsets and next fields are DWORDs, so an append that would pass 4 GiB is refused before
  // anything is buffered.
  if (m_end + bytes.size() > 0xFFFFFFFFu) return false;  // offsets are 32-bit
  m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
  m_end += bytes.size();
  if (m_pending.size() >= kFlushBytes) return FlushPending();
  return true;
}

// Rewrites bytes already placed: in the pending buffer when they are still
// there, else in the file.
bool CRecordingWriter::WriteAt(std::uint64_t offset, const std::vector<BYTE>& bytes) {
  std::size_t n = bytes.size();
  // Bytes below m_pendingStart go to the file and the rest go into the buffer. With m_pendingStart
  // at 100, offset 96 and 8 bytes, 4 bytes go to the file and 4 go to buffer index 0.
  std::size_t inFile = offset < m_pendingStart
                           ? static_cast<std::size_t>(std::min<std::uint64_t>(n, m_pendingStart - offset))
                           : 0;
  if (inFile > 0) {
    ssize_t put = ::pwrite(m_fd, bytes.data(), inFile, static_cast<off_t>(offset));
    if (put != static_cast<ssize_t>(inFile)) return false;
  }
  if (inFile < n) {
    std::uint64_t at = offset + inFile - m_pendingStart;
    // The rewrite must lie inside bytes already appended; a range reaching past m_end fails.
    if (at + (n - inFile) > m_pending.size()) return false;
    std::memcpy(m_pending.data() + at, bytes.data() + inFile, n - inFile);
  }
  return true;
}

bool CRecordingWriter::WriteBlock(const IndexBlock& block) {
  std::vector<BYTE> bytes;
  Encode(block, bytes);
  return WriteAt(block.chunk.offset, bytes);
}

// Chains a new chunk behind the stream's last one (its nextOffset field).
bool CRecordingWriter::LinkChunk(Chain& chain, DWORD offset) {
  if (chain.count > 0) {
    std::vector<BYTE> next;
    ByteWriter(next).U32(offset);
    // A write in place is needed because the previous chunk may already be flushed to disk.
    if (!WriteAt(chain.last + 24, next)) return false;  // nextOffset of the previous chunk
  } else {
    // With no previous chunk, this offset becomes the stream's first chunk.
    chain.first = static_cast<LONG>(offset);
  }
  chain.last = offset;
  ++chain.count;
  return true;
}

// Takes the next slot of the stream's index; opens a new block (placed at the
// end of the file, before the chunk it indexes) when the current one is full.
bool CRecordingWriter::OpenSlot(Chain& chain) {
  if (!chain.blockOpen || chain.block.entryCount == kIndexSlots) {
    // The block goes at the current end, so it lies ahead of the chunk that takes its first slot.
    DWORD at = static_cast<DWORD>(m_end);
    IndexBlock block{};
    LONG prev = chain.blockOpen ? static_cast<LONG>(chain.block.chunk.offset) : kNoPrev;
    block.chunk = Header(kTagIndex, at, prev, kNoNext,
                         static_cast<DWORD>(kIndexBlockSize - kChunkHeaderSize));
    block.reserved28 = chain.id;
    block.reserved32 = chain.blockOpen ? chain.block.reserved32 + 1 : 0;  // block number
    // The full block already on disk is written again so that its nextOffset field points at the
    // new block.
    if (chain.blockOpen) {
      chain.block.chunk.nextOffset = at;
      if (!WriteBlock(chain.block)) return false;
    } else {
      chain.firstIndex = static_cast<LONG>(at);
    }
    std::vector<BYTE> bytes;
    Encode(block, bytes);
    if (!Append(bytes)) return false;
    chain.block = block;
    chain.blockOpen = true;
    chain.lastIndex = at;
  }
  return true;
}

bool CRecordingWriter::AddFrame(const FrameInput& input) {
  if (m_fd < 0) return false;
  // The slot is opened before anything is appended, so a new index block comes before this frame's
  // text and data.
  if (!OpenSlot(m_video)) return false;

  DWORD textOffset = 0;
  if (input.text != nullptr) {
    // textLength is a WORD, so text longer than 65535 bytes rejects the whole frame.
    if (input.text->text.size() > 0xFFFF) return false;
    textOffset = static_cast<DWORD>(m_end);
    TextRecord text{};
    // The text chunk takes its sequence number before the frame does and is placed right before
    // it. The frame then records its offset in textOffset.
    text.chunk = Header(kTagText, textOffset, m_textCount > 0 ? static_cast<LONG>(m_lastText) : kNoPrev,
                        kNoNext, static_cast<DWORD>(kTextRecordSize - kChunkHeaderSize + input.text->text.size()));
    text.textColor = input.text->color;
    text.lineBase = input.text->lineBase;
    text.textLength = static_cast<WORD>(input.text->text.size());
    if (m_textCount > 0) {
      std::vector<BYTE> next;
      ByteWriter(next).U32(textOffset);
      if (!WriteAt(m_lastText + 24, next)) return false;
    } else {
      m_firstText = static_cast<LONG>(textOffset);
    }
    m_lastText = textOffset;
    ++m_textCount;
    std::vector<BYTE> bytes;
    Encode(text, bytes);
    bytes.insert(bytes.end(), input.text->text.begin(), input.text->text.end());
    if (!Append(bytes)) return false;
  }

  DWORD offset = static_cast<DWORD>(m_end);
  FrameRecord record{};
  record.chunk = Header(kTagVideo, offset, m_video.count > 0 ? static_cast<LONG>(m_video.last) : kNoPrev,
                       kNoNext, static_cast<DWORD>(kFrameRecordSize - kChunkHeaderSize + input.data.size()));
  record.dataOffset = kFrameRecordSize;
  record.clock = input.clock;
  record.width = input.width;
  record.height = input.height;
  record.codec = input.codec;
  record.dataSize = static_cast<DWORD>(input.data.size());
  record.textOffset = textOffset;
  switch (input.role) {
    case GroupRole::Alone: record.groupOffset = 0; break;
    case GroupRole::Key:
      record.groupOffset = 0;
      m_groupKey = offset;
      break;
    // A delta frame points at the last key frame added. Before any key frame it points at 0, the
    // same as a frame that decodes on its own.
    case GroupRole::Delta: record.groupOffset = m_groupKey; break;
  }
  IndexBlock& block = m_video.block;
  // The slot number is read before entryCount advances, so the first frame of a block has slot 0.
  record.indexSlot = block.entryCount;
  if (!LinkChunk(m_video, offset)) return false;
  block.slotKeys[block.entryCount] = input.clock;  // the recorder's key: the frame's clock
  block.slotOffsets[block.entryCount] = offset;
  ++block.entryCount;
  std::vector<BYTE> bytes;
  Encode(record, bytes);
  bytes.insert(bytes.end(), input.data.begin(), input.data.end());
  if (!Append(bytes)) return false;
  // A full block is final: put it in place now.
  if (block.entryCount == kIndexSlots) return WriteBlock(block);
  return true;
}

// Audio follows the same steps as video, without text or group offsets.
bool CRecordingWriter::AddAudio(DWORD clock, std::span<const BYTE> data) {
  if (m_fd < 0) return false;
  if (!OpenSlot(m_audio)) return false;
  DWORD offset = static_cast<DWORD>(m_end);
  AudioRecord audio{};
  audio.chunk = Header(kTagAudio, offset, m_audio.count > 0 ? static_cast<LONG>(m_audio.last) : kNoPrev,
                       kNoNext, static_cast<DWORD>(kAudioRecordSize - kChunkHeaderSize + data.size()));
  audio.dataOffset = kAudioRecordSize;
  std::memcpy(audio.reserved30 + 2, &clock, sizeof clock);  // clock, as frames keep it at 32
  audio.dataSize = static_cast<DWORD>(data.size());
  IndexBlock& block = m_audio.block;
  if (!LinkChunk(m_audio, offset)) return false;
  block.slotKeys[block.entryCount] = clock;
  block.slotOffsets[block.entryCount] = offset;
  ++block.entryCount;
  std::vector<BYTE> bytes;
  Encode(audio, bytes);
  bytes.insert(bytes.end(), data.begin(), data.end());
  if (!Append(bytes)) return false;
  if (block.entryCount == kIndexSlots) return WriteBlock(block);
  return true;
}

bool CRecordingWriter::Finish() {
  if (m_fd < 0) return false;
  bool ok = true;
  // Evaluation stops at the first failed write, but the file is still closed below.
  if (m_video.blockOpen) ok = ok && WriteBlock(m_video.block);
  if (m_audio.blockOpen) ok = ok && WriteBlock(m_audio.block);

  FileHeader header{};
  // The file header uses sequence 0, and the stream headers use 1 to 3, matching the numbers
  // reserved in Create.
  header.chunk = ChunkHeader{kTagFile, m_stamp, 0, 0, kFileHeaderSize - kChunkHeaderSize, kNoPrev, kNoNext};
  header.version = kFileVersion;
  std::memcpy(header.maker, kMaker, sizeof kMaker - 1);
  header.hourTime = m_hourTime;
  header.createdClock = m_createdClock;
  header.videoStreamOffset = kVideoStreamOffset;
  header.audioStreamOffset = kAudioStreamOffset;
  header.textStreamOffset = kTextStreamOffset;
  std::vector<BYTE> bytes;
  Encode(header, bytes);

  auto stream = [&](LONG sequence, DWORD offset, DWORD id, DWORD count, LONG first, DWORD last,
                    LONG firstIndex, DWORD lastIndex) {
    StreamHeader s{};
    s.chunk = ChunkHeader{kTagStream, m_stamp, sequence, offset, kStreamHeaderSize - kChunkHeaderSize,
                          kNoPrev, kNoNext};
    s.streamId = id;
    s.chunkCount = count;
    s.firstChunk = first;
    s.lastChunk = last;
    s.firstIndex = firstIndex;
    s.lastIndex = lastIndex;
    Encode(s, bytes);
  };
  stream(1, kVideoStreamOffset, kStreamVideo, m_video.count, m_video.first, m_video.last,
         m_video.firstIndex, m_video.lastIndex);
  stream(2, kAudioStreamOffset, kStreamAudio, m_audio.count, m_audio.first, m_audio.last,
         m_audio.firstIndex, m_audio.lastIndex);
  // Text has no index chain, so its index fields stay empty.
  stream(3, kTextStreamOffset, kStreamText, m_textCount, m_firstText, m_lastText, kNoChunk, 0);
  // The header and the three stream headers are encoded into one contiguous buffer and written at
  // offset 0. This lands in the reserved zeroed space, in the pending buffer or on disk, wherever
  // it now lies.
  ok = ok && WriteAt(0, bytes) && FlushPending();
  // A failed close also makes Finish fail. The descriptor is forgotten either way.
  ok = (::close(m_fd) == 0) && ok;
  m_fd = -1;
  return ok;
}

}  // namespace rvf
