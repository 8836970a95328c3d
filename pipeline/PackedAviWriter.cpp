/*
 * Writes frames that are already compressed into one AVI video stream through the AVIFile layer.
 * Open creates the file and its single stream, with the caller's format bytes as the stream
 * format. Write appends each frame as one sample with its key-frame flag and counts the ones that
 * succeed. Close releases the stream before it finishes and releases the file. The constructor and
 * destructor pair AVIFileInit with AVIFileExit around the object's life.
 */
#include "pipeline/PackedAviWriter.h"

#include <cstring>

using namespace avifile;

CPackedAviWriter::CPackedAviWriter() { AVIFileInit(); }

CPackedAviWriter::~CPackedAviWriter() {
  Close();
  AVIFileExit();
}

int CPackedAviWriter::Open(const std::string& path, std::span<const std::uint8_t> format,
                           win::FOURCC handler, win::DWORD rate, win::DWORD scale) {
  // Reopening first finishes any file still open, so one object can write several files in turn.
  Close();
  m_frames = 0;
  // The header is copied only for its width and height. A format shorter than one header is
  // refused before any file is created.
  if (format.size() < sizeof(win::BITMAPINFOHEADER)) return AVIERR_BADFORMAT;
  win::BITMAPINFOHEADER bih;
  std::memcpy(&bih, format.data(), sizeof bih);
  HRESULT hr = AVIFileOpenA(&m_file, path.c_str(), OF_WRITE | OF_CREATE, nullptr);
  if (hr != AVIERR_OK || m_file == nullptr) {
    m_file = nullptr;
    return hr != AVIERR_OK ? hr : AVIERR_FILEOPEN;
  }
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = handler;
  info.dwScale = scale;
  info.dwRate = rate;
  // A top-down DIB has a negative biHeight, so the frame rectangle takes its magnitude: -240 gives
  // 240.
  info.rcFrame = {0, 0, bih.biWidth, bih.biHeight < 0 ? -bih.biHeight : bih.biHeight};
  hr = AVIFileCreateStreamA(m_file, &m_stream, &info);
  if (hr == AVIERR_OK && m_stream != nullptr)
    hr = AVIStreamSetFormat(m_stream, 0, format.data(), static_cast<LONG>(format.size()));
  if (hr != AVIERR_OK || m_stream == nullptr) {
    // Close releases whatever was already created, so IsOpen stays false after any failed Open.
    Close();
    return hr != AVIERR_OK ? hr : AVIERR_INTERNAL;
  }
  return AVIERR_OK;
}

int CPackedAviWriter::Write(std::span<const std::uint8_t> data, bool keyFrame) {
  if (m_stream == nullptr) return AVIERR_BADHANDLE;
  // Position -1 appends after the last sample, so frames land in call order.
  const HRESULT hr = AVIStreamWrite(m_stream, -1, 1, data.data(), static_cast<LONG>(data.size()),
                                    keyFrame ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
  if (hr == AVIERR_OK) ++m_frames;
  return hr;
}

int CPackedAviWriter::Close() {
  int result = AVIERR_OK;
  if (m_stream != nullptr) {
    AVIStreamRelease(m_stream);
    m_stream = nullptr;
  }
  if (m_file != nullptr) {
    // A failed finish is reported, but the file is still released and the handle cleared.
    if (AVIFileFinish(m_file) != AVIERR_OK) result = AVIERR_FILEWRITE;
    AVIFileRelease(m_file);
    m_file = nullptr;
  }
  return result;
}

std::vector<std::uint8_t> CompressedFormat(win::FOURCC compression, int width, int height) {
  win::BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = compression;
  // The size counts 3 bytes a pixel with no row padding: 320 x 240 gives 230400.
  bih.biSizeImage = static_cast<win::DWORD>(width) * static_cast<win::DWORD>(height) * 3;
  std::vector<std::uint8_t> bytes(sizeof bih);
  std::memcpy(bytes.data(), &bih, sizeof bih);
  return bytes;
}
