#include "pipeline/FrameSource.h"

#include <filesystem>

CFrameSource::CFrameSource(rvf::CRecordingFile& reader, Opener opener, bool endAtUnreadableData)
    : m_reader(reader),
      m_opener(std::move(opener)),
      m_endAtUnreadableData(endAtUnreadableData),
      m_buffer(kMaxFrameData) {}

CFrameSource::~CFrameSource() = default;

rvf::CRecordingFile* CFrameSource::GroupReader() {
  if (!m_groupReaderTried) {
    m_groupReaderTried = true;
    auto reader = std::make_unique<rvf::CRecordingFile>();
    if (m_opener && m_opener(*reader)) m_groupReader = std::move(reader);
  }
  return m_groupReader.get();
}

bool CFrameSource::Fill(SourceFrame& frame, const rvf::FrameRecord& record, bool dataRead) {
  frame.index = m_index;
  frame.record = record;
  frame.dataRead = dataRead;
  if (dataRead)
    frame.data.assign(m_buffer.begin(), m_buffer.begin() + record.dataSize);
  else
    frame.data.clear();
  frame.time = m_reader.GetFrameTime(record);
  frame.millisecond = rvf::ClockMillisecond(record.clock);
  if (frame.millisecond > 999) frame.millisecond = 999;

  // Caption text: a frame without text clears the lines; a chunk of another
  // kind than "TEXT" keeps the lines of the frame before. Text is read from
  // the open recording only: a frame stamped with another hour must not
  // make the reader open another file in the middle of the walk.
  frame.text = rvf::TextRecord{};
  frame.textString.clear();
  if (record.textOffset != 0 && rvf::StampHourTime(record.chunk.stamp) == m_reader.HourTime())
    m_reader.ReadFrameText(record, &frame.text, &frame.textString);
  if (frame.text.chunk.tag != 0 && frame.text.chunk.tag != rvf::kTagText)
    frame.caption = CaptionText::Keep;
  else if (frame.textString.empty() || frame.text.chunk.sequence == -1)
    frame.caption = CaptionText::Clear;
  else
    frame.caption = CaptionText::Set;
  return true;
}

bool CFrameSource::StepTo(const rvf::FrameRecord& current, rvf::FrameRecord& next, bool& dataRead) {
  next = m_reader.ReadNextFrame(m_buffer.data(), m_buffer.size(), current, 1);
  dataRead = next.chunk.sequence != -1;
  if (!dataRead) {
    if (m_endAtUnreadableData) return false;
    // The record may be sound with its data out of reach: step again
    // without data to tell the two apart.
    next = m_reader.ReadNextFrame(nullptr, 0, current, 1);
    if (next.chunk.sequence == -1) return false;
  }
  return true;
}

bool CFrameSource::Start(SourceFrame& frame, std::uint64_t first, std::uint64_t end) {
  m_done = true;
  m_index = 0;
  m_end = end;
  std::error_code ec;
  const std::uintmax_t fileBytes = std::filesystem::file_size(m_reader.FilePath(), ec);
  m_maxSteps = ec ? UINT32_MAX : fileBytes / rvf::kFrameRecordSize;
  if (first >= end) return false;

  rvf::FrameRecord record{};
  bool dataRead = m_reader.ReadFirstFrame(&record, m_buffer.data(), m_buffer.size()) != 0;
  if (!dataRead) {
    if (m_endAtUnreadableData || !m_reader.ReadFirstFrame(&record, nullptr, 0)) return false;
  }
  while (m_index < first) {
    rvf::FrameRecord next{};
    if (!StepTo(record, next, dataRead)) return false;
    if (next.chunk.offset <= record.chunk.offset || ++m_index >= m_maxSteps) return false;
    record = next;
  }
  m_current = record;
  m_done = false;
  return Fill(frame, record, dataRead);
}

bool CFrameSource::Next(SourceFrame& frame) {
  if (m_done) return false;
  if (m_index + 1 >= m_end) {
    m_done = true;
    return false;
  }
  rvf::FrameRecord next{};
  bool dataRead = false;
  // The recorder only appends, so frames lie at rising offsets, and a file
  // holds no more frames than 68-byte records fit in it. A damaged index
  // that leads back would make the walk endless: it ends there.
  if (!StepTo(m_current, next, dataRead) || next.chunk.offset <= m_current.chunk.offset ||
      m_index + 1 >= m_maxSteps) {
    m_done = true;
    return false;
  }
  ++m_index;
  m_current = next;
  return Fill(frame, next, dataRead);
}
