// The frame pipeline: a source walks a recording over a frame range; the
// decode stage and the caption stage make each frame's picture; the sinks
// write it (compressed viewing copy, native copy, frames sidecar,
// subtitles). The dialog's transfer, "convert" and each unit of "export"
// run it.
//
// Producing a frame (source, decode, caption) and consuming it (the sinks)
// are two separate steps that meet only in a PipelineFrame value.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/CaptionStage.h"
#include "pipeline/DecodeStage.h"
#include "pipeline/FrameSource.h"
#include "pipeline/sinks/FrameSink.h"

// The front end's side of a run. Every call comes from the thread that
// called Run, also when the frames are made and written on two others.
class IPipelineHost {
 public:
  virtual ~IPipelineHost() = default;
  // At the top of every pass: false ends the run before this frame.
  virtual bool KeepRunning() = 0;
  // Then once per frame, before it is made (the dialog's event-loop pass).
  // On two threads: once per pass of the calling thread, every 10 ms (or
  // sooner when many frames are waiting for their EndFrame).
  virtual void BeginFrame() {}
  // After the sinks took the frame, in the frames' order. On two threads
  // the frame carries its source record, time, status and decode status,
  // but not its data, text or picture.
  virtual void EndFrame(const PipelineFrame& frame) { (void)frame; }
};

enum class PipelineEnd {
  Completed,  // the range's last frame was written
  Stopped,    // the host ended it; frames remained
  NoPicture,  // a frame's picture could not be made (no DIB section)
};

struct PipelineCounts {
  std::uint64_t frames = 0;        // frames handed to the sinks
  std::uint64_t undecodable = 0;   // frames whose picture is the one before
  std::uint64_t shortReads = 0;    // frames whose captioned picture could not be read back
};

class CPipeline {
 public:
  // `decode` and `caption` are null when no viewing copy is made: frames
  // then go to the sinks as stored, undecoded.
  CPipeline(CFrameSource& source, CDecodeStage* decode, CCaptionStage* caption)
      : m_source(source), m_decode(decode), m_caption(caption) {}

  void AddSink(IFrameSink* sink) { m_sinks.push_back(sink); }
  // The first `frames` of the run are lead-in: written to the sinks as such,
  // not decoded or drawn.
  void SetLeadIn(std::uint64_t frames) { m_leadIn = frames; }

  // Runs from `first` (the source's started frame) to the range's end.
  PipelineEnd Run(SourceFrame first, IPipelineHost& host);
  // The same with `threads` threads: 1 is Run; 2 or more make the frames
  // (source, decode, caption) on one thread and hand them to the sinks on
  // another, with a few frames between them, while this thread calls the
  // host. The sinks get the same frames in the same order, so the outputs
  // are the same bytes. After a Stop the frames already made are written;
  // an exception on either thread ends the run and is thrown here.
  PipelineEnd Run(SourceFrame first, IPipelineHost& host, int threads);

  // One frame's picture: decode (or keep the previous picture) and caption.
  // False when no picture could be made at all.
  bool Produce(PipelineFrame& frame);
  // Hands one frame to every sink.
  void Consume(PipelineFrame& frame);

  const PipelineCounts& Counts() const { return m_counts; }

 private:
  CFrameSource& m_source;
  CDecodeStage* m_decode;
  CCaptionStage* m_caption;
  std::vector<IFrameSink*> m_sinks;
  std::uint64_t m_leadIn = 0;
  std::uint64_t m_position = 0;  // frames produced so far in this run
  Picture m_decoded;             // the last picture decoded: repeated for an undecodable frame
  PipelineCounts m_counts;
};
