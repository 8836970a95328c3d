// Fuzz target: the frame decoder adapter and the codec families behind it,
// on arbitrary frame records and data. The first byte chooses how the rest is
// read:
//   0 (mod 4) or 1: frames: up to four frame records, each a codec choice,
//      width, height and data, decoded one after the other by one adapter the
//      way the transfer does (with the MJPG path's conversions and the line
//      doubling of 640-wide pictures), so that slots are set up again as the
//      codec or width changes;
//   2: family: one codec of the library acquired by FourCC ("MJPG", "MP42",
//      "MP43", "iv50", "XVID", "MW30": whatever the library has), with a
//      pixel format and picture size from the input, then up to three frames
//      into a picture buffer of exactly the size the library reports;
//   3: group: the rest is a recording; its first frames go through the
//      adapter with the reader, so frames of a group are replayed from their
//      key frame.
// Compressed data always lies in a buffer of exactly its size, so a decoder
// that reads past it is caught.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "FuzzSupport.h"
#include "KvxCodec.h"
#include "tests/support/CodecParams.h"
#include "archive/RecordingFile.h"
#include "pipeline/ColorTables.h"
#include "pipeline/DecodeStage.h"
#include "pipeline/FrameDecoder.h"

namespace {

constexpr std::size_t kFrameBuffer = 230400;      // the transfer's compressed-data buffer
constexpr std::size_t kMaxPicture = 16u << 20;    // largest picture buffer the target hands out
constexpr int kGroupFrames = 8;                   // frames of a recording decoded per input

struct Archive {
  std::string root;
  std::string recording;
  platform::TimeValue hour = 0;
};
Archive g_archive;
bool g_verbose = false;  // RVF_FUZZ_VERBOSE=1: print each decode's result (for seed checks)

void Report(const char* what, std::uint32_t codec, int width, int result) {
  if (!g_verbose) return;
  char name[16];
  if (codec > 0xFFFFFF)
    std::snprintf(name, sizeof name, "%.4s", reinterpret_cast<const char*>(&codec));
  else
    std::snprintf(name, sizeof name, "%u", codec);
  std::fprintf(stderr, "  %s %s width %d: %d\n", what, name, width, result);
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_pos >= m_size; }
  std::uint32_t Take(int bytes) {  // little-endian; missing bytes are 0
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint32_t{Byte()} << (8 * i);
    return v;
  }
  // Up to `length` bytes, copied into a buffer of exactly that many.
  std::vector<std::uint8_t> Block(std::size_t length) {
    length = std::min(length, m_size - std::min(m_pos, m_size));
    std::vector<std::uint8_t> out(m_data + m_pos, m_data + m_pos + length);
    m_pos += length;
    return out;
  }
  std::span<const std::uint8_t> Rest() const {
    return {m_data + std::min(m_pos, m_size), m_size - std::min(m_pos, m_size)};
  }

 private:
  std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// Exactly-sized heap copy of compressed data (a null pointer for none).
std::unique_ptr<std::uint8_t[]> Exact(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return nullptr;
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bytes.size()]);
  std::memcpy(out.get(), bytes.data(), bytes.size());
  return out;
}


// One frame the way the pipeline's decode stage handles it after the source
// read its record.
void DecodeLikeTheTransfer(CDecodeStage& stage, const rvf::FrameRecord& rec, const void* data,
                           rvf::CRecordingFile* reader) {
  static Picture picture;
  SourceFrame frame;
  frame.record = rec;
  frame.dataRead = data != nullptr;
  if (data != nullptr) {
    const auto* bytes = static_cast<const win::BYTE*>(data);
    frame.data.assign(bytes, bytes + rec.dataSize);
  }
  Report("adapter", rec.codec, rec.width, stage.Decode(frame, reader, picture));
}

void Frames(Input& in) {
  static const std::uint32_t kCodecs[] = {rvf::kCodecJpeg201, rvf::kCodecMJPG, rvf::kCodecMP42,
                                          win::MakeFourCC("XVID")};
  CDecodeStage decoder;
  for (int i = 0; i < 4 && !in.Empty(); ++i) {
    rvf::FrameRecord rec{};
    rec.chunk.tag = rvf::kTagVideo;
    rec.chunk.sequence = i + 1;
    rec.chunk.offset = 240 + 1000 * static_cast<std::uint32_t>(i);
    rec.dataOffset = 68;
    rec.codec = kCodecs[in.Take(1) % 4];
    rec.width = static_cast<win::WORD>(in.Take(2));
    rec.height = static_cast<win::WORD>(in.Take(2));
    std::vector<std::uint8_t> bytes = in.Block(std::min<std::size_t>(in.Take(3), kFrameBuffer));
    rec.dataSize = static_cast<std::uint32_t>(bytes.size());
    auto data = Exact(bytes);
    DecodeLikeTheTransfer(decoder, rec, data.get(), nullptr);
  }
  decoder.Release();
}

