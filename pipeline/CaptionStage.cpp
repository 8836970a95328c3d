#include "pipeline/CaptionStage.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/Gdi.h"

// Destroyed in reverse order: the section is selected out, then deleted,
// then the context.
struct CCaptionStage::Surface {
  explicit Surface(const win::BITMAPINFOHEADER& format) : dib(dc, format), selected(dc, dib) {}
  gdi::MemoryDC dc;
  gdi::DibSection dib;
  gdi::SelectedBitmap selected;
};

CCaptionStage::CCaptionStage(CCaptionOverlay& overlay) : m_overlay(overlay) {}
CCaptionStage::~CCaptionStage() = default;

void CCaptionStage::Begin(int camera, int width, int height, PixelFormat format) {
  m_surface.reset();
  m_nCamera = camera;
  m_stream = Picture{};
  m_stream.width = width;
  m_stream.height = height;
  m_stream.format = format;
  m_stream.bottomUp = true;
  m_stream.stride = win::DibStride(width, static_cast<win::WORD>(BitsPerPixel(format)));
}

void CCaptionStage::TakeText(const SourceFrame& frame) {
  switch (frame.caption) {
    case CaptionText::Keep: break;
    case CaptionText::Clear: m_overlay.m_textLines.clear(); break;
    case CaptionText::Set:
      m_overlay.m_textColor = frame.text.textColor;
      m_overlay.SetTextLines(frame.text.lineBase, frame.textString);
      break;
  }
}

CaptionResult CCaptionStage::Draw(const SourceFrame& frame, const Picture& picture, Picture& out) {
  m_overlay.m_nWidth = frame.record.width;
  m_overlay.m_nHeight = frame.record.height;
  win::BITMAPINFOHEADER bih = m_stream.Header();

  if (m_surface == nullptr) m_surface = std::make_unique<Surface>(bih);
  if (m_surface->dib.bits() == nullptr) {
    m_surface.reset();
    return CaptionResult::NoPicture;
  }
  gdi::MemoryDC& dc = m_surface->dc;
  gdi::DibSection& dib = m_surface->dib;
  // A picture of another size than the stream's is laid into it byte for
  // byte, as far as both reach; the rest is black, as in a new section.
  const std::size_t dibBytes = m_stream.SizeBytes();
  const std::size_t copied = std::min(dibBytes, picture.bytes.size());
  auto* bits = static_cast<win::BYTE*>(dib.bits());
  if (copied > 0) std::memcpy(bits, picture.bytes.data(), copied);
  if (copied < dibBytes) std::memset(bits + copied, 0, dibBytes - copied);

  DrawCaption(dc, m_nCamera, frame.time, 0xFFFFFF);
  m_overlay.DrawTextLines(dc);

  out.width = m_stream.width;
  out.height = m_stream.height;
  out.stride = m_stream.stride;
  out.format = m_stream.format;
  out.bottomUp = true;
  if (out.bytes.size() < dibBytes) {
    // Room for what the AVI writer reads of a 16-bit picture (3 bytes a
    // pixel, see CAviSink) from the start, so that the buffer grows once.
    out.bytes.reserve(dibBytes + dibBytes / 2);
    out.bytes.resize(dibBytes);
  }
  const int lines = gdi::GetDIBits(dc, dib, 0, static_cast<win::UINT>(m_stream.height),
                                   out.bytes.data(), &bih, gdi::DIB_RGB_COLORS);
  return lines == m_stream.height ? CaptionResult::Drawn : CaptionResult::ShortRead;
}
