// The caption stage of the frame pipeline: puts the decoded picture into a
// DIB section of the stream's size on the drawing layer, draws the
// camera/time caption and the caption text lines (Caption.h), and reads the
// captioned picture back as the picture the sinks write.
#pragma once

#include <memory>

#include "pipeline/Caption.h"
#include "pipeline/FrameSource.h"
#include "pipeline/Picture.h"

enum class CaptionResult {
  Drawn,
  NoPicture,  // the DIB section could not be made
  ShortRead,  // the read-back returned fewer lines than the picture has
};

class CCaptionStage {
 public:
  // `overlay` keeps the caption text lines from frame to frame (and, for the
  // dialog, from one transfer to the next).
  explicit CCaptionStage(CCaptionOverlay& overlay);
  ~CCaptionStage();
  CCaptionStage(const CCaptionStage&) = delete;
  CCaptionStage& operator=(const CCaptionStage&) = delete;

  // The stream's picture: every frame is drawn in a DIB of this size and
  // format, whatever size its own picture has.
  void Begin(int camera, int width, int height, PixelFormat format);

  // Takes the frame's caption text into the overlay's lines.
  void TakeText(const SourceFrame& frame);

  // Draws `frame`'s caption over `picture` into `out` (the stream's size and
  // format). An empty `picture` draws on black. The overlay's frame size is
  // the frame record's, as the caption lines are placed by it. `out`'s bytes
  // keep their length when they are longer than the picture (a sink's
  // padding), so a recycled frame is not resized every time.
  CaptionResult Draw(const SourceFrame& frame, const Picture& picture, Picture& out);

  CCaptionOverlay& Overlay() { return m_overlay; }

 private:
  struct Surface;

  CCaptionOverlay& m_overlay;
  int m_nCamera = 0;
  Picture m_stream;  // shape of the stream's pictures; no bytes
  // The memory context with a DIB section of the stream's picture selected,
  // made at the first frame and kept for the run: a fresh one for every
  // frame draws the same bytes (each frame's picture is laid over all of it
  // and every drawing call sets the state it uses) at the cost of a
  // zero-filled picture and a handful of allocations per frame.
  std::unique_ptr<Surface> m_surface;
};
