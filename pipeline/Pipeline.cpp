/*
 * Produces and consumes frames on a single thread, sharing one PipelineFrame between the two
 * steps. Produce decodes and captions the frame into its picture and reports its status. Consume
 * counts the frame and hands it to every sink in the order they were added. Run repeats produce,
 * consume and the host's calls, then refills the same frame from the source. m_position and
 * m_decoded persist from one frame to the next.
 */
#include "pipeline/Pipeline.h"

#include <algorithm>
#include <utility>

const char* FrameStatusName(FrameStatus status) {
  switch (status) {
    case FrameStatus::Ok: return "ok";
    case FrameStatus::Undecodable: return "undecodable";
    case FrameStatus::LeadIn: return "lead-in";
  }
  return "ok";
}

bool CPipeline::Produce(PipelineFrame& frame) {
  // The increment comes after the comparison: with a lead-in of 2, positions 0 and 1 are lead-in
  // and position 2 is not.
  const bool leadIn = m_position++ < m_leadIn;
  frame.pictureReady = false;
  frame.decodeStatus = 0;
  frame.status = leadIn ? FrameStatus::LeadIn : FrameStatus::Ok;
  // Caption text is taken even for lead-in frames, so the caption lines stay current when drawing
  // begins.
  if (m_caption != nullptr) m_caption->TakeText(frame.source);
  if (leadIn) return true;
  if (m_decode == nullptr || m_caption == nullptr) {
    // Copied as stored: only data that could not be read is a fault.
    if (!frame.source.dataRead) {
      frame.status = FrameStatus::Undecodable;
      frame.decodeStatus = kDecodeBadRecord;
    }
    return true;
  }
  frame.decodeStatus = m_decode->Decode(frame.source, m_source.GroupReader(), m_decoded);
  frame.decoderPresent = true;
  if (frame.decodeStatus != 0) {
    frame.status = FrameStatus::Undecodable;
    // decoderPresent is reset to whether any decoder exists for the codec, which tells a missing
    // decoder from bad data.
    frame.decoderPresent = m_decode->HasDecoderFor(frame.source.record.codec);
  }
  const CaptionResult drawn = m_caption->Draw(frame.source, m_decoded, frame.picture);
  if (drawn == CaptionResult::NoPicture) return false;
  frame.pictureReady = drawn == CaptionResult::Drawn;
  const auto& lines = m_caption->Overlay().m_textLines;
  frame.captionLines.assign(lines.begin(),
                            lines.begin() + std::min<std::size_t>(lines.size(), CCaptionOverlay::kMaxLines));
  return true;
}

void CPipeline::Consume(PipelineFrame& frame) {
  ++m_counts.frames;
  if (frame.status == FrameStatus::Undecodable) ++m_counts.undecodable;
  // Short reads are counted only when a caption stage draws the pictures, since copied frames
  // never have one.
  if (m_caption != nullptr && frame.status != FrameStatus::LeadIn && !frame.pictureReady)
    ++m_counts.shortReads;
  for (IFrameSink* sink : m_sinks) sink->Write(frame);
}

PipelineEnd CPipeline::Run(SourceFrame first, IPipelineHost& host) {
  PipelineFrame frame;
  frame.source = std::move(first);
  while (true) {
    if (!host.KeepRunning()) return PipelineEnd::Stopped;
    host.BeginFrame();
    if (!Produce(frame)) return PipelineEnd::NoPicture;
    Consume(frame);
    host.EndFrame(frame);
    // Next overwrites the same source frame, so its buffers are reused from one frame to the next.
    if (!m_source.Next(frame.source)) return PipelineEnd::Completed;
  }
}
