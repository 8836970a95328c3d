/*
 * Writes a SubRip subtitle file with one cue per viewing-copy frame. Write skips lead-in frames
 * and frames without a picture. It builds the cue text from the recorded time and the caption
 * lines converted to UTF-8, and it times the cue from the cue counter and m_rate over m_scale.
 * Cues count from 0 inside the sink and are numbered from 1 in the file.
 */
#include "pipeline/sinks/SrtSink.h"

#include <cerrno>
#include <cinttypes>

#include "platform/gdi/Text.h"

std::string CaptionToUtf8(const std::string& text) {
  std::string out;
  // Each character decoded from the 8-bit caption code page is encoded as UTF-8 here: U+00E9 gives
  // the bytes 0xC3 0xA9.
  for (char32_t c : gdi::DecodeAnsi(text)) {
    if (c == U'\r' || c == U'\n') continue;  // a cue line holds no line break
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

// 3723004 ms gives "01:02:03,004".
std::string SrtTime(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ",%03" PRIu64,
                ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

}  // namespace

CSrtSink::~CSrtSink() { Close(); }

int CSrtSink::Open(const std::string& path) {
  Close();
  m_cues = 0;
  m_error = 0;
  m_file = std::fopen(path.c_str(), "wb");
  return m_file == nullptr ? (errno != 0 ? errno : EIO) : 0;
}

std::string CSrtSink::CueText(const PipelineFrame& frame) {
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", frame.source.millisecond);
  std::string text = platform::FormatTime(frame.source.time, "%Y-%m-%d %H:%M:%S") + ms;
  for (const std::string& line : frame.captionLines) {
    std::string utf8 = CaptionToUtf8(line);
    // A blank line would end the cue: an empty caption line keeps no slot here.
    if (utf8.find_first_not_of(' ') != std::string::npos) text += "\n" + utf8;
  }
  return text;
}

std::string CSrtSink::Cue(std::uint64_t index, std::uint32_t rate, std::uint32_t scale,
                          const std::string& text) {
  // Times in whole milliseconds, rounded down: frame k starts at k x scale / rate s.
  const std::uint64_t begin = index * 1000 * scale / rate;
  const std::uint64_t end = (index + 1) * 1000 * scale / rate;
  return std::to_string(index + 1) + "\n" + SrtTime(begin) + " --> " + SrtTime(end) + "\n" + text +
         "\n\n";
}

int CSrtSink::Write(PipelineFrame& frame) {
  if (frame.status == FrameStatus::LeadIn || !frame.pictureReady) return 0;
  if (m_file == nullptr) return EBADF;
  const std::string cue = Cue(m_cues++, m_rate, m_scale, CueText(frame));
  // Once m_error is set it is never cleared, so every later Write returns EIO as well.
  if (std::fwrite(cue.data(), 1, cue.size(), m_file) != cue.size()) m_error = EIO;
  return m_error;
}

int CSrtSink::Close() {
  if (m_file == nullptr) return m_error;
  if (std::fclose(m_file) != 0 && m_error == 0) m_error = EIO;
  m_file = nullptr;
  return m_error;
}
