// Archive layout: save folder, camera and day folders, hour opening, hour log.
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "archive/RecordingFile.h"

namespace rvf {

namespace fs = std::filesystem;

namespace {

// Paths are limited to 259 characters.
constexpr std::size_t kMaxPathChars = win::MAX_PATH - 1;  // a 260-byte buffer holds 259 and a NUL

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Success is judged by whether the folder is there afterwards. A folder that already exists
// therefore counts as made. Only the last level is created.
bool MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directory(path, ec);
  return IsFolder(path);
}

// The folder of the running program, with a trailing separator.
std::string ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If /proc/self/exe cannot be read, the root separator is used as the folder.
  if (ec || !exe.has_parent_path()) return std::string(1, kPathSeparator);
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

TimeValue HourOf(TimeValue time) {
  std::tm tm{};
  // A time whose local fields cannot be worked out gives hour 0.
  if (!platform::LocalFields(time, tm)) return 0;
  return platform::MakeLocalTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, 0, 0);
}

}  // namespace

std::string CRecordingFile::DayFolder(TimeValue time) const {
  std::tm tm{};
  if (!platform::LocalFields(time, tm)) return {};
  char name[32];
  // The folder name is the local date plus a separator, appended to the save folder, which
  // SetSavePath ends with a separator. 15 March 2024 gives "<save>20240315/".
  std::snprintf(name, sizeof name, "%04d%02d%02d%c", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                kPathSeparator);
  return m_strSaveFolder + name;
}

std::string CRecordingFile::HourFileName(TimeValue time, const char* extension) const {
  std::tm tm{};
  if (!platform::LocalFields(time, tm)) return {};
  // The camera takes two digits; the audio channel (0 or below) is "00".
  char name[64];
  // Camera 2 at 15:xx on 2024-03-15 with ".rvf" gives "2024031515_02.rvf".
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d_%02d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, m_nCamera > 0 ? m_nCamera : 0, extension);
  return name;
}

BOOL CRecordingFile::Initialize(int camera, TimeValue time, const std::string& folder,
                                BOOL writable) {
  m_bOneFile = false;
  // The camera must be set before SetSavePath, because it chooses the Camera or Audio tail. A time
  // of 0 opens nothing and returns TRUE.
  m_nCamera = camera;
  SetSavePath(folder, writable);
  m_bReadOnly = writable ? win::FALSE : win::TRUE;
  if (time != 0) return OpenRecording(time);
  return win::TRUE;
}

std::string CRecordingFile::SetSavePath(const std::string& base, BOOL create) {
  std::string folder = base;
  if (folder.empty()) {
    const DWORD noNumber = 0;
    DWORD number = 0;
    std::array<BYTE, 4> raw{};
    ReadRecorderSetting("Backup\\Recycle", "CurrentSaveNum", &noNumber, sizeof noNumber, raw.data(),
                        raw.size());
    // The save number is read as four bytes, low byte first. If the setting is missing, the
    // noNumber default of 0 selects "SavePath0".
    number = DWORD{raw[0]} | (DWORD{raw[1]} << 8) | (DWORD{raw[2]} << 16) | (DWORD{raw[3]} << 24);
    char valueName[32];
    std::snprintf(valueName, sizeof valueName, "SavePath%d", static_cast<int>(number));
    std::array<char, win::MAX_PATH> path{};
    ReadRecorderSetting("Backup\\Recycle", valueName, "", 0, path.data(), path.size());
    // A value that fills the whole buffer has no room for its NUL: too long.
    std::size_t length = 0;
    while (length < path.size() && path[length] != '\0') ++length;
    if (length < path.size()) folder.assign(path.data(), length);
    // If no save path is configured, the program's own folder is used.
    if (folder.empty()) folder = ProgramFolder();
  }
  // Only the last level of a missing base is created. On failure the result is empty and
  // m_strSaveFolder keeps its old value.
  if (!Exists(folder) && !MakeFolder(folder)) return {};
  // Any trailing separator is dropped so that the tail adds exactly one.
  if (folder.back() == kPathSeparator) folder.pop_back();
  char tail[32];
  if (m_nCamera >= 1)
    std::snprintf(tail, sizeof tail, "%cCamera%d%c", kPathSeparator, m_nCamera, kPathSeparator);
  else
    std::snprintf(tail, sizeof tail, "%cAudio%c", kPathSeparator, kPathSeparator);
  folder += tail;
  // The folder goes through fixed 260-byte buffers later: refuse what cannot fit.
  if (folder.size() > kMaxPathChars) return {};
  // Without create, the camera folder is stored even when it does not exist.
  if (create && !IsFolder(folder) && !MakeFolder(folder)) return {};
  m_strSaveFolder = folder;
  return folder;
}

