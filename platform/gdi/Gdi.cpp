/*
 * Implements a subset of GDI in memory: memory device contexts, 16/24/32-bit DIB sections, text
 * drawing with the default font, and reading scan lines back. Each handle is a raw pointer to a
 * DeviceContext or Bitmap, recorded in a process-wide registry guarded by a mutex. Every entry
 * point checks that the pointer is in the registry, so deleted or unknown handles fail. A new
 * context holds the shared stock 1x1 bitmap. SelectObject ties a bitmap to one context through
 * selectedInto, and DeleteObject checks that link before freeing.
 */
#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/gdi/Text.h"

namespace gdi {

// The defaults describe the stock bitmap: 1x1, 1 bit, no pixel storage.
struct Bitmap {
  int width = 1;
  int height = 1;  // lines, always positive
  bool bottomUp = true;
  int bitCount = 1;
  size_t stride = 4;
  std::unique_ptr<std::uint8_t[]> bits;
  // The context the bitmap is selected into, or null.
  DeviceContext* selectedInto = nullptr;
  bool stock = false;  // the 1x1 bitmap of a fresh context: never drawn on, never deleted

  // Address of GDI row y (0 = top of the picture).
  std::uint8_t* Row(int y) const {
    // In a bottom-up bitmap GDI row 0 is the last stored row: with height 4, y = 0 maps to stored
    // row 3.
    size_t storedRow = bottomUp ? static_cast<size_t>(height - 1 - y) : static_cast<size_t>(y);
    return bits.get() + storedRow * stride;
  }
};

struct DeviceContext {
  Bitmap* bitmap = nullptr;
  int bkMode = OPAQUE;
  COLORREF textColor = 0x000000;
};

namespace {

constexpr size_t kMaxDibBytes = 256u << 20;
constexpr COLORREF kClrInvalid = 0xFFFFFFFF;
constexpr COLORREF kDefaultBkColour = 0xFFFFFF;

// Every live context and bitmap, so that stale or foreign handles fail.
struct Registry {
  std::mutex mutex;
  std::unordered_set<const void*> live;
  Bitmap stockBitmap;
};

Registry& Objects() {
  // The registry is allocated once and never freed, so it outlives static destruction. The stock
  // bitmap is registered so that it passes the liveness checks.
  static Registry* registry = [] {
    auto* r = new Registry;
    r->stockBitmap.stock = true;
    r->live.insert(&r->stockBitmap);
    return r;
  }();
  return *registry;
}

bool IsLive(const void* handle) {
  if (handle == nullptr) return false;
  Registry& r = Objects();
  std::lock_guard lock(r.mutex);
  return r.live.count(handle) != 0;
}

// The pixel value of a colour in a bitmap of `bitCount` bits.
std::uint32_t PackColour(int bitCount, COLORREF colour) {
  // A COLORREF keeps red in its low byte. For 16 bits, 5 bits of each channel are packed: pure red
  // 0x0000FF gives 31 << 10 = 0x7C00.
  std::uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  if (bitCount == 16) return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
  return (red << 16) | (green << 8) | blue;  // bytes blue, green, red (, 0)
}

// The value is written low byte first, so a 24-bit 0xRRGGBB lands as blue, green, red. Any other
// bit count writes nothing.
void PutPixel(std::uint8_t* p, int bitCount, std::uint32_t value) {
  switch (bitCount) {
    case 16:
      p[0] = static_cast<std::uint8_t>(value);
      p[1] = static_cast<std::uint8_t>(value >> 8);
      break;
    case 24:
      p[0] = static_cast<std::uint8_t>(value);
      p[1] = static_cast<std::uint8_t>(value >> 8);
      p[2] = static_cast<std::uint8_t>(value >> 16);
      break;
    case 32:
      p[0] = static_cast<std::uint8_t>(value);
      p[1] = static_cast<std::uint8_t>(value >> 8);
      p[2] = static_cast<std::uint8_t>(value >> 16);
      p[3] = 0;
      break;
  }
}

void FillRect(const Bitmap& bm, long long left, long long top, long long right, long long bottom,
              std::uint32_t value) {
  // The rectangle is clipped to the bitmap, and an inverted or off-bitmap box draws nothing. long
  // long keeps x plus a text width from overflowing int.
  left = std::max(left, 0LL);
  top = std::max(top, 0LL);
  right = std::min(right, static_cast<long long>(bm.width));
  bottom = std::min(bottom, static_cast<long long>(bm.height));
  int bytes = bm.bitCount / 8;
  for (long long y = top; y < bottom; ++y) {
    std::uint8_t* row = bm.Row(static_cast<int>(y));
    for (long long x = left; x < right; ++x) PutPixel(row + x * bytes, bm.bitCount, value);
  }
}

// Ink pixels of a glyph whose mask's top-left lands at (gx, gy), clipped.
void BlitGlyph(const Bitmap& bm, const Glyph& g, long long gx, long long gy, std::uint32_t value) {
  int bytes = bm.bitCount / 8;
  // Only the part of the mask inside the bitmap is drawn. Example: gy = -3 starts at mask row 3.
  long long y0 = std::max(0LL, -gy), y1 = std::min<long long>(g.rows, bm.height - gy);
  long long x0 = std::max(0LL, -gx), x1 = std::min<long long>(g.width, bm.width - gx);
  for (long long y = y0; y < y1; ++y) {
    const std::uint8_t* mask = g.mask.data() + y * g.width;
    std::uint8_t* row = bm.Row(static_cast<int>(gy + y));
    for (long long x = x0; x < x1; ++x)
      if (mask[x]) PutPixel(row + (gx + x) * bytes, bm.bitCount, value);
  }
}

long long TextWidth(Font& font, const std::u32string& text) {
  long long width = 0;
  for (char32_t c : text) width += font.glyph(c).advance;
  return width;
}

}  // namespace

// Only a null reference is accepted. The new context gets the stock bitmap, whose selectedInto is
// never set.
HDC CreateCompatibleDC(HDC reference) {
  if (reference != nullptr) return nullptr;
  auto* dc = new (std::nothrow) DeviceContext;
  if (dc == nullptr) return nullptr;
  Registry& r = Objects();
  std::lock_guard lock(r.mutex);
  dc->bitmap = &r.stockBitmap;
  r.live.insert(dc);
  return dc;
}

BOOL DeleteDC(HDC dc) {
  Registry& r = Objects();
  std::lock_guard lock(r.mutex);
  if (dc == nullptr || r.live.count(dc) == 0) return win::FALSE;
  // Releasing the selected bitmap lets it be deleted or selected elsewhere.
  if (dc->bitmap != nullptr && dc->bitmap->selectedInto == dc) dc->bitmap->selectedInto = nullptr;
  r.live.erase(dc);
  delete dc;
  return win::TRUE;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFOHEADER* format, UINT usage, void** bits,
                         void* section, DWORD offset) {
  // Cleared first, so every failing path leaves *bits null.
  if (bits != nullptr) *bits = nullptr;
  (void)offset;
  if (bits == nullptr || format == nullptr || usage != DIB_RGB_COLORS || section != nullptr)
    return nullptr;
  if (dc != nullptr && !IsLive(dc)) return nullptr;
  const BITMAPINFOHEADER& f = *format;
  if (f.biSize < sizeof(BITMAPINFOHEADER) || f.biPlanes != 1 || f.biCompression != win::BI_RGB)
    return nullptr;
  if (f.biBitCount != 16 && f.biBitCount != 24 && f.biBitCount != 32) return nullptr;
  if (f.biWidth <= 0 || f.biHeight == 0 || f.biHeight == INT32_MIN) return nullptr;
  // Computed in 64 bits: DibStride's 32-bit product wraps for huge widths.
  size_t stride = ((static_cast<size_t>(f.biWidth) * f.biBitCount + 31) / 32) * 4;
  size_t height = static_cast<size_t>(f.biHeight > 0 ? f.biHeight : -static_cast<long long>(f.biHeight));
  // Dividing the cap by the stride keeps stride * height within 256 MiB without overflow. Example:
  // width 1000 at 24 bits gives stride (24000 + 31) / 32 * 4 = 3000.
  if (height > kMaxDibBytes / stride) return nullptr;
  auto bm = std::make_unique<Bitmap>();
  bm->width = f.biWidth;
  bm->height = static_cast<int>(height);
  bm->bottomUp = f.biHeight > 0;
  bm->bitCount = f.biBitCount;
  bm->stride = stride;
  // The trailing () zero-fills the pixels.
  bm->bits.reset(new (std::nothrow) std::uint8_t[stride * height]());
  if (!bm->bits) return nullptr;
  *bits = bm->bits.get();
  Registry& r = Objects();
  std::lock_guard lock(r.mutex);
  // The bitmap is registered only after allocation succeeds; until then unique_ptr frees it on
  // failure.
  r.live.insert(bm.get());
  return bm.release();
}

HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
  Registry& r = Objects();
  std::lock_guard lock(r.mutex);
  if (dc == nullptr || bitmap == nullptr || r.live.count(dc) == 0 || r.live.count(bitmap) == 0)
    return nullptr;
  // A bitmap held by another context is refused. Reselecting it into the same context is allowed.
  if (!bitmap->stock && bitmap->selectedInto != nullptr && bitmap->selectedInto != dc)
    return nullptr;
  Bitmap* previous = dc->bitmap;
  if (previous != nullptr && previous->selectedInto == dc) previous->selectedInto = nullptr;
  dc->bitmap = bitmap;
  if (!bitmap->stock) bitmap->selectedInto = dc;
  // The previous bitmap may be the stock one, which the caller can select back.
  return previous;
}

