// The viewing copy: captioned pictures compressed on the fly into an AVI
// file by the AVI writer (CAviWriter). Lead-in frames and frames whose
// picture could not be read back are not written.
#pragma once

#include <string>
#include <vector>

#include "pipeline/AviWriter.h"
#include "pipeline/sinks/FrameSink.h"

class CAviSink : public IFrameSink {
 public:
  // The sink writes through `writer`, which the caller owns (the dialog
  // keeps one writer for its whole life).
  explicit CAviSink(CAviWriter& writer) : m_writer(writer) {}

  // Opens the writer for pictures of `format` (the stream's picture): 3
  // bytes a pixel, quality 6750, as the recorder software does. The
  // writer's code (0 = open).
  int Open(const std::string& path, const win::BITMAPINFOHEADER& format, int maxSeconds);

  int Write(PipelineFrame& frame) override;
  int Close() override;

  int FramesWritten() const { return m_written; }
  int WriteFailures() const { return m_failures; }
  int FirstWriteError() const { return m_firstError; }
  // The files written: the opened path, and more after a roll-over.
  const std::vector<std::string>& Files() const { return m_files; }

 private:
  CAviWriter& m_writer;
  win::BITMAPINFOHEADER m_format{};
  std::size_t m_frameBytes = 0;  // what the writer reads of every frame
  int m_written = 0;
  int m_failures = 0;
  int m_firstError = 0;
  std::vector<std::string> m_files;
};
