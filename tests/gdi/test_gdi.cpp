// The drawing layer on real fonts: DIB layout, text pixels, clipping,
// extents, the code page and handle checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Text.h"

namespace {

using win::BITMAPINFOHEADER;

// Sets only the fields the tests use, with one plane and no compression; a positive height makes
// the DIB bottom-up, which Canvas::Pixel and FindInk assume.
BITMAPINFOHEADER Format(int width, int height, int bitCount) {
  BITMAPINFOHEADER f{};
  f.biSize = sizeof f;
  f.biWidth = width;
  f.biHeight = height;
  f.biPlanes = 1;
  f.biBitCount = static_cast<win::WORD>(bitCount);
  f.biCompression = win::BI_RGB;
  return f;
}

// A context with a DIB section selected, its bits filled with `fill`.
struct Canvas {
  // Members are built in this declared order, which the constructor relies on: dib needs dc and
  // format, and selected needs dc and dib; destruction runs in reverse, so the selection goes
  // before the section and the context.
  BITMAPINFOHEADER format;
  gdi::MemoryDC dc;
  gdi::DibSection dib;
  gdi::SelectedBitmap selected;
  // Bytes per row padded to a multiple of four; size is stride times the absolute height, so it
  // also covers a negative (top-down) height.
  size_t stride;
  size_t size;

  Canvas(int width, int height, int bitCount, std::uint8_t fill = 0x11)
      : format(Format(width, height, bitCount)),
        dib(dc, format),
        selected(dc, dib),
        stride(win::DibStride(width, static_cast<win::WORD>(bitCount))),
        size(stride * static_cast<size_t>(height < 0 ? -height : height)) {
    // Fills only when the section was created; the fill byte (0x11 by default) is what FindInk
    // treats as untouched background.
    if (dib.bits() != nullptr) std::memset(dib.bits(), fill, size);
  }
  std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(dib.bits()); }
  // GDI row y (0 = top) of the bottom-up bitmap.
  const std::uint8_t* Pixel(int x, int y) const {
    // Memory row 0 is the bottom row, so GDI row y lies at biHeight-1-y; with height 2, y=0 is at
    // offset stride. Only whole-byte formats (16 or 24 bits) address correctly here.
    return bytes() + (format.biHeight - 1 - y) * stride + x * (format.biBitCount / 8);
  }
};

struct Ink {
  // Bounds start past any real pixel (left/top at 1<<30, right/bottom at -1) so the first ink
  // pixel sets all four; with no ink, count stays 0 and onlyColour stays true.
  int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool onlyColour = true;
};

// Pixels that differ from the fill byte, and whether they all equal `pixel`.
Ink FindInk(const Canvas& c, const std::vector<std::uint8_t>& pixel, std::uint8_t fill = 0x11) {
  Ink ink;
  // 2 bytes per pixel at 16 bits, 3 at 24.
  int bytes = c.format.biBitCount / 8;
  for (int y = 0; y < c.format.biHeight; ++y)
    for (int x = 0; x < c.format.biWidth; ++x) {
      const std::uint8_t* p = c.Pixel(x, y);
      bool background = true;
      // A pixel is background only if every one of its bytes equals the fill, so a pixel differing
      // in any byte counts as ink.
      for (int b = 0; b < bytes; ++b) background = background && p[b] == fill;
      if (background) continue;
      ++ink.count;
      ink.left = std::min(ink.left, x);
      ink.top = std::min(ink.top, y);
      ink.right = std::max(ink.right, x);
      ink.bottom = std::max(ink.bottom, y);
      // One pixel of another value anywhere clears onlyColour for good, which catches
      // anti-aliasing as well as a wrong colour.
      ink.onlyColour = ink.onlyColour && std::memcmp(p, pixel.data(), bytes) == 0;
    }
  return ink;
}

TEST(GdiFont, DejaVuWithUmingFallbackAndSixteenPixelLines) {
  gdi::Font& font = gdi::Font::Default();
  ASSERT_TRUE(font.ok());
  EXPECT_NE(font.primaryFile().find("DejaVuSans.ttf"), std::string::npos) << font.primaryFile();
  EXPECT_NE(font.fallbackFile().find("uming"), std::string::npos) << font.fallbackFile();
  // Sixteen is the line height the extent tests below expect for cy.
  EXPECT_EQ(font.lineHeight(), 16);
}

