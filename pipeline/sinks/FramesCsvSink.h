// The frames sidecar: one CSV row per frame of the native copy, saying where
// the frame came from, when it was recorded, the SHA-256 of its data as
// stored, and what became of it.
//
//   frame,recorded_time,camera,source,record_offset,sequence,codec,width,height,data_bytes,sha256,status
#pragma once

#include <cstdio>
#include <string>

#include "pipeline/sinks/FrameSink.h"

class CFramesCsvSink : public IFrameSink {
 public:
  static const char kHeader[];  // the header line, with its line feed

  // Rows are numbered from 0; `source` names the recording in every row.
  CFramesCsvSink(int camera, std::string source);
  ~CFramesCsvSink() override;

  // Creates the file; `header` writes the header line first. 0 or errno.
  int Open(const std::string& path, bool header);
  int Write(PipelineFrame& frame) override;
  int Close() override;

  // One row, without its line feed.
  static std::string Row(std::uint64_t number, const SourceFrame& frame, int camera,
                         const std::string& source, FrameStatus status);

 private:
  int m_camera;
  std::string m_source;
  std::FILE* m_file = nullptr;
  std::uint64_t m_rows = 0;
  int m_error = 0;
};

// "2003-01-15T14:58:00.000": recorded local time with milliseconds.
std::string IsoRecordedTime(const SourceFrame& frame);
// The codec of a frame record as a name: "MJPG", "MP42", "201", or hexadecimal.
std::string RecordCodecName(std::uint32_t codec);
// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);
