// The GDI operations the converter draws with: a memory device context, DIB
// sections described by a BITMAPINFOHEADER, transparent text in the
// context's default font, text extents and bitmap read-back.
//
// Bitmaps are BI_RGB DIBs of 16 bits (5-5-5: blue in bits 0-4, green 5-9,
// red 10-14), 24 bits (bytes blue, green, red) or 32 bits, rows padded to 4
// bytes, bottom-up for a positive biHeight: GDI's row 0 (the top of the
// picture) is then stored last in memory.
//
// Text is 8-bit text in the ANSI code page (see Text.h, default cp950). The
// default font is drawn without anti-aliasing, as GDI draws its system font:
// every text pixel is exactly the text colour, every other pixel is left as
// it was. It is about 16 pixels high; positions name the top-left corner of
// the text, and whatever falls outside the bitmap is clipped.
//
// Handles are checked: a null, deleted or foreign handle makes a call fail
// the way the Windows call does (FALSE, 0 or null) instead of touching
// memory.
#pragma once

#include "platform/wintypes.h"

namespace gdi {

using win::BITMAPINFOHEADER;
using win::BOOL;
using win::COLORREF;
using win::DWORD;
using win::SIZE;
using win::UINT;

struct DeviceContext;
struct Bitmap;
using HDC = DeviceContext*;
using HBITMAP = Bitmap*;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;  // text cells are filled with white first (the default mode)

constexpr UINT DIB_RGB_COLORS = 0;

// A memory context compatible with the screen (`reference` must be null):
// a 1x1 stock bitmap selected, the default font, black text, top-left
// alignment, opaque background. Null when `reference` is not null.
HDC CreateCompatibleDC(HDC reference);
// Deletes the context; a bitmap still selected into it is left alone (it
// stays valid and can be deleted afterwards). FALSE for an invalid handle.
BOOL DeleteDC(HDC dc);

// A DIB section laid out as `format` says: BI_RGB, one plane, 16, 24 or 32
// bits, a positive width and a non-zero height (positive: bottom-up). `bits`
// receives the address of its biBitCount x width x height / 8 writable bytes
// (rows padded to 4 bytes), zero-filled; null on failure (unsupported
// format, too large, no memory), with *bits set to null. `dc` may be null;
// `section` (a file mapping) must be null.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFOHEADER* format, UINT usage, void** bits,
                         void* section, DWORD offset);
// Selects a bitmap into the context; returns the bitmap selected before, or
// null on failure (invalid handles, or the bitmap is selected elsewhere).
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
// Deletes a bitmap. FALSE for an invalid handle or while it is selected
// into a context. The stock bitmap is never deleted (TRUE, as Windows does).
BOOL DeleteObject(HBITMAP bitmap);

// Returns the previous mode, 0 on failure.
int SetBkMode(HDC dc, int mode);
// 0x00BBGGRR; returns the previous colour, 0xFFFFFFFF (CLR_INVALID) on failure.
COLORREF SetTextColor(HDC dc, COLORREF colour);
// Draws `length` bytes of text with its top-left corner at (x, y) in the
// context's text colour. FALSE for an invalid context or a negative length.
BOOL TextOutA(HDC dc, int x, int y, const char* text, int length);
// Width cx and height cy in pixels of `length` bytes of text in the
// context's font. FALSE for an invalid context, a negative length, a null
// text with a positive length, a null size or when no font could be loaded.
BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size);

// Copies `lines` scan lines from scan line `start` (counted from the bottom
// for a bottom-up bitmap, as stored) of `bitmap` into `bits`, laid out as
// `format` says. The format must have the bitmap's width and bit count (no
// conversion is done here). Rows land `DibStride` bytes apart, so `bits`
// must hold lines x DibStride(width, bitCount) bytes. Returns the number of
// lines copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits,
              BITMAPINFOHEADER* format, UINT usage);

// RAII forms. Each constructor makes exactly the call its name says and the
// destructor the matching release, so that the call order stays visible:
//   gdi::MemoryDC dc;                          // CreateCompatibleDC(nullptr)
//   gdi::DibSection dib(dc, bih);              // CreateDIBSection
//   gdi::SelectedBitmap selected(dc, dib);     // SelectObject, keeps the previous
//   ...                                        // leaving the scope: SelectObject(previous),
//                                              // DeleteObject, DeleteDC
class MemoryDC {
 public:
  MemoryDC() : m_hdc(CreateCompatibleDC(nullptr)) {}
  ~MemoryDC() {
    if (m_hdc != nullptr) DeleteDC(m_hdc);
  }
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;

  HDC get() const { return m_hdc; }
  operator HDC() const { return m_hdc; }

 private:
  HDC m_hdc;
};

class DibSection {
 public:
  DibSection(HDC dc, const BITMAPINFOHEADER& format)
      : m_hBitmap(CreateDIBSection(dc, &format, DIB_RGB_COLORS, &m_pBits, nullptr, 0)) {}
  ~DibSection() {
    if (m_hBitmap != nullptr) DeleteObject(m_hBitmap);
  }
  DibSection(const DibSection&) = delete;
  DibSection& operator=(const DibSection&) = delete;

  HBITMAP get() const { return m_hBitmap; }
  operator HBITMAP() const { return m_hBitmap; }
  // Null when the section could not be made.
  void* bits() const { return m_pBits; }

 private:
  void* m_pBits = nullptr;
  HBITMAP m_hBitmap;
};

class SelectedBitmap {
 public:
  SelectedBitmap(HDC dc, HBITMAP bitmap) : m_hdc(dc), m_hPrevious(SelectObject(dc, bitmap)) {}
  ~SelectedBitmap() {
    if (m_hPrevious != nullptr) SelectObject(m_hdc, m_hPrevious);
  }
  SelectedBitmap(const SelectedBitmap&) = delete;
  SelectedBitmap& operator=(const SelectedBitmap&) = delete;

  // The bitmap that was selected before; null when the selection failed.
  HBITMAP previous() const { return m_hPrevious; }

 private:
  HDC m_hdc;
  HBITMAP m_hPrevious;
};

}  // namespace gdi
