// The AVIFile object model: a file opened for writing, a stream created in
// it from an AVISTREAMINFO, a compressed stream made over that stream from
// AVICOMPRESSOPTIONS (the compressor is a video codec of the compression
// manager), sample writes with their flags, and reference-counted release.
//
// The file is a RIFF AVI with one video stream in the layout AVIFile writes:
// RIFF header (12 bytes), "hdrl" list header (12), "avih" (8 + 56), "strl"
// list header (12), "strh" header (8), so the stream header's dwScale is at
// byte 128 of the file and dwRate at byte 132. Samples go into "movi" as
// "00dc" (compressed) or "00db" (uncompressed) chunks; an "idx1" index with
// AVIIF_KEYFRAME flags follows.
//
// Large files: a RIFF segment ends before it reaches RiffSegmentLimit()
// (1 GiB, where a plain AVI stops being readable); the file then continues
// in OpenDML form: "AVIX" RIFF segments, a standard index ("ix00") per
// segment, the super index ("indx") in the stream list and the total frame
// count ("dmlh"). Room for both is reserved in the header as "JUNK", so a
// file that stays small is a plain AVI.
//
// Write errors are never hidden: a sample that does not reach the disk is
// cut off again (the file stays well-formed up to the last whole chunk) and
// AVIStreamWrite returns AVIERR_FILEWRITE; AVIFileFinish reports whether the
// index and the header counters reached the disk.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

namespace avifile {

using win::BITMAPINFOHEADER;
using win::DWORD;
using win::FOURCC;
using win::LONG;
using win::RECT;
using win::UINT;
using win::WORD;

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

struct AviFileObject;
struct AviStreamObject;
using PAVIFILE = AviFileObject*;
using PAVISTREAM = AviStreamObject*;

// Results (AVIERR_*): 0 or a negative error code.
constexpr HRESULT MakeAviError(unsigned n) { return static_cast<HRESULT>(0x80044000u + n); }
constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviError(101);
constexpr HRESULT AVIERR_BADFORMAT = MakeAviError(102);
constexpr HRESULT AVIERR_MEMORY = MakeAviError(103);
constexpr HRESULT AVIERR_INTERNAL = MakeAviError(104);
constexpr HRESULT AVIERR_BADFLAGS = MakeAviError(105);
constexpr HRESULT AVIERR_BADPARAM = MakeAviError(106);
constexpr HRESULT AVIERR_BADSIZE = MakeAviError(107);
constexpr HRESULT AVIERR_BADHANDLE = MakeAviError(108);
constexpr HRESULT AVIERR_FILEREAD = MakeAviError(109);
constexpr HRESULT AVIERR_FILEWRITE = MakeAviError(110);
constexpr HRESULT AVIERR_FILEOPEN = MakeAviError(111);
constexpr HRESULT AVIERR_COMPRESSOR = MakeAviError(112);
constexpr HRESULT AVIERR_NOCOMPRESSOR = MakeAviError(113);
constexpr HRESULT AVIERR_READONLY = MakeAviError(114);
constexpr HRESULT AVIERR_NODATA = MakeAviError(115);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeAviError(116);
constexpr HRESULT AVIERR_CANTCOMPRESS = MakeAviError(117);

// AVIFileOpenA modes.
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_CREATE = 0x1000;

constexpr FOURCC streamtypeVIDEO = win::MakeFourCC("vids");

// Sample flags (AVIStreamWrite, idx1 entries).
constexpr DWORD AVIIF_LIST = 0x00000001;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;
constexpr DWORD AVIIF_NOTIME = 0x00000100;

// AVICOMPRESSOPTIONS flags.
constexpr DWORD AVICOMPRESSF_INTERLEAVE = 0x00000001;
constexpr DWORD AVICOMPRESSF_DATARATE = 0x00000002;
constexpr DWORD AVICOMPRESSF_KEYFRAMES = 0x00000004;
constexpr DWORD AVICOMPRESSF_VALID = 0x00000008;

// Main header flags.
constexpr DWORD AVIF_HASINDEX = 0x00000010;
constexpr DWORD AVIF_MUSTUSEINDEX = 0x00000020;
constexpr DWORD AVIF_ISINTERLEAVED = 0x00000100;
constexpr DWORD AVIF_TRUSTCKTYPE = 0x00000800;

struct AVISTREAMINFOA {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;
  DWORD dwRate;  // dwRate / dwScale = samples per second
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  char szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140);

struct AVICOMPRESSOPTIONS {
  DWORD fccType;     // not consulted: the source stream's type decides
  DWORD fccHandler;  // the compressor's FourCC
  DWORD dwKeyFrameEvery;
  DWORD dwQuality;  // 0..10000
  DWORD dwBytesPerSecond;
  DWORD dwFlags;
  void* lpFormat;
  DWORD cbFormat;
  void* lpParms;  // the compressor's private state, handed over verbatim
  DWORD cbParms;
  DWORD dwInterleaveEvery;
};

// On-disk records (little-endian, packed as in the file).
struct MainAVIHeader {
  DWORD dwMicroSecPerFrame;
  DWORD dwMaxBytesPerSec;
  DWORD dwPaddingGranularity;
  DWORD dwFlags;
  DWORD dwTotalFrames;
  DWORD dwInitialFrames;
  DWORD dwStreams;
  DWORD dwSuggestedBufferSize;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwReserved[4];
};
static_assert(sizeof(MainAVIHeader) == 56);

struct AVIStreamHeader {
  FOURCC fccType;
  FOURCC fccHandler;
  DWORD dwFlags;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwInitialFrames;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  std::int16_t rcFrame[4];  // left, top, right, bottom
};
static_assert(sizeof(AVIStreamHeader) == 56);

struct AVIINDEXENTRY {
  DWORD ckid;
  DWORD dwFlags;
  DWORD dwChunkOffset;  // from the "movi" FourCC to the chunk header
  DWORD dwChunkLength;
};
static_assert(sizeof(AVIINDEXENTRY) == 16);

// Library bracket; counted, so nested pairs are fine.
void AVIFileInit();
void AVIFileExit();

// Creates (or truncates) the file at `path` for writing. `mode` must hold
// OF_WRITE or OF_READWRITE and OF_CREATE: this layer only writes files.
// `handler` must be null (no file handler classes). AVIERR_FILEOPEN when
// the file cannot be created.
HRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, const void* handler);

