// Recording file: hour file opening, chunk headers, frame walking, index chains.
#include "archive/RecordingFile.h"

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace rvf {

namespace fs = std::filesystem;

namespace {

FrameRecord Failed(FrameRecord rec) {
  rec.chunk.sequence = -1;
  return rec;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The folder that holds a file path (with its trailing separator dropped).
std::string ParentFolder(const std::string& path) {
  auto cut = path.find_last_of(kPathSeparator);
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Removes a folder when it is empty; a folder that still holds files stays.
void RemoveEmptyFolder(const std::string& folder) {
  if (!folder.empty()) ::rmdir(folder.c_str());
}

}  // namespace

CRecordingFile::CRecordingFile()
    : m_indexVideo(std::make_unique<IndexBlock>()), m_indexAudio(std::make_unique<IndexBlock>()) {
  Reset();
}

CRecordingFile::~CRecordingFile() { Close(); }

void CRecordingFile::Reset() {
  m_strSaveFolder.clear();
  m_strFilePath.clear();
  m_strLogPath.clear();
  m_strOpenFolder.clear();
  m_nNextSequence = 0;
  m_pLogVideo.clear();
  m_pLogAudio.clear();
  m_nLogVideo = 0;
  m_nLogAudio = 0;
  m_nSlot = 0;
}

bool CRecordingFile::IsRecordingOpen() const { return m_fileRecording.IsOpen(); }
bool CRecordingFile::IsLogOpen() const { return m_fileLog.IsOpen(); }

// ---------------------------------------------------------------- reading

bool CRecordingFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  if (!m_fileRecording.Seek(offset)) return false;
  return m_fileRecording.Read(buffer, size) == size;
}

template <typename Record>
bool CRecordingFile::ReadRecordAt(std::uint64_t offset, Record& out) {
  std::array<BYTE, sizeof(Record)> bytes{};
  bool full = ReadAt(offset, bytes.data(), bytes.size());
  Decode(bytes, out);  // a short read leaves zeros in the missing part
  return full;
}

// An index block is usable when it is a valid "INDX" chunk with 1..512 used
// slots that names the offset it was read from as its own.
bool CRecordingFile::ReadIndexAt(std::uint64_t offset, IndexBlock& out) {
  bool full = ReadRecordAt(offset, out);
  return full && IsIndex(out) && out.chunk.offset == offset;
}

// dataSize is checked against the caller's buffer before anything is read
// into it; the read itself is checked against the file.
bool CRecordingFile::ReadDataAt(std::uint64_t offset, DWORD dataSize, BYTE* data,
                                std::size_t capacity) {
  if (dataSize > capacity) return false;
  if (dataSize == 0) return true;
  if (data == nullptr) return false;
  return ReadAt(offset, data, dataSize);
}

// ---------------------------------------------------------------- hour file

BOOL CRecordingFile::OpenHourFile(TimeValue time) {
  CloseHourFile();
  if (time != 0 && !m_bOneFile) {
    if (m_strSaveFolder.empty()) return win::FALSE;
    std::string day = DayFolder(time);
    std::string path = day + HourFileName(time, ".rvf");
    // Paths pass through fixed buffers: a longer one is refused, never cut.
    if (day.empty() || path.size() > static_cast<std::size_t>(win::MAX_PATH - 1))
      return win::FALSE;
    if (!Exists(day)) {
      std::error_code ec;
      if (!fs::create_directory(day, ec)) return win::FALSE;
    }
    m_strFilePath = path;
    std::tm tm{};
    if (platform::LocalFields(time, tm))
      m_timeHour = platform::MakeLocalTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                           tm.tm_hour, 0, 0);
  }
  if (m_strFilePath.empty()) return win::FALSE;

  if (!Exists(m_strFilePath)) {
    if (m_bReadOnly) return win::FALSE;
    m_nNextSequence = 0;
    if (!m_fileRecording.Open(m_strFilePath, CSafeFile::Mode::CreateReadWrite)) return win::FALSE;
    CreateHeader();
    return win::TRUE;
  }

  // The recorder may still be writing the file; nothing locks it. A reader
  // that is not writable never opens the recording for writing.
  bool opened = !m_bReadOnly && m_fileRecording.Open(m_strFilePath, CSafeFile::Mode::ReadWrite);
  if (!opened) opened = m_fileRecording.Open(m_strFilePath, CSafeFile::Mode::ReadOnly);
  if (!opened) return win::FALSE;

  std::array<BYTE, kFileHeaderSize + 3 * kStreamHeaderSize> bytes{};
  bool full = ReadAt(0, bytes.data(), bytes.size());
  std::span<const BYTE> all(bytes);
  Decode(all.subspan(0, kFileHeaderSize), m_header);
  Decode(all.subspan(kVideoStreamOffset, kStreamHeaderSize), m_streamVideo);
  Decode(all.subspan(kAudioStreamOffset, kStreamHeaderSize), m_streamAudio);
  Decode(all.subspan(kTextStreamOffset, kStreamHeaderSize), m_streamText);
  bool valid = m_header.chunk.tag == kTagFile && m_streamVideo.chunk.tag == kTagStream &&
               m_streamAudio.chunk.tag == kTagStream && m_streamText.chunk.tag == kTagStream;
  if (!full || (m_header.version >> 24) != 0x04 || !valid) {
    m_fileRecording.Close();
    return win::FALSE;
  }
  m_nNextSequence =
      4 + m_streamVideo.chunkCount + m_streamAudio.chunkCount + m_streamText.chunkCount;

  if (!ReadLastFrame(&m_frame, nullptr, 0)) {
    m_frame = FrameRecord{};
    *m_indexVideo = IndexBlock{};
  }
  if (!ReadLastAudio(&m_audio, nullptr, 0)) {
    m_audio = AudioRecord{};
    *m_indexAudio = IndexBlock{};
  }
  return win::TRUE;
}

ChunkHeader CRecordingFile::MakeChunkHeader(FOURCC tag, DWORD offset, LONG prevOffset,
                                            DWORD nextOffset, DWORD payloadSize) {
  ChunkHeader h{};
  h.tag = tag;
  h.stamp = StampOfTime(m_timeHour, m_nCamera);
  h.sequence = static_cast<LONG>(m_nNextSequence++);
  h.offset = offset;
  h.payloadSize = payloadSize;
  h.prevOffset = prevOffset;
  h.nextOffset = nextOffset;
  return h;
}

BOOL CRecordingFile::OpenFile(const std::string& path) {
  Close();
  m_bOneFile = true;
  m_bReadOnly = win::TRUE;
  m_strSaveFolder.clear();
  m_strOpenFolder.clear();
  m_strLogPath.clear();
  m_strFilePath = path;
  if (path.empty() || !OpenHourFile(0)) return win::FALSE;
  m_timeHour = StampHourTime(m_header.chunk.stamp);
  m_nCamera = StampCamera(m_header.chunk.stamp);
  return win::TRUE;
}

BOOL CRecordingFile::CreateHeader() {
  if (m_bReadOnly || !m_fileRecording.IsOpen()) return win::FALSE;
  m_header = FileHeader{};
  m_header.chunk = MakeChunkHeader(kTagFile, 0, kNoPrev, kNoNext, kFileHeaderSize - kChunkHeaderSize);
  m_header.version = kFileVersion;
  std::memcpy(m_header.maker, kMaker, sizeof kMaker - 1);
  m_header.hourTime = static_cast<DWORD>(m_timeHour);
  m_header.createdClock = PackClock();
  m_header.videoStreamOffset = kVideoStreamOffset;
  m_header.audioStreamOffset = kAudioStreamOffset;
  m_header.textStreamOffset = kTextStreamOffset;

  const DWORD offsets[] = {kVideoStreamOffset, kAudioStreamOffset, kTextStreamOffset};
  const DWORD ids[] = {kStreamVideo, kStreamAudio, kStreamText};
  StreamHeader* streams[] = {&m_streamVideo, &m_streamAudio, &m_streamText};
  std::vector<BYTE> bytes;
  Encode(m_header, bytes);
  for (int i = 0; i < 3; ++i) {
    StreamHeader& s = *streams[i];
    s = StreamHeader{};
    s.chunk = MakeChunkHeader(kTagStream, offsets[i], kNoPrev, kNoNext,
                              kStreamHeaderSize - kChunkHeaderSize);
    s.streamId = ids[i];
    s.firstChunk = kNoChunk;
    s.firstIndex = kNoChunk;
    Encode(s, bytes);
  }
  return m_fileRecording.Seek(0) && m_fileRecording.Write(bytes.data(), bytes.size()) &&
                 m_fileRecording.Flush()
             ? win::TRUE
             : win::FALSE;
}

BOOL CRecordingFile::CloseHourFile() {
  if (!m_fileRecording.IsOpen()) return win::FALSE;
  WriteLog(win::FALSE);
  m_fileRecording.Close();
  if (!m_bReadOnly && m_streamVideo.chunkCount == 0 && m_streamAudio.chunkCount == 0 &&
      m_streamText.chunkCount == 0) {
    std::error_code ec;
    fs::remove(m_strFilePath, ec);
    RemoveEmptyFolder(ParentFolder(m_strFilePath));
  }
  return win::TRUE;
}

// ---------------------------------------------------------------- index chains

BOOL CRecordingFile::LoadEndIndex(IndexBlock* block, int streamId, bool last) {
  const StreamHeader& s = streamId == static_cast<int>(kStreamVideo) ? m_streamVideo : m_streamAudio;
  if (block == nullptr || s.firstIndex == kNoChunk) return win::FALSE;
  DWORD offset = last ? s.lastIndex : static_cast<DWORD>(s.firstIndex);
  if (!ReadIndexAt(offset, *block)) {
    block->chunk.sequence = -1;
    return win::FALSE;
  }
  IndexBlock& current = streamId == static_cast<int>(kStreamVideo) ? *m_indexVideo : *m_indexAudio;
  if (&current != block) current = *block;
  return win::TRUE;
}

BOOL CRecordingFile::LoadFirstIndex(IndexBlock* block, int streamId) {
  return LoadEndIndex(block, streamId, false);
}

BOOL CRecordingFile::LoadLastIndex(IndexBlock* block, int streamId) {
  return LoadEndIndex(block, streamId, true);
}

IndexBlock CRecordingFile::LoadNeighbourIndex(IndexBlock* block, int streamId, bool next) {
  if (block == nullptr) {
    IndexBlock none{};
    none.chunk.sequence = -1;
    return none;
  }
  bool hasNeighbour = next ? block->chunk.nextOffset != kNoNext : block->chunk.prevOffset != kNoPrev;
  if (!IsIndex(*block) || !hasNeighbour) {
    block->chunk.sequence = -1;
    return *block;
  }
  DWORD target = next ? block->chunk.nextOffset : static_cast<DWORD>(block->chunk.prevOffset);
  // The recorder only appends, so a chain's blocks lie at rising offsets. A
  // link that does not lead on in the walk's direction would lead back to a
  // block already visited (a loop in a damaged file): the walk ends there.
  bool onward = next ? target > block->chunk.offset : target < block->chunk.offset;
  IndexBlock read{};
  if (!onward || !ReadIndexAt(target, read)) {
    read.chunk.sequence = -1;
    return read;
  }
  IndexBlock& current = streamId == static_cast<int>(kStreamVideo) ? *m_indexVideo : *m_indexAudio;
  current = read;
  return read;
}

IndexBlock CRecordingFile::LoadNextIndex(IndexBlock* block, int streamId) {
  return LoadNeighbourIndex(block, streamId, true);
}

IndexBlock CRecordingFile::LoadPrevIndex(IndexBlock* block, int streamId) {
  return LoadNeighbourIndex(block, streamId, false);
}

// ---------------------------------------------------------------- frames

BOOL CRecordingFile::ReadEndFrame(FrameRecord* out, BYTE* data, std::size_t capacity, bool last) {
  if (out == nullptr || m_streamVideo.firstChunk == kNoChunk) return win::FALSE;
  // Start from fresh bytes: the recorder may have appended since the last walk.
  m_fileRecording.DropCache();
  DWORD offset = last ? m_streamVideo.lastChunk : static_cast<DWORD>(m_streamVideo.firstChunk);
  if (!ReadRecordAt(offset, *out) || !IsFrame(*out) || out->chunk.offset != offset) {
    out->chunk.sequence = -1;
    return win::FALSE;
  }
  m_frame = *out;
  if (last)
    LoadLastIndex(m_indexVideo.get(), kStreamVideo);
  else
    LoadFirstIndex(m_indexVideo.get(), kStreamVideo);
  m_nSlot = out->indexSlot;
  if (data == nullptr) return win::TRUE;
  if (!ReadDataAt(std::uint64_t{out->chunk.offset} + out->dataOffset, out->dataSize, data,
                  capacity)) {
    out->chunk.sequence = -1;
    return win::FALSE;
  }
  return win::TRUE;
}

BOOL CRecordingFile::ReadFirstFrame(FrameRecord* out, BYTE* data, std::size_t capacity) {
  return ReadEndFrame(out, data, capacity, false);
}

BOOL CRecordingFile::ReadLastFrame(FrameRecord* out, BYTE* data, std::size_t capacity) {
  return ReadEndFrame(out, data, capacity, true);
}

BOOL CRecordingFile::ReadLastAudio(AudioRecord* out, BYTE* data, std::size_t capacity) {
  if (out == nullptr || m_streamAudio.firstChunk == kNoChunk) return win::FALSE;
  if (!ReadRecordAt(m_streamAudio.lastChunk, *out) || !IsAudio(*out)) {
    out->chunk.sequence = -1;
    return win::FALSE;
  }
  m_audio = *out;
  LoadLastIndex(m_indexAudio.get(), kStreamAudio);
  if (data == nullptr) return win::TRUE;
  if (!ReadDataAt(std::uint64_t{out->chunk.offset} + out->dataOffset, out->dataSize, data,
                  capacity)) {
    out->chunk.sequence = -1;
    return win::FALSE;
  }
  return win::TRUE;
}

FrameRecord CRecordingFile::StepFrame(BYTE* data, std::size_t capacity, FrameRecord rec, int step,
                                      bool forward) {
  if (!IsFrame(rec)) return Failed(rec);
  if (forward ? rec.chunk.nextOffset == kNoNext : rec.chunk.prevOffset == kNoPrev)
    return Failed(rec);
  // Wide arithmetic: indexSlot comes from the file and may be anything.
  std::int64_t slot = std::int64_t{rec.indexSlot} + (forward ? std::int64_t{step} : -std::int64_t{step});
  auto keepSlot = [this](std::int64_t s) {
    m_nSlot = static_cast<int>(std::clamp<std::int64_t>(s, INT_MIN, INT_MAX));
  };
  keepSlot(slot);
  if (forward && slot > std::int64_t{m_indexVideo->entryCount} - 1) {
    *m_indexVideo = LoadNextIndex(m_indexVideo.get(), kStreamVideo);
    if (m_indexVideo->chunk.sequence == -1) return Failed(rec);
    slot -= kIndexSlots;
    keepSlot(slot);
  } else if (!forward && slot < 0) {
    *m_indexVideo = LoadPrevIndex(m_indexVideo.get(), kStreamVideo);
    if (m_indexVideo->chunk.sequence == -1) return Failed(rec);
    slot += kIndexSlots;
    keepSlot(slot);
  }
  // The slot must name a used entry of the block now held; a damaged block
  // or a wild indexSlot ends the walk instead of reading outside the slots.
  const LONG used = m_indexVideo->entryCount;
  if (used < 1 || used > kIndexSlots || slot < 0 || slot >= used) return Failed(rec);

  DWORD offset = m_indexVideo->slotOffsets[slot];
  // The recorder only appends, so along the stream frames lie at rising
  // offsets. A slot that leads back (or in place) in the walk's direction
  // comes from a damaged index or record, and following it could go round
  // for ever: the walk ends there. Records that name another offset as their
  // own are refused, so the offsets compared here are the real ones.
  bool onward = forward ? offset > rec.chunk.offset : offset < rec.chunk.offset;
  if (!onward) return Failed(rec);
  FrameRecord out{};
  if (!ReadRecordAt(offset, out) || !IsFrame(out) || out.chunk.offset != offset)
    return Failed(out);
  if (data != nullptr &&
      !ReadDataAt(std::uint64_t{offset} + kFrameRecordSize, out.dataSize, data, capacity))
    return Failed(out);
  return out;
}

FrameRecord CRecordingFile::ReadNextFrame(BYTE* data, std::size_t capacity, FrameRecord rec,
                                          int step) {
  return StepFrame(data, capacity, rec, step, true);
}

FrameRecord CRecordingFile::ReadPrevFrame(BYTE* data, std::size_t capacity, FrameRecord rec,
                                          int step) {
  return StepFrame(data, capacity, rec, step, false);
}

FrameRecord CRecordingFile::ReadGroupStart(FrameRecord rec) {
  if (!IsFrame(rec)) return Failed(rec);
  if (rec.groupOffset == 0) return rec;
  FrameRecord start{};
  if (!ReadRecordAt(rec.groupOffset, start) || !IsFrame(start) ||
      start.chunk.offset != rec.groupOffset)
    return Failed(start);
  // A key frame with a higher slot than its group member lies in the block before.
  if (static_cast<DWORD>(start.indexSlot) > static_cast<DWORD>(rec.indexSlot))
    *m_indexVideo = LoadPrevIndex(m_indexVideo.get(), kStreamVideo);
  return start;
}

BOOL CRecordingFile::ReadFrameData(FrameRecord rec, BYTE* data, std::size_t capacity) {
  if (!IsFrame(rec)) return win::FALSE;
  if (!OpenRecording(StampHourTime(rec.chunk.stamp))) return win::FALSE;
  if (data == nullptr) return win::FALSE;
  if (!ReadDataAt(std::uint64_t{rec.chunk.offset} + kFrameRecordSize, rec.dataSize, data, capacity))
    return win::FALSE;
  m_frame = rec;
  return win::TRUE;
}

BOOL CRecordingFile::ReadFrameText(FrameRecord rec, TextRecord* out, std::string* text) {
  TextRecord scratch{};
  if (out == nullptr) out = &scratch;
  if (!IsFrame(rec)) {
    out->chunk.sequence = -1;
    return win::FALSE;
  }
  if (rec.textOffset == 0) {
    out->chunk.sequence = -1;
    return win::TRUE;
  }
  if (!OpenRecording(StampHourTime(rec.chunk.stamp))) return win::FALSE;
  if (!ReadRecordAt(rec.textOffset, *out) || !IsText(*out)) {
    out->chunk.sequence = -1;
    return win::FALSE;
  }
  m_text = *out;
  if (text == nullptr) return win::TRUE;
  std::string bytes(out->textLength, '\0');
  if (m_fileRecording.Read(bytes.data(), bytes.size()) != bytes.size()) {
    out->chunk.sequence = -1;
    return win::FALSE;
  }
  // The text is a C string: it ends at its first NUL, if any.
  bytes.resize(std::strlen(bytes.c_str()));
  *text = std::move(bytes);
  return win::TRUE;
}

TimeValue CRecordingFile::GetFrameTime(FrameRecord rec) const {
  return StampClockTime(rec.chunk.stamp, rec.clock);
}

DWORD CRecordingFile::PackClock() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::time_t secs = tv.tv_sec;
  std::tm tm{};
  localtime_r(&secs, &tm);
  return PackClockFields(tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

}  // namespace rvf
