/*
 * Draws the camera/time caption and the overlay's caption lines as outlined text: eight grey
 * copies one pixel off in each direction, then the text itself in its colour. DrawCaption formats
 * its caption and hands it to DrawOutlinedText, DrawTextLines places each stored line from its
 * measured extent, and SetTextLines fills the lines it draws.
 */
#include "pipeline/Caption.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr win::COLORREF kOutlineColour = 0x808080;
constexpr int kCaptionX = 25;
constexpr int kCaptionY = 4;

// Lines are C strings: they end at their first NUL byte.
int ByteLength(const std::string& text) { return static_cast<int>(std::strlen(text.c_str())); }

}  // namespace

void DrawCaption(gdi::HDC dc, int camera, platform::TimeValue time, win::COLORREF colour) {
  std::string when = platform::FormatTime(time, "%#m/%#d/%y %H:%M:%S");
  char caption[64];
  // Output longer than 63 bytes is cut short by snprintf and stays NUL-terminated.
  std::snprintf(caption, sizeof caption, "[%d] %s", camera, when.c_str());
  gdi::SetBkMode(dc, gdi::TRANSPARENT);
  DrawOutlinedText(dc, kCaptionX, kCaptionY, caption, colour);
}

void DrawOutlinedText(gdi::HDC dc, int x, int y, const std::string& text, win::COLORREF colour) {
  const char* s = text.c_str();
  int length = ByteLength(text);
  // The grey copies are drawn first so that the coloured text covers their middle.
  gdi::SetTextColor(dc, kOutlineColour);
  gdi::TextOutA(dc, x - 1, y - 1, s, length);
  gdi::TextOutA(dc, x + 1, y + 1, s, length);
  gdi::TextOutA(dc, x - 1, y + 1, s, length);
  gdi::TextOutA(dc, x + 1, y - 1, s, length);
  gdi::TextOutA(dc, x, y + 1, s, length);
  gdi::TextOutA(dc, x, y - 1, s, length);
  gdi::TextOutA(dc, x + 1, y, s, length);
  gdi::TextOutA(dc, x - 1, y, s, length);
  gdi::SetTextColor(dc, colour);
  gdi::TextOutA(dc, x, y, s, length);
}

void CCaptionOverlay::SetTextLines(win::WORD lineBase, const std::string& text) {
  m_nLineBase = lineBase;
  m_textLines.clear();
  size_t start = 0;
  // For example, "a\nb\n" gives the lines "a", "b" and "".
  for (size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1)
    m_textLines.push_back(text.substr(start, feed - start));
  m_textLines.push_back(text.substr(start));
}

win::BOOL CCaptionOverlay::DrawTextLines(gdi::HDC dc) const {
  if (m_textLines.empty()) return win::FALSE;
  for (int i = 0; i < kMaxLines && i < static_cast<int>(m_textLines.size()); ++i) {
    const std::string& line = m_textLines[i];
    if (line.empty()) continue;
    win::SIZE extent{};
    if (!gdi::GetTextExtentPoint32A(dc, line.c_str(), ByteLength(line), &extent)) return win::FALSE;
    int x = (m_nWidth - extent.cx) / 2;
    int y = m_nHeight - (m_nLineBase + i + 1) * extent.cy - kBottomGap;
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    DrawOutlinedText(dc, x, y, line, m_textColor);
  }
  return win::TRUE;
}