// Creates the file's stream. One video stream per file; dwScale and dwRate
// must be non-zero. The stream holds a reference to the file.
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info);

// Makes a compressed stream over `source`: opens the compressor named by
// options->fccHandler for compression (AVIERR_NOCOMPRESSOR when none is
// installed or it cannot compress) and hands it lpParms/cbParms through
// ICM_SETSTATE. Key frames come where the writer asks, and at least every
// dwKeyFrameEvery frames when AVICOMPRESSF_KEYFRAMES is set. `handler`
// must be null. The compressed stream holds a reference to `source`.
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source,
                                const AVICOMPRESSOPTIONS* options, const void* handler);

// Sets the stream format once, before the first sample. On a compressed
// stream `format` is the uncompressed picture; the compressor is asked for
// its output format (AVIERR_BADFORMAT when it refuses the picture format),
// started, and its format becomes the file stream's "strf".
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, const void* format, LONG cbFormat);

// Writes `samples` (1 for video) at sample `start` (-1 appends). A start
// beyond the stream's end leaves the skipped samples empty (a zero-length
// chunk each, as for a dropped frame); a gap of more than 65536 samples is
// refused (AVIERR_BADPARAM). On a compressed stream `buffer`
// holds one uncompressed picture of the set format; `cbBuffer` below the
// picture's size is refused (AVIERR_BUFFERTOOSMALL) and bytes beyond it are
// not read. AVIIF_KEYFRAME in `flags` asks for a key frame. AVIERR_FILEWRITE
// when the data did not reach the disk; the frame after a failed one is
// compressed as a key frame, so the file decodes again from there.
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* buffer,
                       LONG cbBuffer, DWORD flags, LONG* samplesWritten, LONG* bytesWritten);

// Stream information as the file will record it.
HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG cbInfo);

// Reference counts: each returns the count left; at 0 the object is gone
// (a compressed stream ends its compressor; the file is finished and closed).
ULONG AVIStreamAddRef(PAVISTREAM stream);
ULONG AVIStreamRelease(PAVISTREAM stream);
ULONG AVIFileAddRef(PAVIFILE file);
ULONG AVIFileRelease(PAVIFILE file);

// Finishes the file now (this layer's addition; a release that reaches 0
// does it too, but a count cannot carry an error): writes the index,
// ends the RIFF segments and rewrites the header counters. AVIERR_OK, or
// AVIERR_FILEWRITE when any of it did not reach the disk; the file is then
// still well-formed, without what failed (an index that did not fit is cut
// off and the header says so). Later sample writes fail with
// AVIERR_READONLY. A second call returns the first one's result.
HRESULT AVIFileFinish(PAVIFILE file);

// Size at which a RIFF segment ends and the next (OpenDML "AVIX") begins.
// Tests lower it to exercise large files cheaply; 0 restores the default.
constexpr std::uint64_t kDefaultRiffSegmentLimit = std::uint64_t{1} << 30;
void SetRiffSegmentLimit(std::uint64_t bytes);
std::uint64_t RiffSegmentLimit();

// Segments a file may have (entries of the super index reserved in the
// header); a write that would need one more fails with AVIERR_FILEWRITE.
constexpr std::uint32_t kMaxRiffSegments = 256;

}  // namespace avifile