BOOL DeleteObject(HBITMAP bitmap) {
  Registry& r = Objects();
  std::lock_guard lock(r.mutex);
  if (bitmap == nullptr || r.live.count(bitmap) == 0) return win::FALSE;
  // Deleting the stock bitmap reports success but frees nothing.
  if (bitmap->stock) return win::TRUE;
  if (bitmap->selectedInto != nullptr) return win::FALSE;
  r.live.erase(bitmap);
  delete bitmap;
  return win::TRUE;
}

int SetBkMode(HDC dc, int mode) {
  // Returns 0 on failure and the previous mode otherwise.
  if (!IsLive(dc) || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int previous = dc->bkMode;
  dc->bkMode = mode;
  return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  if (!IsLive(dc)) return kClrInvalid;
  COLORREF previous = dc->textColor;
  dc->textColor = colour & 0x00FFFFFF;
  return previous;
}

BOOL TextOutA(HDC dc, int x, int y, const char* text, int length) {
  if (!IsLive(dc) || length < 0 || (text == nullptr && length > 0)) return win::FALSE;
  Font& font = Font::Default();
  const Bitmap* bm = dc->bitmap;
  // Empty text, a font that failed to load, or the stock bitmap reports success without drawing.
  if (length == 0 || !font.ok() || bm == nullptr || bm->stock) return win::TRUE;
  // Reused from call to call: a caption is drawn nine times a frame.
  thread_local std::u32string codePoints;
  DecodeAnsi(std::string_view(text, static_cast<size_t>(length)), codePoints);
  // The background is always white, kDefaultBkColour, because a context keeps no background
  // colour. It covers the advance width by one line height.
  if (dc->bkMode == OPAQUE)
    FillRect(*bm, x, y, x + TextWidth(font, codePoints), static_cast<long long>(y) + font.lineHeight(),
             PackColour(bm->bitCount, kDefaultBkColour));
  std::uint32_t value = PackColour(bm->bitCount, dc->textColor);
  long long pen = x;
  // Glyphs are placed relative to the baseline: their left offset is measured from the pen and
  // their top offset upward from the baseline.
  long long baseline = static_cast<long long>(y) + font.ascent();
  for (char32_t c : codePoints) {
    const Glyph& g = font.glyph(c);
    if (!g.mask.empty()) BlitGlyph(*bm, g, pen + g.left, baseline - g.top, value);
    pen += g.advance;
  }
  return win::TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size) {
  if (!IsLive(dc) || length < 0 || (text == nullptr && length > 0) || size == nullptr)
    return win::FALSE;
  Font& font = Font::Default();
  if (!font.ok()) return win::FALSE;
  thread_local std::u32string codePoints;
  long long width = 0;
  if (length != 0) {
    DecodeAnsi(std::string_view(text, static_cast<size_t>(length)), codePoints);
    width = TextWidth(font, codePoints);
  }
  // The width is clamped to INT32_MAX. Empty text still reports one line height.
  size->cx = static_cast<win::LONG>(std::min<long long>(width, INT32_MAX));
  size->cy = font.lineHeight();
  return win::TRUE;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFOHEADER* format,
              UINT usage) {
  if (!IsLive(dc) || !IsLive(bitmap) || bitmap->stock || bits == nullptr || format == nullptr ||
      usage != DIB_RGB_COLORS)
    return 0;
  const Bitmap& bm = *bitmap;
  if (format->biWidth != bm.width || format->biBitCount != bm.bitCount ||
      format->biCompression != win::BI_RGB || format->biHeight == 0)
    return 0;
  // Lines are clipped to the bitmap: height 10, start 8 and 5 lines copies 2 lines.
  if (start >= static_cast<UINT>(bm.height)) return 0;
  UINT count = std::min<UINT>(lines, static_cast<UINT>(bm.height) - start);
  bool wantBottomUp = format->biHeight > 0;
  auto* out = static_cast<std::uint8_t*>(bits);
  size_t rowBytes = static_cast<size_t>(bm.width) * (bm.bitCount / 8);
  for (UINT i = 0; i < count; ++i) {
    // Scan lines are numbered from the bottom for a bottom-up layout and
    // from the top for a top-down one.
    int line = static_cast<int>(start + i);
    int gdiRow = wantBottomUp ? bm.height - 1 - line : line;
    // Output rows are spaced by the bitmap's stride, so the buffer must hold (count - 1) * stride
    // + rowBytes bytes. The padding bytes at the end of each row are left untouched.
    std::memcpy(out + i * bm.stride, bm.Row(gdiRow), rowBytes);
  }
  return static_cast<int>(count);
}

}  // namespace gdi
