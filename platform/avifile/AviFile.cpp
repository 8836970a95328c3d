// The AVIFile layer: file and stream handles, the RIFF AVI layout, OpenDML
// segments for large files.
#include "platform/avifile/AviFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/avifile/AviFileObjects.h"

namespace avifile {

namespace {

using win::MakeFourCC;

// RIFF and LIST headers are 12 bytes each: FourCC, 32-bit size, then a form or list type. JUNK
// marks the room reserved in the header.
constexpr FOURCC kRIFF = MakeFourCC("RIFF");
constexpr FOURCC kLIST = MakeFourCC("LIST");
constexpr FOURCC kJUNK = MakeFourCC("JUNK");

// Room reserved in the header for the OpenDML super index and "dmlh".
constexpr std::uint32_t kSuperIndexBytes = 24 + 16 * kMaxRiffSegments;
// The reserved header room has a fixed size. The OpenDML header list is "odml" (4), the "dmlh"
// chunk header (8) and 248 bytes of body, 260 in all; the JUNK form zero-fills the same 260.
constexpr std::uint32_t kDmlhBytes = 248;
// Because these sizes never change, the header written by Start is exactly as long as the one
// Finish writes over it in place.
constexpr std::uint32_t kOdmlListBytes = 4 + 8 + kDmlhBytes;  // "odml" + dmlh chunk

// A gap longer than this between the stream's end and a write is refused
// rather than filled with empty chunks.
constexpr LONG kMaxGap = 1 << 16;

// Only AVIFileInit and AVIFileExit change this count; nothing else here reads it.
int g_initCount = 0;
// This limit is shared by every file in the process. AppendSample reads it before each sample, so
// a change also reaches files already open.
std::uint64_t g_segmentLimit = kDefaultRiffSegmentLimit;

// The "strh" frame rectangle is stored as 16-bit values, so wider coordinates saturate: 40000
// becomes 32767 and -40000 becomes -32768.
std::int16_t ClampShort(LONG v) {
  return static_cast<std::int16_t>(std::clamp<LONG>(v, -32768, 32767));
}

// Standard index ("ix00") header and entry sizes.
constexpr std::uint64_t StandardIndexBytes(std::uint64_t entries) { return 8 + 24 + 8 * entries; }
constexpr std::uint64_t LegacyIndexBytes(std::uint64_t entries) { return 8 + 16 * entries; }

// FileStream is the handle returned by AVIFileCreateStreamA. It holds no state of its own and
// forwards every call to the file object, which keeps one reference to it.
class FileStream final : public AviStreamObject {
 public:
  explicit FileStream(AviFileObject* file) : file_(file) {}
  HRESULT SetFormat(LONG position, const void* format, LONG cbFormat) override {
    return file_->SetFormat(position, format, cbFormat);
  }
  HRESULT Write(LONG start, LONG samples, const void* buffer, LONG cbBuffer, DWORD flags,
                LONG* samplesWritten, LONG* bytesWritten) override {
    return file_->WriteSamples(start, samples, buffer, cbBuffer, flags, samplesWritten,
                               bytesWritten);
  }
  // Length and buffer size come from the live counters, so a caller sees the values the header
  // will get when the file is finished.
  void Info(AVISTREAMINFOA* info) const override {
    *info = file_->info;
    info->dwLength = file_->samples;
    if (file_->maxChunk != 0) info->dwSuggestedBufferSize = file_->maxChunk;
  }
  void SetCompressor(DWORD handler, DWORD quality) override {
    file_->info.fccHandler = handler;
    file_->info.dwQuality = quality;
  }
  // This drops the file reference taken in AVIFileCreateStreamA. If that was the last one, the
  // file is finished and deleted here.
  void LastRelease() override {
    file_->streamHandleAlive = false;
    AVIFileRelease(file_);
  }