BOOL CRecordingFile::OpenRecording(TimeValue time) {
  // A named file is the only recording: frames stamped with another hour
  // never lead to another file.
  if (m_bOneFile) return m_fileRecording.IsOpen() || OpenHourFile(0) ? win::TRUE : win::FALSE;
  TimeValue hour = HourOf(time);
  // The open file is kept only for the same hour and the same save folder. m_timeHour is updated
  // even when the open that follows fails.
  if (m_fileRecording.IsOpen() && hour == m_timeHour && m_strOpenFolder == m_strSaveFolder)
    return win::TRUE;
  m_timeHour = hour;
  if (m_strSaveFolder.empty()) return win::FALSE;
  m_strOpenFolder = m_strSaveFolder;
  return OpenHourFile(time);
}

DWORD CRecordingFile::GetFrameCount(TimeValue time) {
  // A time of 0, or one-file mode, asks about the current file: it gives that file's count, or 0
  // when no file is open.
  if (time == 0 || m_bOneFile) return m_fileRecording.IsOpen() ? m_streamVideo.chunkCount : 0;
  if (m_strSaveFolder.empty()) return 0;
  std::string path = DayFolder(time) + HourFileName(time, ".rvf");
  if (path.size() > kMaxPathChars) return 0;
  std::error_code ec;
  // A missing hour file gives 0 without calling OpenRecording.
  if (!fs::is_regular_file(path, ec)) return 0;
  if (!OpenRecording(time)) return 0;
  return m_streamVideo.chunkCount;
}

// ---------------------------------------------------------------- hour log

BOOL CRecordingFile::WriteLog(BOOL force) {
  // A named file may lie anywhere: nothing is written beside it.
  if (m_bOneFile || !m_fileRecording.IsOpen()) return win::FALSE;
  std::string path;
  // The last four characters are replaced: ".../2024031515_02.rvf" becomes
  // ".../2024031515_02.log". Shorter paths fall back to m_strLogPath.
  if (m_strFilePath.size() >= 4)
    path = m_strFilePath.substr(0, m_strFilePath.size() - 4) + ".log";
  else
    path = m_strLogPath;
  if (path.empty()) return win::FALSE;
  // Without force, an existing log is left untouched.
  if (!force && Exists(path)) return win::FALSE;

  // The walks stop at the first block that cannot be read or that does not
  // lead on (LoadNextIndex ends a chain that loops back).
  std::vector<BYTE> bytes;
  ByteWriter w(bytes);
  // Layout: two offsets, then for each stream a count followed by (firstKey, lastKey, blockOffset)
  // triples, one per index block.
  w.U32(0);  // videoTableOffset, filled below
  w.U32(0);  // audioTableOffset
  const int ids[] = {static_cast<int>(kStreamVideo), static_cast<int>(kStreamAudio)};
  DWORD tableOffsets[2] = {};
  for (int t = 0; t < 2; ++t) {
    const StreamHeader& stream = t == 0 ? m_streamVideo : m_streamAudio;
    // A table's offset is where its count is written, so the video table always starts at 8.
    tableOffsets[t] = static_cast<DWORD>(bytes.size());
    w.U32(stream.chunkCount);  // videoCount / audioCount
    // A stream without an index still gets its count, with no entries after it.
    if (stream.firstIndex == kNoChunk) continue;
    IndexBlock block{};
    if (!LoadFirstIndex(&block, ids[t])) continue;
    for (;;) {
      w.U32(block.slotKeys[0]);                     // firstKey
      w.U32(block.slotKeys[block.entryCount - 1]);  // lastKey (entryCount is 1..512 here)
      w.U32(block.chunk.offset);                    // blockOffset
      if (block.chunk.nextOffset == kNoNext) break;
      IndexBlock next = LoadNextIndex(&block, ids[t]);
      if (next.chunk.sequence == -1) break;
      block = next;
    }
  }
  // The two offsets are patched into bytes 0–7, low byte first.
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 4; ++i) bytes[4 * t + i] = static_cast<BYTE>(tableOffsets[t] >> (8 * i));

  CSafeFile file;
  if (!file.Open(path, CSafeFile::Mode::CreateWriteOnly)) return win::FALSE;
  bool written = file.Write(bytes.data(), bytes.size());
  file.Flush();
  file.Close();
  // With no chunks at all the log is removed. rmdir then removes its folder only if the folder is
  // empty.
  if (m_streamVideo.chunkCount == 0 && m_streamAudio.chunkCount == 0) {
    std::error_code ec;
    fs::remove(path, ec);
    auto cut = path.find_last_of(kPathSeparator);
    if (cut != std::string::npos) ::rmdir(path.substr(0, cut).c_str());
  }
  // The result reports the Write alone, even when the file was removed just before.
  return written ? win::TRUE : win::FALSE;
}

