// The caption overlay: the camera/time caption at the top left of every
// frame and up to four caption text lines of the recording, centred and
// stacked upwards from the bottom, all with a one-pixel grey outline.
//
// Drawing goes into the memory context that holds the frame's DIB section,
// in the context's default font (see platform/gdi).
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/time/Time.h"
#include "platform/wintypes.h"

// "[camera] m/d/yy HH:MM:SS" (no leading zeros in month and day) at (25, 4)
// in `colour`, on a transparent background.
void DrawCaption(gdi::HDC dc, int camera, platform::TimeValue time, win::COLORREF colour);

// `text` in `colour` with its top-left corner at (x, y), over a grey
// (0x808080) copy of it at each of the eight neighbouring positions. Leaves
// the context's text colour at `colour`; the background mode is the
// caller's.
void DrawOutlinedText(gdi::HDC dc, int x, int y, const std::string& text, win::COLORREF colour);

// The caption text state of a transfer: the lines of the most recent TEXT
// chunk with their colour and base, and the current frame's size. It keeps
// its values from frame to frame and from one transfer to the next.
class CCaptionOverlay {
 public:
  static constexpr int kMaxLines = 4;
  static constexpr int kBottomGap = 4;  // pixels between the lowest line and the frame's bottom

  // Splits `text` at each line feed (a carriage return stays in its line; a
  // final line feed gives an empty last line) and keeps `lineBase`.
  void SetTextLines(win::WORD lineBase, const std::string& text);

  // Draws the first four lines, line 0 lowest: each centred on m_nWidth and
  // raised (m_nLineBase + i + 1) line heights plus 4 pixels above m_nHeight
  // (the frame record's height, not the DIB's). An empty line keeps its
  // slot. FALSE when there are no lines or a line cannot be measured (the
  // lines after it are then not drawn), else TRUE.
  win::BOOL DrawTextLines(gdi::HDC dc) const;

  std::vector<std::string> m_textLines;
  win::COLORREF m_textColor = 0;
  win::WORD m_nLineBase = 0;
  int m_nWidth = 0;   // the current frame record's width
  int m_nHeight = 0;  // and height
};