void Family(Input& in) {
  static const std::uint32_t kFourCCs[] = {
      win::MakeFourCC("MJPG"), win::MakeFourCC("MP42"), win::MakeFourCC("MP43"),
      win::MakeFourCC("iv50"), win::MakeFourCC("XVID"), win::MakeFourCC("MW30")};
  static const std::uint32_t kFormats[] = {KVX_FMT_RGB2, KVX_FMT_RGB3, KVX_FMT_YVU9,
                                           KVX_FMT_I420, KVX_FMT_YUY2, KVX_FMT_YV12};
  const std::uint32_t choice = in.Take(1);
  KVX_HANDLE codec = KVX_AcquireCodec4CC(kFourCCs[choice % 6], CODEC_MODE_DECODE);
  if (codec == nullptr) return;
  CodecParams params = testsupport::GetParams(codec);
  params.pixelFormat = kFormats[in.Take(1) % 6];
  // Mostly plausible sizes, sometimes anything at all.
  const std::uint32_t w = in.Take(2), h = in.Take(2);
  if (choice & 0x80) {
    params.width = static_cast<std::int32_t>(w | (in.Take(2) << 16));
    params.height = static_cast<std::int32_t>(h | (in.Take(2) << 16));
  } else {
    params.width = static_cast<std::int32_t>(w % 721);
    params.height = static_cast<std::int32_t>(h % 577);
  }
  // A family that accepts a size spends memory in proportion, as it must: a
  // plausible size is kept to 2 Mpixel so that a large picture stays the
  // caller's choice and not a finding. Absurd sizes (not positive, or past
  // 65535) go through as they are and must be refused.
  constexpr std::int64_t kMaxPixels = std::int64_t{2} << 20;
  if (params.width > 0 && params.height > 0 && params.width <= 65535 && params.height <= 65535 &&
      std::int64_t{params.width} * params.height > kMaxPixels)
    params.height = static_cast<std::int32_t>(kMaxPixels / params.width);
  KVX_SetParam(codec, &params);
  const CodecParams now = testsupport::GetParams(codec);
  KVX_DecodeStart(codec);
  // The picture buffer is exactly what the library says a picture takes.
  if (now.imageSize <= kMaxPicture) {
    std::unique_ptr<std::uint8_t[]> picture(new std::uint8_t[std::max<std::uint32_t>(now.imageSize, 1)]);
    std::uint32_t flags = 1;
    for (int i = 0; i < 3 && !in.Empty(); ++i) {
      std::vector<std::uint8_t> bytes = in.Block(in.Take(3));
      auto data = Exact(bytes);
      std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
      Report("family", KVX_GetFourCC(codec), now.width,
             KVX_DecodeFrame(codec, now.imageSize > 0 ? picture.get() : nullptr, data.get(),
                             &size, &flags));
      flags = i == 0 ? 2 : 0;
    }
  }
  KVX_DecodeEnd(codec);
  KVX_ReleaseCodec(codec);
}

void Group(Input& in) {
  std::span<const std::uint8_t> file = in.Rest();
  fuzz::WriteFile(g_archive.recording, file.data(), file.size());
  static const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[kFrameBuffer]);
  rvf::CRecordingFile reader;
  reader.Initialize(3, 0, g_archive.root, win::FALSE);
  reader.OpenRecording(g_archive.hour);
  rvf::FrameRecord rec{};
  CDecodeStage decoder;
  if (reader.ReadFirstFrame(&rec, data.get(), kFrameBuffer)) {
    for (int i = 0; i < kGroupFrames && rec.chunk.sequence != -1; ++i) {
      DecodeLikeTheTransfer(decoder, rec, data.get(), &reader);
      rec = reader.ReadNextFrame(data.get(), kFrameBuffer, rec, 1);
    }
  }
  decoder.Release();
  reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  g_archive.root = fuzz::ScratchFolder() + "/archive";
  const std::string day = g_archive.root + "/Camera3/20240315";
  fuzz::MakeFolders(day);
  g_archive.recording = day + "/2024031514_03.rvf";
  g_archive.hour = platform::MakeLocalTime(2024, 3, 15, 14, 0, 0);
  const char* verbose = std::getenv("RVF_FUZZ_VERBOSE");
  g_verbose = verbose != nullptr && *verbose == '1';
  // libavcodec's complaints about damaged frames are expected by the thousand.
  if (!g_verbose) av_log_set_level(AV_LOG_QUIET);
  if (KVX_CodecInit() != 0) fuzz::Fail("the codec library registered no codec");
  std::atexit([] { KVX_CodecClose(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  Input in(bytes, size);
  switch (in.Take(1) % 4) {
    case 0:
    case 1: Frames(in); break;
    case 2: Family(in); break;
    default: Group(in); break;
  }
  return 0;
}
