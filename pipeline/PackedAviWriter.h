// Writes frames that are already compressed into an AVI file, byte for byte,
// with their key-frame flags: the native copy of recorded frames, and the
// joining of compressed segments into one file. Same file layout as the AVI
// writer's (the AVIFile layer), OpenDML past 1 GiB.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/avifile/AviFile.h"
#include "platform/wintypes.h"

class CPackedAviWriter {
 public:
  CPackedAviWriter();
  ~CPackedAviWriter();
  CPackedAviWriter(const CPackedAviWriter&) = delete;
  CPackedAviWriter& operator=(const CPackedAviWriter&) = delete;

  // Creates the file for frames of `format` (the stream format, "strf":
  // a bitmap header, possibly followed by codec data), with the handler
  // FourCC `handler` and rate / scale frames per second. 0, or an AVIERR code.
  int Open(const std::string& path, std::span<const std::uint8_t> format, win::FOURCC handler,
           win::DWORD rate, win::DWORD scale);
  // Appends one frame. An empty frame is a dropped frame (a chunk of no
  // bytes), which players show as the frame before.
  int Write(std::span<const std::uint8_t> data, bool keyFrame);
  // Finishes the file. 0, or AVIERR_FILEWRITE when its end did not reach the disk.
  int Close();

  bool IsOpen() const { return m_stream != nullptr; }
  std::uint64_t Frames() const { return m_frames; }

 private:
  avifile::PAVIFILE m_file = nullptr;
  avifile::PAVISTREAM m_stream = nullptr;
  std::uint64_t m_frames = 0;
};

// The stream format of a picture compressed as `compression` (a FourCC),
// width x height, 24 bits: the bitmap header of a native copy.
std::vector<std::uint8_t> CompressedFormat(win::FOURCC compression, int width, int height);