TEST(GdiDib, BottomUpPaddedRowsAndReadBack) {
  for (int bitCount : {16, 24}) {
    SCOPED_TRACE(bitCount);
    // Width 3 makes rows 6 or 9 bytes wide, padded to 8 or 12.
    Canvas c(3, 2, bitCount, 0);
    ASSERT_NE(c.dib.bits(), nullptr);
    EXPECT_EQ(c.stride, bitCount == 16 ? 8u : 12u);
    for (size_t i = 0; i < c.size; ++i) EXPECT_EQ(c.bytes()[i], 0) << "not zero-filled at " << i;
    // Mark the top-left pixel: GDI row 0 is the last row in memory.
    c.bytes()[c.stride] = 0xAB;
    std::vector<std::uint8_t> back(c.size, 0xEE);
    // The buffer starts as 0xEE, so a byte the call fails to copy would not read as 0 or 0xAB.
    EXPECT_EQ(gdi::GetDIBits(c.dc, c.dib, 0, 2, back.data(), &c.format, gdi::DIB_RGB_COLORS), 2);
    EXPECT_EQ(back[c.stride], 0xAB);
    EXPECT_EQ(back[0], 0);
    // Part of the lines: scan line 1 counted from the bottom is the top row.
    std::vector<std::uint8_t> top(c.stride, 0xEE);
    EXPECT_EQ(gdi::GetDIBits(c.dc, c.dib, 1, 5, top.data(), &c.format, gdi::DIB_RGB_COLORS), 1);
    EXPECT_EQ(top[0], 0xAB);
    // A format of another bit count is not converted here.
    BITMAPINFOHEADER other = Format(3, 2, bitCount == 16 ? 24 : 16);
    // A mismatched bit count copies no lines and returns 0.
    EXPECT_EQ(gdi::GetDIBits(c.dc, c.dib, 0, 2, back.data(), &other, gdi::DIB_RGB_COLORS), 0);
  }
}

TEST(GdiDib, RefusesFormatsItCannotLayOut) {
  struct Case {
    const char* what;
    BITMAPINFOHEADER format;
  };
  BITMAPINFOHEADER base = Format(8, 8, 16);
  // Copies the valid 8x8 16-bit base and applies one change, so each case is refused for that
  // field alone.
  auto with = [&](auto change) {
    BITMAPINFOHEADER f = base;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"8 bits", with([](auto& f) { f.biBitCount = 8; })},
      {"compressed", with([](auto& f) { f.biCompression = win::MakeFourCC("YUY2"); })},
      {"zero width", with([](auto& f) { f.biWidth = 0; })},
      {"negative width", with([](auto& f) { f.biWidth = -8; })},
      {"zero height", with([](auto& f) { f.biHeight = 0; })},
      {"two planes", with([](auto& f) { f.biPlanes = 2; })},
      {"short header", with([](auto& f) { f.biSize = 12; })},
      {"huge", with([](auto& f) { f.biWidth = 0x7FFFFFFF; f.biHeight = 0x7FFFFFFF; })},
  };
  gdi::MemoryDC dc;
  for (const Case& c : cases) {
    // Starts non-null so the check below proves a refused call writes null back.
    void* bits = &dc;
    EXPECT_EQ(gdi::CreateDIBSection(dc, &c.format, gdi::DIB_RGB_COLORS, &bits, nullptr, 0), nullptr)
        << c.what;
    EXPECT_EQ(bits, nullptr) << c.what;
  }
}

TEST(GdiText, InkIsExactlyTheTextColourAndTheBackgroundStays) {
  struct Case {
    int bitCount;
    win::COLORREF colour;
    std::vector<std::uint8_t> pixel;
  };
  // At 16 bits each channel keeps its top 5 bits, in little-endian order: red 255 gives 0x1F<<10 =
  // 0x7C00, stored as 00 7C; white gives 0x7FFF, stored as FF 7F.
  const Case cases[] = {
      {24, win::RGB(255, 0, 0), {0x00, 0x00, 0xFF}},
      {24, win::RGB(0x80, 0x80, 0x80), {0x80, 0x80, 0x80}},
      {16, win::RGB(255, 0, 0), {0x00, 0x7C}},     // 5-5-5: red in bits 10-14
      {16, win::RGB(0, 0, 255), {0x1F, 0x00}},     // blue in bits 0-4
      {16, win::RGB(255, 255, 255), {0xFF, 0x7F}}, // bit 15 stays clear
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.bitCount << " bits, colour " << std::hex << k.colour);
    Canvas c(120, 40, k.bitCount);
    gdi::SetBkMode(c.dc, gdi::TRANSPARENT);
    gdi::SetTextColor(c.dc, k.colour);
    const char text[] = "[1] 1/15/03 09:05:07";
    // Draws only the first 8 characters, and the extent below measures the same 8.
    ASSERT_TRUE(gdi::TextOutA(c.dc, 5, 7, text, 8));  // "[1] 1/15"
    win::SIZE extent{};
    ASSERT_TRUE(gdi::GetTextExtentPoint32A(c.dc, text, 8, &extent));
    Ink ink = FindInk(c, k.pixel);
    EXPECT_GT(ink.count, 40);
    EXPECT_TRUE(ink.onlyColour) << "anti-aliased or wrong colour";
    // The ink lies in the text's cell: top-left at the point given.
    EXPECT_GE(ink.left, 5);
    EXPECT_GE(ink.top, 7);
    EXPECT_LE(ink.right, 5 + extent.cx);
    EXPECT_LE(ink.bottom, 7 + extent.cy);
    // Bounds the ink's top from above as well, so text drawn too low in its cell is caught.
    EXPECT_LE(ink.top, 7 + 4);  // the brackets reach near the top of the line
  }
}