 private:
  AviFileObject* file_;
};

}  // namespace

// ---- header and indexes ----------------------------------------------------

std::vector<std::uint8_t> AviFileObject::BuildHeader() const {
  // The header is built both at Start and again at Finish. Its length depends only on the format
  // size and the reserved rooms, which do not change once started.
  ByteBuilder b;
  b.BeginList(kRIFF, MakeFourCC("AVI "));  // size patched when the segment ends
  std::size_t hdrl = b.BeginList(kLIST, MakeFourCC("hdrl"));

  DWORD width = 0, height = 0;
  if (hasStream) {
    width = static_cast<DWORD>(std::max<LONG>(0, info.rcFrame.right - info.rcFrame.left));
    height = static_cast<DWORD>(std::max<LONG>(0, info.rcFrame.bottom - info.rcFrame.top));
  }
  const DWORD scale = hasStream ? info.dwScale : 0;
  const DWORD rate = hasStream ? info.dwRate : 0;
  // Once any sample is written, the largest chunk replaces the caller's suggested buffer size.
  const DWORD bufferSize = maxChunk != 0 ? maxChunk : (hasStream ? info.dwSuggestedBufferSize : 0);

  std::size_t avih = b.BeginChunk(MakeFourCC("avih"));
  // This rounds to the nearest microsecond. For example, scale 1001 and rate 30000 give
  // (1001000000 + 15000) / 30000 = 33367.
  b.U32(rate ? static_cast<DWORD>((std::uint64_t{1000000} * scale + rate / 2) / rate) : 0);  // dwMicroSecPerFrame
  // This is the largest chunk times frames per second, clamped to 32 bits. For example, a
  // 100000-byte chunk at 25/1 gives 2500000.
  b.U32(scale ? static_cast<DWORD>(std::min<std::uint64_t>(
                    std::uint64_t{maxChunk} * rate / scale, 0xFFFFFFFFu))
              : 0);                                   // dwMaxBytesPerSec
  b.U32(0);                                           // dwPaddingGranularity
  b.U32(hasIndex ? AVIF_HASINDEX : 0);                // dwFlags
  // A plain AVI reader sees only the first RIFF, so only that segment's frames are counted here.
  // "dmlh" carries the total.
  b.U32(firstSegmentSamples);                         // dwTotalFrames (first RIFF)
  b.U32(0);                                           // dwInitialFrames
  b.U32(hasStream ? 1 : 0);                           // dwStreams
  b.U32(bufferSize);                                  // dwSuggestedBufferSize
  b.U32(width);                                       // dwWidth
  b.U32(height);                                      // dwHeight
  b.Zeros(16);                                        // dwReserved
  b.EndChunk(avih);

  if (hasStream) {
    std::size_t strl = b.BeginList(kLIST, MakeFourCC("strl"));
    std::size_t strh = b.BeginChunk(MakeFourCC("strh"));
    b.FourCC(info.fccType);
    b.FourCC(info.fccHandler);
    b.U32(info.dwFlags);
    b.U16(info.wPriority);
    b.U16(info.wLanguage);
    b.U32(info.dwInitialFrames);
    b.U32(info.dwScale);  // byte 128 of the file
    b.U32(info.dwRate);   // byte 132 of the file
    b.U32(info.dwStart);
    b.U32(samples);  // dwLength
    b.U32(bufferSize);
    b.U32(info.dwQuality);
    b.U32(info.dwSampleSize);
    b.U16(static_cast<std::uint16_t>(ClampShort(info.rcFrame.left)));
    b.U16(static_cast<std::uint16_t>(ClampShort(info.rcFrame.top)));
    b.U16(static_cast<std::uint16_t>(ClampShort(info.rcFrame.right)));
    b.U16(static_cast<std::uint16_t>(ClampShort(info.rcFrame.bottom)));
    b.EndChunk(strh);

    std::size_t strf = b.BeginChunk(MakeFourCC("strf"));
    b.Bytes(format.data(), format.size());
    b.EndChunk(strf);

    // Super index, or the room kept for it.
    std::size_t indx = b.BeginChunk(odml ? MakeFourCC("indx") : kJUNK);
    if (odml) {
      b.U16(4);  // wLongsPerEntry
      b.U8(0);   // bIndexSubType
      b.U8(0);   // bIndexType: AVI_INDEX_OF_INDEXES
      b.U32(static_cast<std::uint32_t>(superIndex.size()));  // nEntriesInUse
      b.FourCC(chunkId);                                       // dwChunkId
      b.Zeros(12);                                             // dwReserved
      for (const SegmentIndex& s : superIndex) {
        b.U64(s.offset);    // qwOffset
        b.U32(s.size);      // dwSize
        b.U32(s.duration);  // dwDuration
      }
      // Unused entries are zero-filled, so the chunk always takes kSuperIndexBytes whatever the
      // segment count.
      b.Zeros(16 * (kMaxRiffSegments - superIndex.size()));
    } else {
      b.Zeros(kSuperIndexBytes);
    }
    b.EndChunk(indx);
    b.EndChunk(strl);
  }

  // OpenDML header list, or the room kept for it (same size either way).
  std::size_t odmlList = b.BeginChunk(odml ? kLIST : kJUNK);
  if (odml) {
    b.FourCC(MakeFourCC("odml"));
    std::size_t dmlh = b.BeginChunk(MakeFourCC("dmlh"));
    b.U32(samples);  // dwTotalFrames
    b.Zeros(kDmlhBytes - 4);
    b.EndChunk(dmlh);
  } else {
    b.Zeros(kOdmlListBytes);
  }
  b.EndChunk(odmlList);
  b.EndChunk(hdrl);

  return b.bytes();  // the RIFF size is patched in the file when the segment ends
}

// This builds the OpenDML index of the current segment's chunks. Offsets are relative to
// qwBaseOffset, which is the segment's "movi" LIST header.
std::vector<std::uint8_t> AviFileObject::BuildStandardIndex() const {
  ByteBuilder b;
  std::size_t ix = b.BeginChunk(MakeFourCC("ix00"));
  const std::uint64_t base = moviStart;
  b.U16(2);  // wLongsPerEntry
  b.U8(0);   // bIndexSubType
  b.U8(1);   // bIndexType: AVI_INDEX_OF_CHUNKS
  b.U32(static_cast<std::uint32_t>(entries.size()));  // nEntriesInUse
  b.FourCC(chunkId);                                   // dwChunkId
  b.U64(base);                                         // qwBaseOffset
  b.U32(0);                                            // dwReserved
  for (const Entry& e : entries) {
    // Each offset points past the 8-byte chunk header to the data. This is unlike idx1, which
    // points at the header itself.
    b.U32(static_cast<std::uint32_t>(e.offset + 8 - base));  // dwOffset: the chunk's data
    // Gap-filling empty chunks are written with key false, so they carry the non-key bit.
    b.U32(e.size | (e.key ? 0u : 0x80000000u));               // dwSize, bit 31: not a key frame
  }
  b.EndChunk(ix);
  return b.bytes();
}

std::vector<std::uint8_t> AviFileObject::BuildLegacyIndex() const {
  ByteBuilder b;
  std::size_t idx1 = b.BeginChunk(MakeFourCC("idx1"));
  // The "movi" FourCC sits 8 bytes after the LIST header's start. So the first chunk, at moviStart
  // + 12, gets offset 4.
  const std::uint64_t movi = moviStart + 8;  // the "movi" FourCC
  for (const Entry& e : entries) {
    b.FourCC(chunkId);                                   // ckid
    b.U32(e.key ? AVIIF_KEYFRAME : 0);                   // dwFlags
    b.U32(static_cast<std::uint32_t>(e.offset - movi));  // dwChunkOffset
    b.U32(e.size);                                       // dwChunkLength
  }
  b.EndChunk(idx1);
  return b.bytes();
}

// ---- writing ---------------------------------------------------------------

HRESULT AviFileObject::SetFormat(LONG position, const void* data, LONG cb) {
  if (!hasStream) return AVIERR_BADHANDLE;
  // A format shorter than a BITMAPINFOHEADER is refused before it is copied. Position 0 is the
  // only one accepted, because the format cannot change along the stream.
  if (position != 0 || data == nullptr || cb < static_cast<LONG>(sizeof(BITMAPINFOHEADER)))
    return AVIERR_BADFORMAT;
  BITMAPINFOHEADER bih;
  std::memcpy(&bih, data, sizeof bih);
  // biSize must lie within the given bytes and biHeight may be negative, but not zero. The 1 MiB
  // cap bounds the "strf" chunk.
  if (bih.biSize < sizeof bih || bih.biSize > static_cast<DWORD>(cb) || bih.biWidth <= 0 ||
      bih.biHeight == 0 || cb > (1 << 20))
    return AVIERR_BADFORMAT;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // After Start, a format of a different size would shift the header that Finish rewrites in
  // place. Different bytes would also contradict the samples already written.
  if (started) {
    // The header is on disk: only the same format again is accepted.
    bool same = format.size() == static_cast<std::size_t>(cb) &&
                std::memcmp(format.data(), p, format.size()) == 0;
    return same ? AVIERR_OK : AVIERR_UNSUPPORTED;
  }
  format.assign(p, p + cb);
  // Uncompressed RGB and bitfield formats are tagged "00db"; every other compression is tagged
  // "00dc".
  chunkId = (bih.biCompression == win::BI_RGB || bih.biCompression == 3 /* BI_BITFIELDS */)
                ? MakeFourCC("00db")
                : MakeFourCC("00dc");
  // A caller-given frame rectangle is kept. Only an empty one is filled from the format, and a
  // negative (top-down) height is stored as positive.
  if (info.rcFrame.right == info.rcFrame.left && info.rcFrame.bottom == info.rcFrame.top) {
    info.rcFrame = {0, 0, bih.biWidth, bih.biHeight < 0 ? -bih.biHeight : bih.biHeight};
  }
  return AVIERR_OK;
}

// Start is called lazily, by the first sample write or by Finish. It lays down the header and
// opens the first segment's "movi" list, which stays open until a segment ends.
HRESULT AviFileObject::Start() {
  if (format.empty() && hasStream) return AVIERR_BADFORMAT;
  std::vector<std::uint8_t> header = BuildHeader();
  if (!out.Append(header.data(), header.size())) return AVIERR_FILEWRITE;
  riffStart = 0;
  // If the "movi" list cannot be opened, the file is cut back to empty, so no header without its
  // list is left behind.
  if (!out.BeginList(kLIST, MakeFourCC("movi"), &moviStart)) {
    (void)out.TruncateTo(0);
    return AVIERR_FILEWRITE;
  }
  started = true;
  return AVIERR_OK;
}

HRESULT AviFileObject::StartNextSegment() {
  // After this segment's entry is pushed, the new segment still needs one at Finish. Both must fit
  // in the kMaxRiffSegments entries reserved in the header.
  if (superIndex.size() + 2 > kMaxRiffSegments) return AVIERR_FILEWRITE;
  // One write: the segment's standard index (inside "movi"), the legacy
  // index of the first segment, then the next RIFF and its "movi".
  const std::uint64_t ixOffset = out.End();
  std::vector<std::uint8_t> tail = BuildStandardIndex();
  const auto ixSize = static_cast<std::uint32_t>(tail.size());
  // The "movi" size runs up to the end of "ix00", so the standard index sits inside "movi". idx1
  // follows it but still inside the RIFF.
  const std::uint64_t moviEnd = ixOffset + tail.size();
  // Only the first segment gets idx1; it indexes the entries written so far, all of which are in
  // that segment.
  if (segment == 0) {
    std::vector<std::uint8_t> idx1 = BuildLegacyIndex();
    tail.insert(tail.end(), idx1.begin(), idx1.end());
  }
  const std::uint64_t riffEnd = ixOffset + tail.size();
  ByteBuilder next;
  std::size_t riff = next.BeginList(kRIFF, MakeFourCC("AVIX"));
  std::size_t movi = next.BeginList(kLIST, MakeFourCC("movi"));
  tail.insert(tail.end(), next.bytes().begin(), next.bytes().end());
  // The indexes and the next segment's headers go out in one append, before any size is patched.
  if (!out.Append(tail.data(), tail.size())) return AVIERR_FILEWRITE;

  if (!out.PatchU32(moviStart + 4, static_cast<std::uint32_t>(moviEnd - moviStart - 8)) ||
      !out.PatchU32(riffStart + 4, static_cast<std::uint32_t>(riffEnd - riffStart - 8)))
    return AVIERR_FILEWRITE;
  superIndex.push_back({ixOffset, ixSize, static_cast<std::uint32_t>(entries.size())});
  if (segment == 0) firstSegmentSamples = static_cast<std::uint32_t>(entries.size());
  odml = true;
  ++segment;
  // BeginList returns offsets within the small builder, so adding riffEnd turns them into file
  // offsets.
  riffStart = riffEnd + riff;
  moviStart = riffEnd + movi;
  // Entries hold only the current segment's samples, so the next "ix00" and the duration count
  // start again from zero.
  entries.clear();
  return AVIERR_OK;
}

HRESULT AviFileObject::AppendSample(const void* data, std::uint32_t size, bool key) {
  // End the segment before it would pass the limit, counting the indexes
  // still to be written into it.
  if (!entries.empty()) {
    const std::uint64_t n = entries.size() + 1;
    // This projects the segment size after this chunk: its 8-byte header plus padded data, counted
    // from riffStart. The indexes for n entries are added because they are written into the
    // segment when it ends.
    std::uint64_t projected = out.End() + 8 + PaddedSize(size) - riffStart + StandardIndexBytes(n);
    if (segment == 0) projected += LegacyIndexBytes(n);
    if (projected > g_segmentLimit) {
      if (HRESULT hr = StartNextSegment(); hr != AVIERR_OK) return hr;
    }
  }
  const std::uint64_t offset = out.End();
  if (!out.AppendChunk(chunkId, data, size)) return AVIERR_FILEWRITE;
  entries.push_back({offset, size, key});
  ++samples;
  // This keeps the first RIFF's frame count current while still in segment 0. StartNextSegment
  // fixes it when that segment ends.
  if (segment == 0) firstSegmentSamples = static_cast<std::uint32_t>(entries.size());
  maxChunk = std::max(maxChunk, size);
  dataBytes += size;
  return AVIERR_OK;
}

HRESULT AviFileObject::WriteSamples(LONG start, LONG count, const void* buffer, LONG cb,
                                    DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
  if (samplesWritten) *samplesWritten = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (finished) return AVIERR_READONLY;
  if (!hasStream) return AVIERR_BADHANDLE;
  // Only single-sample writes are taken. An empty buffer is allowed only with cb 0, and that
  // writes a zero-length chunk.
  if (count != 1 || cb < 0 || (buffer == nullptr && cb > 0)) return AVIERR_BADPARAM;
  if (start == -1) start = static_cast<LONG>(samples);
  // Samples already written cannot be rewritten: a start below the stream's end is refused.
  if (start < 0 || static_cast<std::uint32_t>(start) < samples) return AVIERR_BADPARAM;
  // A gap of exactly kMaxGap samples is still accepted. For example, with 10 samples, start 65546
  // is allowed and 65547 is refused.
  if (start - static_cast<LONG>(samples) > kMaxGap) return AVIERR_BADPARAM;
  if (!started) {
    if (HRESULT hr = Start(); hr != AVIERR_OK) return hr;
  }
  // Samples skipped by the caller (a frame that failed) stay as empty chunks,
  // so later frames keep their time.
  while (samples < static_cast<std::uint32_t>(start)) {
    if (HRESULT hr = AppendSample(nullptr, 0, false); hr != AVIERR_OK) return hr;
  }
  if (HRESULT hr = AppendSample(buffer, static_cast<std::uint32_t>(cb),
                                (flags & AVIIF_KEYFRAME) != 0);
      hr != AVIERR_OK)
    return hr;
  if (samplesWritten) *samplesWritten = 1;
  if (bytesWritten) *bytesWritten = cb;
  return AVIERR_OK;
}

HRESULT AviFileObject::Finish() {
  // Finish runs at most once: the first result is stored, and later calls and releases return it
  // unchanged.
  if (finished) return finishResult;
  finished = true;
  HRESULT result = AVIERR_OK;
  if (!started) {
    // A stream whose format was never set is dropped, so the header is written with no stream list
    // at all.
    if (format.empty() && hasStream) {
      // A stream without a format: the header cannot describe it.
      hasStream = false;
    }
    if (HRESULT hr = Start(); hr != AVIERR_OK) {
      (void)out.Close();
      finishResult = hr;
      return hr;
    }
  }
  // Indexes of the last segment: the standard index inside "movi" (OpenDML),
  // the legacy index after it (first segment only). What does not fit is cut
  // off again and the header says so.
  std::uint64_t moviEnd = out.End();
  // The last segment gets its "ix00" and super index entry only in OpenDML files. A single-segment
  // file relies on idx1 alone.
  if (odml) {
    const std::uint64_t ixOffset = out.End();
    std::vector<std::uint8_t> ix = BuildStandardIndex();
    if (out.Append(ix.data(), ix.size())) {
      superIndex.push_back({ixOffset, static_cast<std::uint32_t>(ix.size()),
                            static_cast<std::uint32_t>(entries.size())});
      moviEnd = out.End();
    } else {
      result = AVIERR_FILEWRITE;
    }
  }
  // The "movi" size is patched even if the index append failed, using the end before the index.
  if (!out.PatchU32(moviStart + 4, static_cast<std::uint32_t>(moviEnd - moviStart - 8)))
    result = AVIERR_FILEWRITE;
  if (segment == 0) {
    std::vector<std::uint8_t> idx1 = BuildLegacyIndex();
    if (!out.Append(idx1.data(), idx1.size())) {
      // If idx1 did not reach the disk, AVIF_HASINDEX is cleared in the rewritten header.
      hasIndex = false;
      result = AVIERR_FILEWRITE;
    }
  }
  // For a single-segment file riffStart is 0, so this patches the first RIFF's size. Otherwise it
  // patches the last "AVIX" segment.
  if (!out.PatchU32(riffStart + 4, static_cast<std::uint32_t>(out.End() - riffStart - 8)))
    result = AVIERR_FILEWRITE;
  // Header counters (frame counts, buffer size, super index) in place; the
  // first RIFF's size (bytes 4..7) was patched when that segment ended.
  std::vector<std::uint8_t> header = BuildHeader();
  // This rewrites from byte 8, skipping the RIFF tag and size, which already hold the right
  // values.
  if (!out.WriteAt(8, header.data() + 8, header.size() - 8)) result = AVIERR_FILEWRITE;
  if (!out.Close()) result = AVIERR_FILEWRITE;
  finishResult = result;
  return result;
}

// ---- API ------------------------------------------------------------------

void AVIFileInit() { ++g_initCount; }

void AVIFileExit() {
  // The count stops at zero, so unmatched Exit calls do not make it negative.
  if (g_initCount > 0) --g_initCount;
}

void SetRiffSegmentLimit(std::uint64_t bytes) {
  // Zero is taken as a request for the default, not as a limit of zero bytes.
  g_segmentLimit = bytes == 0 ? kDefaultRiffSegmentLimit : bytes;
}

std::uint64_t RiffSegmentLimit() { return g_segmentLimit; }

HRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, const void* handler) {
  if (file == nullptr) return AVIERR_BADPARAM;
  *file = nullptr;
  if (path == nullptr || *path == '\0' || handler != nullptr) return AVIERR_BADPARAM;
  // Both OF_CREATE and a write mode are required, because this layer never reads existing files.
  if ((mode & OF_CREATE) == 0 || (mode & (OF_WRITE | OF_READWRITE)) == 0)
    return AVIERR_UNSUPPORTED;
  auto* f = new (std::nothrow) AviFileObject;
  if (f == nullptr) return AVIERR_MEMORY;
  // On failure the object is deleted here, and *file stays null as set above.
  if (!f->out.Create(path)) {
    delete f;
    return AVIERR_FILEOPEN;
  }
  *file = f;
  return AVIERR_OK;
}

HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info) {
  if (stream == nullptr) return AVIERR_BADPARAM;
  *stream = nullptr;
  if (file == nullptr || info == nullptr) return AVIERR_BADPARAM;
  // A file holds one stream, and it must be created before any sample is written or the file is
  // finished.
  if (file->hasStream || file->started || file->finished) return AVIERR_UNSUPPORTED;
  if (info->fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
  // Scale and rate are checked here, so later timing computations get non-zero values; BuildHeader
  // still guards both for the case without a stream.
  if (info->dwScale == 0 || info->dwRate == 0) return AVIERR_BADPARAM;
  auto* s = new (std::nothrow) FileStream(file);
  if (s == nullptr) return AVIERR_MEMORY;
  file->hasStream = true;
  file->streamHandleAlive = true;
  file->info = *info;
  // The last byte of the name is forced to NUL, so a name without a terminator still ends inside
  // the array.
  file->info.szName[sizeof file->info.szName - 1] = '\0';
  // The file is now held by the opener's reference and the stream's, so it outlives whichever of
  // the two is released first.
  AVIFileAddRef(file);
  *stream = s;
  return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, const void* format, LONG cbFormat) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  return stream->SetFormat(position, format, cbFormat);
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* buffer,
                       LONG cbBuffer, DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  return stream->Write(start, samples, buffer, cbBuffer, flags, samplesWritten, bytesWritten);
}

HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG cbInfo) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  if (info == nullptr || cbInfo < static_cast<LONG>(sizeof *info)) return AVIERR_BADSIZE;
  stream->Info(info);
  return AVIERR_OK;
}

ULONG AVIStreamAddRef(PAVISTREAM stream) { return stream ? ++stream->refs : 0; }

ULONG AVIStreamRelease(PAVISTREAM stream) {
  // Releasing a handle whose count is already zero does nothing and returns 0.
  if (stream == nullptr || stream->refs == 0) return 0;
  if (--stream->refs != 0) return stream->refs;
  stream->LastRelease();
  delete stream;
  return 0;
}

ULONG AVIFileAddRef(PAVIFILE file) { return file ? ++file->refs : 0; }

ULONG AVIFileRelease(PAVIFILE file) {
  if (file == nullptr || file->refs == 0) return 0;
  if (--file->refs != 0) return file->refs;
  (void)file->Finish();
  delete file;
  return 0;
}

HRESULT AVIFileFinish(PAVIFILE file) {
  if (file == nullptr) return AVIERR_BADHANDLE;
  // The object stays allocated, so a release is still needed afterwards.
  return file->Finish();
}

}  // namespace avifile
