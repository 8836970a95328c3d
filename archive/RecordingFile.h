// The recording reader: opens the hour recording of a camera in the archive,
// walks its video frames through the index blocks, reads frame data, caption
// texts and times, and keeps the hour log beside the recording.
//
// Results follow the recorder's conventions: BOOL (non-zero = success), an
// empty string, 0, or a record whose chunk.sequence is -1 (end or failure).
// Nothing here throws or shows a message. Everything read from a file is
// treated as hostile: every count, slot, offset and length is checked before
// use, and frame data goes into the caller's buffer only when it fits the
// capacity the caller gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/RecordFormat.h"
#include "platform/time/Time.h"
#include "platform/wintypes.h"

namespace rvf {

using win::BOOL;
using platform::TimeValue;

// A file whose seek, read, flush and close never throw: a failed read shows as
// a count below the one asked for (0 on a failure). Reads go through a
// read-ahead window, so walking a recording record by record costs few system
// calls; a write drops the window.
class CSafeFile {
 public:
  enum class Mode {
    ReadOnly,          // existing file, read
    ReadWrite,         // existing file, read and write
    CreateReadWrite,   // create or truncate, read and write
    CreateWriteOnly,   // create or truncate, write
  };

  CSafeFile() = default;
  ~CSafeFile();
  CSafeFile(const CSafeFile&) = delete;
  CSafeFile& operator=(const CSafeFile&) = delete;

  // False when the file cannot be opened; an open file is closed first.
  bool Open(const std::string& path, Mode mode);
  bool IsOpen() const { return m_fd >= 0; }
  // False when no file is open.
  bool Close();

  // Sets the position for the next read or write; false when no file is open.
  bool Seek(std::uint64_t offset);
  std::uint64_t Position() const { return m_pos; }
  // Reads up to size bytes at the position and advances by what was read.
  std::size_t Read(void* buffer, std::size_t size);
  // Writes all bytes at the position; false on any failure.
  bool Write(const void* buffer, std::size_t size);
  bool Flush();
  // Current length of the file; 0 when none is open.
  std::uint64_t Length() const;
  // Forgets the read-ahead window (the file may have changed on disk).
  void DropCache();

 private:
  int m_fd = -1;
  std::uint64_t m_pos = 0;
  std::unique_ptr<std::uint8_t[]> m_cache;
  std::uint64_t m_cacheStart = 0;
  std::size_t m_cacheSize = 0;  // valid bytes in the window
};

// One entry of an hour log table: the first and last slot keys of an index
// block and where that block lies in the recording.
struct LogEntry {
  DWORD firstKey;
  DWORD lastKey;
  DWORD blockOffset;
};
static_assert(sizeof(LogEntry) == 12);

class CRecordingFile {
 public:
  CRecordingFile();
  virtual ~CRecordingFile();
  CRecordingFile(const CRecordingFile&) = delete;
  CRecordingFile& operator=(const CRecordingFile&) = delete;

  // All strings empty, next sequence 0, no log tables, slot 0.
  void Reset();

  // --- Archive layout and hour opening ---
  // Camera 0 or below is the audio channel. folder may be empty (then the
  // recorder's registry setting, else the program's folder). Opens the hour of
  // time when time is not 0.
  BOOL Initialize(int camera, TimeValue time, const std::string& folder, BOOL writable);
  // The camera folder now in use (ends in the path separator), or empty on failure.
  std::string SetSavePath(const std::string& base, BOOL create);
  // The recording of that hour and camera is open (cheap when it already is).
  BOOL OpenRecording(TimeValue time);
  // Frames of that hour's recording (0 = the open one); 0 when it does not
  // exist or cannot be opened. Never creates anything.
  DWORD GetFrameCount(TimeValue time);
  // Opens the hour log of that hour (0 = the stored log path), writing it first
  // when it is missing, and loads its tables.
  BOOL OpenLog(TimeValue time);
  // Writes the hour log of the open recording when force is set or none exists.
  BOOL WriteLog(BOOL force);
  BOOL CloseLog();
  // Closes the recording (bringing its log up to date) and the log.
  void Close();

  // --- One named file, outside the archive layout ---
  // Opens the file at path itself, read-only, with hour and camera from its
  // header's stamp. Until the next Initialize the reader keeps to this file:
  // OpenRecording for any hour stays with it, and no hour log is read or
  // written (OpenLog and WriteLog are FALSE).
  BOOL OpenFile(const std::string& path);
  bool IsOneFile() const { return m_bOneFile; }

  // --- Hour file and chunk headers ---
  // Opens (writable mode: creates) the recording of that hour, 0 = reopen
  // FilePath(); reads the headers and positions at the last frame.
  BOOL OpenHourFile(TimeValue time);
  // Writes a new file's header and stream headers (writable mode only).
  BOOL CreateHeader();
  // Consumes one sequence number.
  ChunkHeader MakeChunkHeader(FOURCC tag, DWORD offset, LONG prevOffset, DWORD nextOffset,
                              DWORD payloadSize);
  BOOL CloseHourFile();

