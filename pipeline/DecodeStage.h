// The decode stage of the frame pipeline: a frame's compressed data into the
// picture that is drawn on and written, through the frame decoder adapter
// and the colour conversions: 16-bit 5-5-5, bottom-up, 240 rows as stored,
// 480 for 640-wide frames (each line twice).
//
// The stage owns its work buffers (no buffer is shared between pipelines),
// and replays groups with the source's own group reader, never with the
// reader that walks the recording.
#pragma once

#include <vector>

#include "pipeline/FrameDecoder.h"
#include "pipeline/FrameSource.h"
#include "pipeline/Picture.h"

class CDecodeStage {
 public:
  CDecodeStage() = default;
  // Releases the decoders; the codec library must still be open.
  ~CDecodeStage() { Release(); }
  CDecodeStage(const CDecodeStage&) = delete;
  CDecodeStage& operator=(const CDecodeStage&) = delete;

  // Decodes `frame` into `picture`. On success `picture` is the frame's
  // picture and the result is 0. Otherwise `picture` is left exactly as it
  // was (the previous frame's picture, or empty) and the result is the
  // adapter's status (kDecodeBadRecord for data that could not be read).
  int Decode(const SourceFrame& frame, rvf::CRecordingFile* groupReader, Picture& picture);

  // Ends and releases the decoders; must run before the codec library closes.
  void Release() { m_decoder.Release(); }

  // Frees the work buffers; the next frame allocates them again.
  void FreeBuffers() {
    m_yuyv = {};
    m_bgr = {};
    m_work = Picture{};
  }

  CFrameDecoder& Adapter() { return m_decoder; }
  // Whether the adapter holds a decoder for a record's codec now.
  bool HasDecoderFor(std::uint32_t codec) const;

 private:
  CFrameDecoder m_decoder;
  std::vector<win::BYTE> m_yuyv;  // the "MJPG" path: YUY2 from the decoder
  std::vector<win::BYTE> m_bgr;   // then 24-bit, then packed into the picture
  Picture m_work;                 // decoded here, swapped into the caller's on success
};

// Why a frame could not be decoded, in words for lists and reports, once a
// decoder was had for it (1 is then the engine's failure).
const char* DecodeStatusText(int status);
