/*
 * Writes the frames sidecar. Open creates the file and can write the header first. Each Write
 * formats one row through the static Row and appends it, numbering rows from 0 with m_rows. Close
 * closes the file, and the destructor calls Close too. m_error keeps an I/O failure so that Close
 * still reports it after a failed write.
 */
#include "pipeline/sinks/FramesCsvSink.h"

#include <cerrno>
#include <cinttypes>

#include "archive/RecordFormat.h"
#include "pipeline/Sha256.h"

const char CFramesCsvSink::kHeader[] =
    "frame,recorded_time,camera,source,record_offset,sequence,codec,width,height,data_bytes,sha256,"
    "status\n";

// The milliseconds follow the formatted seconds: 14:58:00 and 7 ms give "2003-01-15T14:58:00.007".
std::string IsoRecordedTime(const SourceFrame& frame) {
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", frame.millisecond);
  return platform::FormatTime(frame.time, "%Y-%m-%dT%H:%M:%S") + ms;
}

std::string RecordCodecName(std::uint32_t codec) {
  if (codec == rvf::kCodecMJPG) return "MJPG";
  if (codec == rvf::kCodecMP42) return "MP42";
  if (codec == rvf::kCodecJpeg201) return "201";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", codec);
  return hex;
}

// Each quote inside a quoted field is doubled, so a"b becomes "a""b"; text without a comma, quote
// or line break is returned unchanged.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

CFramesCsvSink::CFramesCsvSink(int camera, std::string source)
    : m_camera(camera), m_source(std::move(source)) {}

CFramesCsvSink::~CFramesCsvSink() { Close(); }

int CFramesCsvSink::Open(const std::string& path, bool header) {
  // Any file still open is closed first, so a second Open starts a new file with rows numbered
  // from 0 again.
  Close();
  m_rows = 0;
  m_error = 0;
  m_file = std::fopen(path.c_str(), "wb");
  // EIO is returned when fopen fails without setting errno.
  if (m_file == nullptr) return errno != 0 ? errno : EIO;
  if (header && std::fputs(kHeader, m_file) < 0) m_error = EIO;
  return m_error;
}

std::string CFramesCsvSink::Row(std::uint64_t number, const SourceFrame& frame, int camera,
                                const std::string& source, FrameStatus status) {
  const rvf::FrameRecord& r = frame.record;
  // A frame whose data was not read gets an empty sha256 field, which leaves two commas side by
  // side.
  const std::string sha =
      frame.dataRead ? Sha256Hex(std::span<const std::uint8_t>(frame.data.data(), frame.data.size()))
                     : std::string();
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%" PRIu32 ",%" PRId32 ",%s,%u,%u,%" PRIu32,
                r.chunk.offset, r.chunk.sequence, RecordCodecName(r.codec).c_str(), r.width, r.height,
                r.dataSize);
  return std::to_string(number) + "," + IsoRecordedTime(frame) + "," + std::to_string(camera) + "," +
         CsvField(source) + "," + numbers + "," + sha + "," + FrameStatusName(status);
}

int CFramesCsvSink::Write(PipelineFrame& frame) {
  if (m_file == nullptr) return EBADF;
  // m_rows advances even when the write fails, so row numbers count the frames handed in, not the
  // rows on disk.
  const std::string row = Row(m_rows++, frame.source, m_camera, m_source, frame.status) + "\n";
  if (std::fwrite(row.data(), 1, row.size(), m_file) != row.size()) {
    m_error = EIO;
    return m_error;
  }
  return 0;
}

int CFramesCsvSink::Close() {
  if (m_file == nullptr) return m_error;
  // A failed fclose is reported as EIO only when no earlier error is held.
  if (std::fclose(m_file) != 0 && m_error == 0) m_error = EIO;
  m_file = nullptr;
  return m_error;
}