  // --- Frame walking. data may be null (record only); capacity is the size of
  // data in bytes. A frame whose dataSize exceeds capacity reads as a failure,
  // and nothing is written into data.
  BOOL ReadFirstFrame(FrameRecord* out, BYTE* data, std::size_t capacity);
  BOOL ReadLastFrame(FrameRecord* out, BYTE* data, std::size_t capacity);
  BOOL ReadLastAudio(AudioRecord* out, BYTE* data, std::size_t capacity);
  // The frame step slots after (before) rec; sequence -1 = end or failure.
  FrameRecord ReadNextFrame(BYTE* data, std::size_t capacity, FrameRecord rec, int step);
  FrameRecord ReadPrevFrame(BYTE* data, std::size_t capacity, FrameRecord rec, int step);
  // The key frame of rec's group, or rec itself when it decodes on its own.
  FrameRecord ReadGroupStart(FrameRecord rec);
  // Reads rec's dataSize bytes into data (switching hour file if needed).
  BOOL ReadFrameData(FrameRecord rec, BYTE* data, std::size_t capacity);
  // The caption record of rec and, when text is not null, its text. A frame
  // without text is TRUE with out->chunk.sequence -1 and text unchanged.
  BOOL ReadFrameText(FrameRecord rec, TextRecord* out, std::string* text);
  TimeValue GetFrameTime(FrameRecord rec) const;

  // --- Index chains: streamId 100 = video, anything else = audio.
  BOOL LoadFirstIndex(IndexBlock* block, int streamId);
  BOOL LoadLastIndex(IndexBlock* block, int streamId);
  IndexBlock LoadNextIndex(IndexBlock* block, int streamId);
  IndexBlock LoadPrevIndex(IndexBlock* block, int streamId);

  // The clock of now (local minute, second, millisecond).
  static DWORD PackClock();

  // --- State, for callers and tests.
  bool IsRecordingOpen() const;
  bool IsLogOpen() const;
  bool IsReadOnly() const { return m_bReadOnly != 0; }
  int Camera() const { return m_nCamera; }
  const FileHeader& Header() const { return m_header; }
  const StreamHeader& VideoStream() const { return m_streamVideo; }
  const StreamHeader& AudioStream() const { return m_streamAudio; }
  const StreamHeader& TextStream() const { return m_streamText; }
  const std::string& SaveFolder() const { return m_strSaveFolder; }
  const std::string& FilePath() const { return m_strFilePath; }
  const std::string& LogPath() const { return m_strLogPath; }
  TimeValue HourTime() const { return m_timeHour; }
  const IndexBlock& CurrentVideoIndex() const { return *m_indexVideo; }
  const IndexBlock& CurrentAudioIndex() const { return *m_indexAudio; }
  const FrameRecord& CurrentFrame() const { return m_frame; }
  const AudioRecord& CurrentAudio() const { return m_audio; }
  const TextRecord& CurrentText() const { return m_text; }
  int CurrentSlot() const { return m_nSlot; }
  DWORD NextSequence() const { return m_nNextSequence; }
  // Hour log tables: the count as the log states it (the stream's chunk
  // count) and the entries that are actually present in the file.
  DWORD LogVideoCount() const { return m_nLogVideo; }
  DWORD LogAudioCount() const { return m_nLogAudio; }
  std::span<const LogEntry> LogVideoEntries() const { return m_pLogVideo; }
  std::span<const LogEntry> LogAudioEntries() const { return m_pLogAudio; }

 private:
  BOOL m_bReadOnly = win::TRUE;
  bool m_bOneFile = false;  // OpenFile: this file only, no hour log
  int m_nCamera = 0;
  CSafeFile m_fileRecording;
  CSafeFile m_fileLog;
  FileHeader m_header{};
  StreamHeader m_streamVideo{};
  StreamHeader m_streamAudio{};
  StreamHeader m_streamText{};
  std::string m_strSaveFolder;
  std::string m_strFilePath;
  std::string m_strLogPath;
  DWORD m_nNextSequence = 0;
  TimeValue m_timeHour = 0;
  std::string m_strOpenFolder;
  // The two 4144-byte blocks live on the heap to keep the object small.
  std::unique_ptr<IndexBlock> m_indexVideo;
  std::unique_ptr<IndexBlock> m_indexAudio;
  TextRecord m_text{};
  FrameRecord m_frame{};
  AudioRecord m_audio{};
  std::vector<LogEntry> m_pLogVideo;
  DWORD m_nLogVideo = 0;
  std::vector<LogEntry> m_pLogAudio;
  DWORD m_nLogAudio = 0;
  int m_nSlot = 0;

  // Reads exactly size bytes at offset; false on a short read.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
  template <typename Record>
  bool ReadRecordAt(std::uint64_t offset, Record& out);
  bool ReadIndexAt(std::uint64_t offset, IndexBlock& out);
  bool ReadDataAt(std::uint64_t offset, DWORD dataSize, BYTE* data, std::size_t capacity);
  FrameRecord StepFrame(BYTE* data, std::size_t capacity, FrameRecord rec, int step, bool forward);
  BOOL ReadEndFrame(FrameRecord* out, BYTE* data, std::size_t capacity, bool last);
  BOOL LoadEndIndex(IndexBlock* block, int streamId, bool last);
  IndexBlock LoadNeighbourIndex(IndexBlock* block, int streamId, bool next);
  std::string DayFolder(TimeValue time) const;
  std::string HourFileName(TimeValue time, const char* extension) const;
};

// Reads a value of the recorder's registry key
// "SOFTWARE\Tarvelcom Systems\RVF\<subkey>" under HKEY_LOCAL_MACHINE into out
// (outSize bytes, zero-filled first). When the key or value cannot be read and
// out still starts with a zero byte, the defaultSize bytes of defaultData are
// copied in (as far as they fit). Always returns 1.
int ReadRecorderSetting(const char* subkey, const char* valueName, const void* defaultData,
                        DWORD defaultSize, void* out, DWORD outSize);

// The native path separator, which the layout's names use.
inline constexpr char kPathSeparator = '/';

}  // namespace rvf
