// The caption overlay drawn on real DIB sections in the default font.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/Caption.h"

namespace {

// Frames start filled with this grey so that neither white ink (0xFF) nor the 0x80 outline can be
// mistaken for untouched picture.
constexpr std::uint8_t kBackground = 0x20;

// A 24-bit bottom-up frame in a memory context.
struct Frame {
  // The members are destroyed in reverse order, so the bitmap is deselected before the DIB section
  // goes and the DIB section goes before the context; the pointers let the DIB be made only after
  // `format` is filled in.
  win::BITMAPINFOHEADER format{};
  gdi::MemoryDC dc;
  std::unique_ptr<gdi::DibSection> dib;
  std::unique_ptr<gdi::SelectedBitmap> selected;

  // A positive biHeight makes the DIB bottom-up; the whole buffer is filled with kBackground and
  // transparent mode is set, so drawing lays down only ink.
  Frame(int width, int height) {
    format.biSize = sizeof format;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = 24;
    dib = std::make_unique<gdi::DibSection>(dc, format);
    selected = std::make_unique<gdi::SelectedBitmap>(dc, *dib);
    std::memset(dib->bits(), kBackground, Size());
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
  }
  size_t Size() const { return static_cast<size_t>(format.biWidth) * 3 * format.biHeight; }
  // Takes y from the top: in the bottom-up buffer it is row biHeight - 1 - y, so with height 240,
  // y = 0 is row 239, the last row in memory.
  const std::uint8_t* Pixel(int x, int y) const {
    return static_cast<const std::uint8_t*>(dib->bits()) +
           (static_cast<size_t>(format.biHeight - 1 - y) * format.biWidth + x) * 3;
  }
  // All three channels must hold `value`, so a coloured pixel never passes as white, grey or
  // background.
  bool Is(int x, int y, std::uint8_t value) const {
    const std::uint8_t* p = Pixel(x, y);
    return p[0] == value && p[1] == value && p[2] == value;
  }
  // Byte-for-byte comparison of the whole buffers, used to tell two drawings apart.
  bool operator==(const Frame& other) const {
    return std::memcmp(dib->bits(), other.dib->bits(), Size()) == 0;
  }
};

// Ink of plain white text at (x, y), drawn by the drawing layer alone.
void DrawTextMask(Frame& f, int x, int y, const std::string& text) {
  // Drawn in the same fresh context's font as the caption, so its ink is exactly where the
  // caption's own text ink should be.
  gdi::SetTextColor(f.dc, 0xFFFFFF);
  gdi::TextOutA(f.dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

TEST(Caption, WhiteCaptionWithGreyOutlineAtTwentyFiveFour) {
  // With the zone fixed to UTC, MakeLocalTime and the caption's formatting agree on the same
  // wall-clock fields on any host.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    int camera;
    platform::TimeValue time;
    const char* expected;
  };
  // One-digit and two-digit camera, month and day: month and day have no leading zero, the year
  // has two digits, and the time is zero-padded.
  const Case cases[] = {
      {1, platform::MakeLocalTime(2003, 1, 15, 9, 5, 7), "[1] 1/15/03 09:05:07"},
      {12, platform::MakeLocalTime(2003, 12, 31, 23, 59, 59), "[12] 12/31/03 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Frame drawn(320, 240);
    DrawCaption(drawn.dc, c.camera, c.time, 0xFFFFFF);

    // Expected: the caption's own ink in white at (25, 4); around it, where
    // the ink shifted by one pixel in any of the eight directions lands,
    // grey 0x80; elsewhere the picture untouched.
    Frame mask(320, 240);
    DrawTextMask(mask, 25, 4, c.expected);
    int white = 0, grey = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        bool ink = mask.Is(x, y, 0xFF);
        bool near = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Pixel (x, y) is outline if ink at (x - dx, y - dy), shifted by (dx, dy), lands on
            // it; sources off the frame are skipped.
            int sx = x - dx, sy = y - dy;
            if ((dx || dy) && sx >= 0 && sy >= 0 && sx < 320 && sy < 240 && mask.Is(sx, sy, 0xFF))
              near = true;
          }
        // Ink wins over outline: a pixel that is both ink and next to ink must stay white.
        std::uint8_t expected = ink ? 0xFF : near ? 0x80 : kBackground;
        ASSERT_TRUE(drawn.Is(x, y, expected)) << "at (" << x << ", " << y << ")";
        white += ink;
        grey += !ink && near;
      }
    // These bounds keep the comparison from passing when the font drew nothing into both frames.
    EXPECT_GT(white, 100);
    EXPECT_GT(grey, white);
  }
}

// Splits only at '\n' and keeps any '\r'. A trailing newline adds an empty last line, empty text
// gives one empty line, and all five lines are kept; only the drawing stops at four.
TEST(Caption, TextLinesSplitAtLineFeedsOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one", {"one"}},
      {"", {""}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a\r", "b\r", ""}},
      {"\n\n", {"", "", ""}},
      {"1\n2\n3\n4\n5", {"1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    CCaptionOverlay overlay;
    overlay.SetTextLines(3, c.text);
    EXPECT_EQ(overlay.m_textLines, c.lines);
    EXPECT_EQ(overlay.m_nLineBase, 3);
  }
}

// The lines drawn one by one where the layout puts them: centred on the
// record's width, line i (lineBase + i + 1) line heights plus 4 pixels above
// the record's height.
void DrawExpectedLines(Frame& f, const CCaptionOverlay& o) {
  // At most four lines are drawn. An empty line is skipped but keeps its index, so the lines above
  // it do not move down.
  for (int i = 0; i < 4 && i < static_cast<int>(o.m_textLines.size()); ++i) {
    const std::string& line = o.m_textLines[i];
    if (line.empty()) continue;
    win::SIZE extent{};
    gdi::GetTextExtentPoint32A(f.dc, line.c_str(), static_cast<int>(line.size()), &extent);
    EXPECT_EQ(extent.cy, 16);
    // Integer halving: when the leftover width is odd the line sits one pixel left of centre,
    // which the check below allows.
    int x = (o.m_nWidth - extent.cx) / 2;
    EXPECT_LE(std::abs(2 * x + extent.cx - o.m_nWidth), 1) << "not centred: " << line;
    DrawOutlinedText(f.dc, x, o.m_nHeight - (o.m_nLineBase + i + 1) * extent.cy - 4, line,
                     o.m_textColor);
  }
}

TEST(Caption, TextLinesCentredAndStackedFromTheBottom) {
  struct Case {
    const char* what;
    std::string text;
    int width, height, dibHeight;
    win::WORD lineBase;
  };
  // In the last case the DIB is 480 high but m_nHeight is 240, so the lines land near y 204 to
  // 236, well above the bitmap's bottom.
  const Case cases[] = {
      {"five lines draw four", "first\nsecond\nthird\nfourth\nfifth", 320, 240, 240, 0},
      {"empty middle line keeps its slot", "low\n\nhigh", 320, 240, 240, 0},
      {"carriage returns are drawn", "low\r\nhigh\r", 320, 240, 240, 0},
      {"odd widths", "odd", 321, 240, 240, 1},
      {"measured from the record's height", "ENTRANCE\nGATE 2", 640, 240, 480, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CCaptionOverlay overlay;
    overlay.m_nWidth = c.width;
    overlay.m_nHeight = c.height;
    // A green colour shows that the lines take m_textColor rather than a fixed white.
    overlay.m_textColor = win::RGB(0, 255, 0);
    overlay.SetTextLines(c.lineBase, c.text);
    Frame drawn(c.width, c.dibHeight);
    EXPECT_TRUE(overlay.DrawTextLines(drawn.dc));
    Frame expected(c.width, c.dibHeight);
    DrawExpectedLines(expected, overlay);
    EXPECT_TRUE(drawn == expected);
  }

  // Five lines: the fifth is nowhere.
  CCaptionOverlay five;
  five.m_nWidth = 320;
  five.m_nHeight = 240;
  // The wide fifth line would mark the frame if it were drawn; dropping it must change nothing.
  five.SetTextLines(0, "a\nb\nc\nd\nWWWW");
  Frame withFifth(320, 240), withoutFifth(320, 240);
  five.DrawTextLines(withFifth.dc);
  five.m_textLines.pop_back();
  five.DrawTextLines(withoutFifth.dc);
  EXPECT_TRUE(withFifth == withoutFifth);
}

TEST(Caption, LineBaseRaisesTheBlockByWholeLines) {
  CCaptionOverlay overlay;
  overlay.m_nWidth = 320;
  overlay.m_nHeight = 240;
  overlay.m_textColor = 0xFFFFFF;
  overlay.SetTextLines(0, "Lane 1\nLane 2");
  Frame base0(320, 240);
  overlay.DrawTextLines(base0.dc);
  // Set directly after SetTextLines, so only the base changes between the two drawings.
  overlay.m_nLineBase = 2;
  Frame base2(320, 240);
  overlay.DrawTextLines(base2.dc);
  // base2 is base0 moved up by two line heights.
  for (int y = 0; y < 240 - 32; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(std::memcmp(base2.Pixel(x, y), base0.Pixel(x, y + 32), 3), 0) << x << "," << y;
  // Row 240 - 4 - 8 = 228 is the middle of the lowest line at base 0 (rows 220 to 235), so the
  // shift check above is not between two blank frames.
  int drawnLow = 0;
  for (int x = 0; x < 320; ++x) drawnLow += !base0.Is(x, 240 - 4 - 8, kBackground);
  EXPECT_GT(drawnLow, 0);
}

TEST(Caption, NothingToDrawIsFalse) {
  CCaptionOverlay overlay;
  overlay.m_nWidth = 320;
  overlay.m_nHeight = 240;
  Frame drawn(320, 240), untouched(320, 240);
  // With no lines set at all there is nothing to draw and the result is false.
  EXPECT_FALSE(overlay.DrawTextLines(drawn.dc));
  overlay.SetTextLines(0, "");  // one empty line: nothing drawn, but TRUE
  EXPECT_TRUE(overlay.DrawTextLines(drawn.dc));
  EXPECT_TRUE(drawn == untouched);
  // A context that cannot measure ends the drawing.
  overlay.SetTextLines(0, "x");
  // A null context cannot measure text, which ends the drawing with false.
  EXPECT_FALSE(overlay.DrawTextLines(nullptr));
}

}  // namespace