BOOL CRecordingFile::OpenLog(TimeValue time) {
  if (m_bOneFile || m_strSaveFolder.empty()) return win::FALSE;
  CloseLog();
  // A time of 0 reuses the log path from an earlier call.
  if (time != 0) {
    std::string day = DayFolder(time);
    if (day.empty() || !IsFolder(day)) return win::FALSE;
    std::string path = day + HourFileName(time, ".log");
    if (path.size() > kMaxPathChars) return win::FALSE;
    m_strLogPath = path;
  }
  if (m_strLogPath.empty()) return win::FALSE;
  if (!Exists(m_strLogPath)) {
    // A missing log is first built from the open recording. If that does not produce one, the
    // result is FALSE.
    WriteLog(win::TRUE);
    if (!Exists(m_strLogPath)) return win::FALSE;
  }
  if (!m_fileLog.Open(m_strLogPath, CSafeFile::Mode::ReadOnly)) return win::FALSE;

  // Load only the entries that are in the file: a table holds at most what
  // fits before the next table (or the end of the file), whatever its count says.
  const std::uint64_t length = m_fileLog.Length();
  std::array<BYTE, 8> head{};
  m_fileLog.Seek(0);
  // A file shorter than 8 bytes still gives TRUE, with the empty tables that CloseLog left.
  if (m_fileLog.Read(head.data(), head.size()) != head.size()) return win::TRUE;
  ByteReader hr(head);
  const std::uint64_t tables[2] = {hr.U32(), hr.U32()};
  for (int t = 0; t < 2; ++t) {
    std::uint64_t start = tables[t];
    std::array<BYTE, 4> countBytes{};
    m_fileLog.Seek(start);
    if (m_fileLog.Read(countBytes.data(), countBytes.size()) != countBytes.size()) continue;
    ByteReader cr(countBytes);
    DWORD count = cr.U32();
    std::uint64_t end = length;
    std::uint64_t other = tables[1 - t];
    if (other > start && other < end) end = other;
    // For a 12-byte LogEntry with the video table at 8, the audio table at 44 and a length of 80:
    // video room is (44−8−4)/12 = 2 and audio room is (80−44−4)/12 = 2, whatever the counts say.
    std::uint64_t room = end > start + 4 ? (end - start - 4) / sizeof(LogEntry) : 0;
    std::uint64_t n = std::min<std::uint64_t>(count, room);
    std::vector<BYTE> raw(static_cast<std::size_t>(n * sizeof(LogEntry)));
    // The entry count is recomputed from the bytes actually read, so a short read shrinks the
    // table.
    n = m_fileLog.Read(raw.data(), raw.size()) / sizeof(LogEntry);
    std::vector<LogEntry> entries(static_cast<std::size_t>(n));
    ByteReader er(raw);
    for (LogEntry& e : entries) {
      e.firstKey = er.U32();
      e.lastKey = er.U32();
      e.blockOffset = er.U32();
    }
    (t == 0 ? m_nLogVideo : m_nLogAudio) = count;
    (t == 0 ? m_pLogVideo : m_pLogAudio) = std::move(entries);
  }
  return win::TRUE;
}

BOOL CRecordingFile::CloseLog() {
  m_pLogVideo.clear();
  m_pLogAudio.clear();
  m_nLogVideo = 0;
  m_nLogAudio = 0;
  // The result reflects only the closing of the log file.
  return m_fileLog.Close() ? win::TRUE : win::FALSE;
}

void CRecordingFile::Close() {
  // The hour file is closed before the log.
  CloseHourFile();
  CloseLog();
}

}  // namespace rvf
