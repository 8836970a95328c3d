/*
 * Stores every frame's recorded bytes unchanged through the packed AVI writer. Open maps the
 * record codec to a FourCC and opens the writer with the compressed format, and Write passes the
 * frame data with its key-frame flag.
 */
#include "pipeline/sinks/NativeSink.h"

#include "archive/RecordFormat.h"

win::FOURCC CNativeSink::NativeFourCC(win::DWORD recordCodec) {
  if (recordCodec == rvf::kCodecMJPG || recordCodec == rvf::kCodecJpeg201) return win::MakeFourCC("MJPG");
  if (recordCodec == rvf::kCodecMP42) return win::MakeFourCC("MP42");
  return 0;
}

int CNativeSink::Open(const std::string& path, win::DWORD recordCodec, int width, int height,
                      win::DWORD rate, win::DWORD scale) {
  m_failures = 0;
  const win::FOURCC fourcc = NativeFourCC(recordCodec);
  // A codec without a FourCC fails with AVIERR_UNSUPPORTED and the writer is never opened.
  if (fourcc == 0) return avifile::AVIERR_UNSUPPORTED;
  return m_writer.Open(path, CompressedFormat(fourcc, width, height), fourcc, rate, scale);
}

int CNativeSink::Write(PipelineFrame& frame) {
  const SourceFrame& s = frame.source;
  std::span<const std::uint8_t> data;
  if (s.dataRead) data = std::span<const std::uint8_t>(s.data.data(), s.data.size());
  const int result = m_writer.Write(data, s.record.groupOffset == 0);
  if (result != 0) ++m_failures;
  return result;
}
