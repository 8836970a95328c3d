// Placeholder definitions; the reader follows.
#include "archive/RecordingFile.h"

namespace rvf {

CSafeFile::~CSafeFile() = default;
bool CSafeFile::Open(const std::string&, Mode) { return false; }
bool CSafeFile::Close() { return false; }
bool CSafeFile::Seek(std::uint64_t) { return false; }
std::size_t CSafeFile::Read(void*, std::size_t) { return 0; }
bool CSafeFile::Write(const void*, std::size_t) { return false; }
bool CSafeFile::Flush() { return false; }
std::uint64_t CSafeFile::Length() const { return 0; }
void CSafeFile::DropCache() {}

CRecordingFile::CRecordingFile()
    : m_indexVideo(std::make_unique<IndexBlock>()), m_indexAudio(std::make_unique<IndexBlock>()) {}
CRecordingFile::~CRecordingFile() = default;
void CRecordingFile::Reset() {}
BOOL CRecordingFile::Initialize(int, TimeValue, const std::string&, BOOL) { return 0; }
std::string CRecordingFile::SetSavePath(const std::string&, BOOL) { return {}; }
BOOL CRecordingFile::OpenRecording(TimeValue) { return 0; }
DWORD CRecordingFile::GetFrameCount(TimeValue) { return 0; }
BOOL CRecordingFile::OpenLog(TimeValue) { return 0; }
BOOL CRecordingFile::WriteLog(BOOL) { return 0; }
BOOL CRecordingFile::CloseLog() { return 0; }
void CRecordingFile::Close() {}
BOOL CRecordingFile::OpenHourFile(TimeValue) { return 0; }
BOOL CRecordingFile::CreateHeader() { return 0; }
ChunkHeader CRecordingFile::MakeChunkHeader(FOURCC, DWORD, LONG, DWORD, DWORD) { return {}; }
BOOL CRecordingFile::CloseHourFile() { return 0; }
BOOL CRecordingFile::ReadFirstFrame(FrameRecord*, BYTE*, std::size_t) { return 0; }
BOOL CRecordingFile::ReadLastFrame(FrameRecord*, BYTE*, std::size_t) { return 0; }
BOOL CRecordingFile::ReadLastAudio(AudioRecord*, BYTE*, std::size_t) { return 0; }
FrameRecord CRecordingFile::ReadNextFrame(BYTE*, std::size_t, FrameRecord rec, int) {
  rec.chunk.sequence = -1;
  return rec;
}
FrameRecord CRecordingFile::ReadPrevFrame(BYTE*, std::size_t, FrameRecord rec, int) {
  rec.chunk.sequence = -1;
  return rec;
}
FrameRecord CRecordingFile::ReadGroupStart(FrameRecord rec) {
  rec.chunk.sequence = -1;
  return rec;
}
BOOL CRecordingFile::ReadFrameData(FrameRecord, BYTE*, std::size_t) { return 0; }
BOOL CRecordingFile::ReadFrameText(FrameRecord, TextRecord*, std::string*) { return 0; }
TimeValue CRecordingFile::GetFrameTime(FrameRecord rec) const {
  return StampClockTime(rec.chunk.stamp, rec.clock);
}
BOOL CRecordingFile::LoadFirstIndex(IndexBlock*, int) { return 0; }
BOOL CRecordingFile::LoadLastIndex(IndexBlock*, int) { return 0; }
IndexBlock CRecordingFile::LoadNextIndex(IndexBlock* b, int) {
  IndexBlock r = *b;
  r.chunk.sequence = -1;
  return r;
}
IndexBlock CRecordingFile::LoadPrevIndex(IndexBlock* b, int) {
  IndexBlock r = *b;
  r.chunk.sequence = -1;
  return r;
}
DWORD CRecordingFile::PackClock() { return 0; }
bool CRecordingFile::IsRecordingOpen() const { return false; }
bool CRecordingFile::IsLogOpen() const { return false; }

int ReadRecorderSetting(const char*, const char*, const void*, DWORD, void*, DWORD) { return 1; }

}  // namespace rvf
