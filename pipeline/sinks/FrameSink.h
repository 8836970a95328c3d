// What the picture-producing stages hand to the sinks: one frame with its
// source record and data, its status, and the captioned picture. A frame is
// a value that moves from the producing side to the writing side, so the
// two sides can run on two threads with a queue between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/FrameSource.h"
#include "pipeline/Picture.h"

enum class FrameStatus : std::uint8_t {
  Ok,           // decoded (or, without a viewing copy, copied as stored)
  Undecodable,  // the picture before it stands in for it in the viewing copy
  LeadIn,       // before the range, only to start a group in the native copy
};

const char* FrameStatusName(FrameStatus status);  // "ok", "undecodable", "lead-in"

struct PipelineFrame {
  SourceFrame source;
  FrameStatus status = FrameStatus::Ok;
  int decodeStatus = 0;       // the decode stage's result (0 = decoded)
  // When it did not decode: whether the decoder adapter had a decoder for
  // its codec then (false: the codec library has none).
  bool decoderPresent = true;
  bool pictureReady = false;  // `picture` holds the captioned picture for the viewing copy
  Picture picture;
  std::vector<std::string> captionLines;  // the caption text lines drawn (8-bit, the caption code page)
};

class IFrameSink {
 public:
  virtual ~IFrameSink() = default;
  // Takes one frame; 0, or the sink's error code (the frame is not in its
  // output, the sink goes on with the next).
  virtual int Write(PipelineFrame& frame) = 0;
  // Finishes the output; 0 or the sink's error code.
  virtual int Close() = 0;
};
