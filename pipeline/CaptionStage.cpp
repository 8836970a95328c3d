#include "pipeline/CaptionStage.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/Gdi.h"

void CCaptionStage::Begin(int camera, int width, int height, PixelFormat format) {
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

  gdi::MemoryDC dc;
  gdi::DibSection dib(dc, bih);
  gdi::SelectedBitmap selected(dc, dib);
  if (dib.bits() == nullptr) return CaptionResult::NoPicture;
  // A picture of another size than the stream's is laid into it byte for
  // byte, as far as both reach; the rest stays black.
  const std::size_t dibBytes = m_stream.SizeBytes();
  const std::size_t copied = std::min(dibBytes, picture.bytes.size());
  if (copied > 0) std::memcpy(dib.bits(), picture.bytes.data(), copied);

  DrawCaption(dc, m_nCamera, frame.time, 0xFFFFFF);
  m_overlay.DrawTextLines(dc);

  out.width = m_stream.width;
  out.height = m_stream.height;
  out.stride = m_stream.stride;
  out.format = m_stream.format;
  out.bottomUp = true;
  out.bytes.resize(dibBytes);
  const int lines = gdi::GetDIBits(dc, dib, 0, static_cast<win::UINT>(m_stream.height),
                                   out.bytes.data(), &bih, gdi::DIB_RGB_COLORS);
  return lines == m_stream.height ? CaptionResult::Drawn : CaptionResult::ShortRead;
}
