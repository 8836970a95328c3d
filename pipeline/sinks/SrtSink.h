// The subtitles: one SRT cue per frame of the viewing copy, shown for that
// frame's display time. Its first line is the recorded date and time with
// milliseconds, then the caption text lines drawn on the frame (in UTF-8).
#pragma once

#include <cstdio>
#include <string>

#include "pipeline/sinks/FrameSink.h"

class CSrtSink : public IFrameSink {
 public:
  // Cues are numbered from 1; frame k is shown from k x scale / rate seconds.
  CSrtSink(std::uint32_t rate, std::uint32_t scale) : m_rate(rate), m_scale(scale) {}
  ~CSrtSink() override;

  int Open(const std::string& path);  // 0 or errno
  int Write(PipelineFrame& frame) override;
  int Close() override;

  // One cue with its blank line, for viewing-copy frame `index` (0-based).
  static std::string Cue(std::uint64_t index, std::uint32_t rate, std::uint32_t scale,
                         const std::string& text);
  // The cue text of a frame: "2003-01-15 14:58:00.000", then the lines.
  static std::string CueText(const PipelineFrame& frame);

 private:
  std::uint32_t m_rate, m_scale;
  std::FILE* m_file = nullptr;
  std::uint64_t m_cues = 0;
  int m_error = 0;
};

// 8-bit caption text in the caption code page as UTF-8.
std::string CaptionToUtf8(const std::string& text);
