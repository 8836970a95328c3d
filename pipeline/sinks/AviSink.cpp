#include "pipeline/sinks/AviSink.h"

int CAviSink::Open(const std::string& path, const win::BITMAPINFOHEADER& format, int maxSeconds) {
  m_format = format;
  m_written = m_failures = m_firstError = 0;
  m_files.clear();
  // The writer takes width x height x 3 bytes of every frame and the
  // compressor reads the picture the format describes out of them: the
  // picture's own rows (480 for 640-wide frames), so that both agree.
  const int height = format.biHeight < 0 ? -format.biHeight : format.biHeight;
  m_frameBytes = static_cast<std::size_t>(format.biWidth) * height * 3;
  const int result = m_writer.Open(path.c_str(), 3, 6750, format.biWidth, height, maxSeconds, &m_format);
  if (result == 0) m_files.push_back(m_writer.FileName());
  return result;
}

int CAviSink::Write(PipelineFrame& frame) {
  if (frame.status == FrameStatus::LeadIn || !frame.pictureReady) return 0;
  // The writer reads its own frame length, which for 16-bit pictures is the
  // longer one: pad the picture (it is this sink's to change).
  if (frame.picture.bytes.size() < m_frameBytes) frame.picture.bytes.resize(m_frameBytes);
  const int result = m_writer.WriteFrame(frame.picture.bytes.data(), false);
  if (result == 0) {
    ++m_written;
  } else if (m_failures++ == 0) {
    m_firstError = result;
  }
  // A roll-over goes on in a new file.
  if (m_writer.State() != WRITER_CLOSED && !m_files.empty() && m_files.back() != m_writer.FileName())
    m_files.push_back(m_writer.FileName());
  return result;
}

int CAviSink::Close() { return m_writer.Close(); }