TEST(GdiText, OpaqueModeFillsTheCellWhite) {
  Canvas c(60, 20, 24);
  // SetBkMode returns the previous mode, so the first call shows that a new context starts opaque.
  ASSERT_EQ(gdi::SetBkMode(c.dc, gdi::TRANSPARENT), gdi::OPAQUE);  // the default
  ASSERT_EQ(gdi::SetBkMode(c.dc, gdi::OPAQUE), gdi::TRANSPARENT);
  gdi::TextOutA(c.dc, 0, 0, "ii", 2);
  win::SIZE extent{};
  gdi::GetTextExtentPoint32A(c.dc, "ii", 2, &extent);
  // The last column of the cell is the white background fill; the column just past it is still the
  // 0x11 canvas fill, so the fill stops at the extent.
  EXPECT_EQ(std::memcmp(c.Pixel(extent.cx - 1, 0), "\xFF\xFF\xFF", 3), 0);
  EXPECT_EQ(std::memcmp(c.Pixel(extent.cx, 0), "\x11\x11\x11", 3), 0);
}

TEST(GdiText, ClipsAtEveryEdge) {
  // Text hanging over each edge of a small bitmap (ASan checks the writes).
  const int points[][2] = {{-7, 2}, {20, 2}, {3, -9}, {3, 10}, {-30, -30}, {-2147483000, 0},
                           {2147483000, 2147483000}};
  for (const auto& p : points) {
    Canvas c(24, 16, 16);
    gdi::SetBkMode(c.dc, gdi::TRANSPARENT);
    gdi::SetTextColor(c.dc, win::RGB(255, 255, 255));
    EXPECT_TRUE(gdi::TextOutA(c.dc, p[0], p[1], "WWWW gjq", 8));
  }
  Canvas c(24, 16, 16);
  gdi::SetBkMode(c.dc, gdi::TRANSPARENT);
  gdi::SetTextColor(c.dc, win::RGB(255, 255, 255));
  // Two W's from (16, 8) run past both the right and the bottom of the 24x16 bitmap.
  gdi::TextOutA(c.dc, 16, 8, "WW", 2);
  Ink ink = FindInk(c, {0xFF, 0x7F});
  EXPECT_GT(ink.count, 0);
  // 23 and 15 are the last column and row, so ink reaches the edge and is cut there rather than
  // dropped.
  EXPECT_EQ(ink.right, 23);   // cut at the right edge
  EXPECT_EQ(ink.bottom, 15);  // and at the bottom
}

TEST(GdiText, ExtentsAddUpAndMeasureTheLine) {
  gdi::MemoryDC dc;
  win::SIZE a{}, b{}, ab{}, empty{};
  ASSERT_TRUE(gdi::GetTextExtentPoint32A(dc, "[1] 1/15", 8, &a));
  ASSERT_TRUE(gdi::GetTextExtentPoint32A(dc, "/03 09:05:07", 12, &b));
  ASSERT_TRUE(gdi::GetTextExtentPoint32A(dc, "[1] 1/15/03 09:05:07", 20, &ab));
  ASSERT_TRUE(gdi::GetTextExtentPoint32A(dc, "", 0, &empty));
  // The two pieces split "[1] 1/15/03 09:05:07" at character 8, so widths must add with no
  // adjustment across the join.
  EXPECT_EQ(ab.cx, a.cx + b.cx);
  EXPECT_EQ(ab.cy, 16);
  EXPECT_EQ(empty.cx, 0);
  // An empty string still measures one line high.
  EXPECT_EQ(empty.cy, 16);
  // A negative count, a null result pointer and a null context are each refused.
  EXPECT_FALSE(gdi::GetTextExtentPoint32A(dc, "x", -1, &a));
  EXPECT_FALSE(gdi::GetTextExtentPoint32A(dc, "x", 1, nullptr));
  EXPECT_FALSE(gdi::GetTextExtentPoint32A(nullptr, "x", 1, &a));
}

