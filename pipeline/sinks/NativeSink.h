// The native copy: every frame's compressed data exactly as recorded, in
// walk order, in an AVI file. "MJPG" and code-201 frames go in as "MJPG",
// "MP42" frames as "MP42"; a frame that starts its group (groupOffset 0) is
// a key frame. A frame whose data could not be read is a dropped frame.
#pragma once

#include <string>

#include "pipeline/PackedAviWriter.h"
#include "pipeline/sinks/FrameSink.h"

class CNativeSink : public IFrameSink {
 public:
  // The FourCC a recorded codec is stored under; 0 for a codec that has none.
  static win::FOURCC NativeFourCC(win::DWORD recordCodec);

  // 0 or an AVIERR code. rate / scale frames per second.
  int Open(const std::string& path, win::DWORD recordCodec, int width, int height, win::DWORD rate,
           win::DWORD scale);
  int Write(PipelineFrame& frame) override;
  int Close() override { return m_writer.Close(); }

  std::uint64_t FramesWritten() const { return m_writer.Frames(); }
  int WriteFailures() const { return m_failures; }

 private:
  CPackedAviWriter m_writer;
  int m_failures = 0;
};