TEST(GdiCodePage, DecodesBig5ByDefaultAndReplacesWhatDoesNotDecode) {
  ASSERT_EQ(gdi::AnsiCodePage(), "CP950");
  struct Case {
    const char* what;
    std::string bytes;
    std::u32string expected;
  };
  const Case cases[] = {
      {"ascii", "[1] ab\r", U"[1] ab\r"},
      {"big5", "\xA4\xA4\xA4\xE5", U"\u4E2D\u6587"},  // 中文
      {"byte 0xFF", "a\xFF" "b", U"a\uFFFDb"},
      {"lead byte at the end", "ab\xA4", U"ab\uFFFD"},
      {"lead byte before a space", "\xA4 a", U"\uFFFD a"},
      {"lead byte before a line feed", "\xA4\n", U"\uFFFD\n"},
      {"nul kept", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(gdi::DecodeAnsi(c.bytes), c.expected) << c.what;

  // A name that cannot be set leaves the current code page as it was.
  EXPECT_FALSE(gdi::SetAnsiCodePage("NO-SUCH-CODE-PAGE"));
  EXPECT_EQ(gdi::AnsiCodePage(), "CP950");
  ASSERT_TRUE(gdi::SetAnsiCodePage("CP1252"));
  EXPECT_EQ(gdi::DecodeAnsi("caf\xE9"), U"caf\u00E9");
  // The code page is shared state, so it is put back to the default for the tests that follow.
  ASSERT_TRUE(gdi::SetAnsiCodePage("CP950"));
}

TEST(GdiCodePage, CjkAndReplacementGlyphsAreDrawn) {
  // 中 comes from the fallback face; a byte that does not decode draws the
  // replacement glyph: neither is dropped.
  for (const std::string& text : {std::string("\xA4\xA4"), std::string("\xFF")}) {
    Canvas c(40, 20, 24);
    gdi::SetBkMode(c.dc, gdi::TRANSPARENT);
    gdi::SetTextColor(c.dc, win::RGB(255, 255, 255));
    win::SIZE extent{};
    ASSERT_TRUE(gdi::GetTextExtentPoint32A(c.dc, text.data(), static_cast<int>(text.size()), &extent));
    // At least 8 pixels wide, so neither text measures as nothing.
    EXPECT_GE(extent.cx, 8);
    gdi::TextOutA(c.dc, 2, 2, text.data(), static_cast<int>(text.size()));
    Ink ink = FindInk(c, {0xFF, 0xFF, 0xFF});
    EXPECT_GT(ink.count, 10);
    EXPECT_TRUE(ink.onlyColour);
  }
}

TEST(GdiHandles, SelectionAndDeletionFollowGdiRules) {
  BITMAPINFOHEADER f = Format(4, 4, 24);
  gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  void* bits = nullptr;
  gdi::HBITMAP bm = gdi::CreateDIBSection(dc, &f, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bm, nullptr);
  // Selecting returns the bitmap that was selected before, the context's stock bitmap, kept to
  // restore later.
  gdi::HBITMAP stock = gdi::SelectObject(dc, bm);
  ASSERT_NE(stock, nullptr);
  // Deleting fails while the bitmap is selected into a context.
  EXPECT_FALSE(gdi::DeleteObject(bm));  // still selected
  gdi::HDC other = gdi::CreateCompatibleDC(nullptr);
  // A bitmap selected into one context cannot also be selected into another.
  EXPECT_EQ(gdi::SelectObject(other, bm), nullptr);  // selected elsewhere
  EXPECT_EQ(gdi::SelectObject(dc, stock), bm);
  EXPECT_TRUE(gdi::DeleteObject(stock));  // stock objects are never deleted
  EXPECT_TRUE(gdi::DeleteObject(bm));
  // After deletion the handle is rejected, both by DeleteObject and by SelectObject below.
  EXPECT_FALSE(gdi::DeleteObject(bm));  // stale handle
  EXPECT_EQ(gdi::SelectObject(dc, bm), nullptr);
  EXPECT_TRUE(gdi::DeleteDC(other));
  EXPECT_TRUE(gdi::DeleteDC(dc));
  // A deleted context's handle is refused by drawing calls and by a second DeleteDC.
  EXPECT_FALSE(gdi::TextOutA(dc, 0, 0, "x", 1));
  EXPECT_FALSE(gdi::DeleteDC(dc));
  // A pointer that is not a context handle is refused as the compatible source.
  EXPECT_EQ(gdi::CreateCompatibleDC(reinterpret_cast<gdi::HDC>(&f)), nullptr);
  // A bitmap outlives a context deleted while it was selected.
  gdi::HDC dc2 = gdi::CreateCompatibleDC(nullptr);
  bm = gdi::CreateDIBSection(dc2, &f, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
  gdi::SelectObject(dc2, bm);
  // Deleting the context succeeds with the bitmap still selected, and the bitmap can then be
  // deleted on its own.
  EXPECT_TRUE(gdi::DeleteDC(dc2));
  EXPECT_TRUE(gdi::DeleteObject(bm));
}

}  // namespace
