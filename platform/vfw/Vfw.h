// The video compression manager: installed video codecs ("drivers") found by
// index or FourCC, opened for query, compression or decompression, and driven
// by messages, as the Video for Windows ICM functions do.
//
// The installed drivers:
//   "MP42"  MS-MPEG-4 v2, compress and decompress (libavcodec)
//   "MP43"  MS-MPEG-4 v3, compress and decompress (libavcodec)
//   "iv50"  Indeo Video 5: compresses with the encoder of indeo/ (no other
//           free one exists), writing "IV50" into biCompression as Indeo
//           files carry it; decompresses with libavcodec
// RVF_VFW_DRIVERS (comma-separated FourCCs, empty for none) narrows the list,
// as the drivers list of a Windows system configuration does.
//
// Pictures cross as DIBs described by a BITMAPINFOHEADER: bottom-up for a
// positive biHeight (top-down for a negative one, "YUY2" included), 16-bit
// BI_RGB (5-5-5), 24-bit BI_RGB or "YUY2", each row padded to 4 bytes. A
// picture format whose non-zero biSizeImage is smaller than its rows is
// refused (ICERR_BADFORMAT): the buffer behind it could not hold them.
//
// Compression settings of an open compressor:
//   quality      0..10000 with every ICCompress (ICQUALITY_DEFAULT: 7500),
//                mapped to the MPEG-4 quantiser q = round(2 * 15.5^(1 -
//                quality/10000)): 10000 -> 2 (finest), 7500 -> 4, 6750 -> 5,
//                5000 -> 8, 2500 -> 16, 0 -> 31; never coarser for a higher
//                quality. Indeo: the sample step 0.8 * 2q (q as above,
//                unrounded) picks the band quantiser of the nearest step,
//                0..23, and the rate-distortion weight of the encoder, so
//                that a quality codes about as faithfully as MS-MPEG-4 does.
//   key frames   a frame is a key frame when ICCOMPRESS_KEYFRAME asks for it,
//                when it is the first after ICM_COMPRESS_BEGIN, and when the
//                key-frame interval has passed since the last one. The
//                interval is set with ICM_COMPRESS_FRAMES_INFO (lKeyRate;
//                0 = only on request, which the encoder still caps at 600
//                frames) and stays set across ICM_COMPRESS_END/BEGIN.
//   state block  ICM_SETSTATE keeps a codec's private block verbatim (up to
//                ICSTATE_MAX bytes) and ICM_GETSTATE gives it back; it does
//                not change the encoding.
// ICCompress never writes more than the output capacity; a frame that would
// not fit is coded again as a key frame at the coarsest quantiser, and fails
// with ICERR_BADSIZE when even that does not fit (the next frame is then a
// key frame, so the stream stays decodable). Indeo codes the frame again as
// it was asked for (key or inter) at ever lower qualities down to 0; when
// none fits it fails with ICERR_BADSIZE and keeps its reference, so the next
// frame follows the last one delivered.
//
// Decompression flags: a frame without ICDECOMPRESS_NOTKEYFRAME is a key
// frame and starts the decoder afresh; an inter frame decoded with no
// reference picture since then fails with ICERR_ERROR and writes nothing.
// ICDECOMPRESS_HURRYUP decodes (the decoder state advances) but writes no
// picture. ICDECOMPRESS_NULLFRAME (or a zero biSizeImage) reads no data and
// writes the last decoded picture again, if there is one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

namespace vfw {

using win::BITMAPINFOHEADER;
using win::BOOL;
using win::DWORD;
using win::LONG;
using win::UINT;

using LRESULT = std::intptr_t;
using HIC = struct IcInstance*;

constexpr DWORD ICTYPE_VIDEO = win::MakeFourCC('v', 'i', 'd', 'c');

// ICOpen modes.
constexpr UINT ICMODE_COMPRESS = 1;
constexpr UINT ICMODE_DECOMPRESS = 2;
constexpr UINT ICMODE_QUERY = 4;
constexpr UINT ICMODE_FASTDECOMPRESS = 3;  // same as ICMODE_DECOMPRESS here
constexpr UINT ICMODE_FASTCOMPRESS = 5;    // same as ICMODE_COMPRESS here

// Results.
constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_INTERNAL = -4;
constexpr LRESULT ICERR_BADFLAGS = -5;
constexpr LRESULT ICERR_BADPARAM = -6;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;
constexpr LRESULT ICERR_ERROR = -100;

// Messages (ICSendMessage). Format messages take (input format, output format).
// COMPRESS_GET_FORMAT with a null output returns the size of the output
// format (40); with one it fills it (the handler FourCC, 24 bits, biSizeImage
// = the GET_SIZE bound). COMPRESS_QUERY and DECOMPRESS_QUERY accept a null
// output format. The begin messages need the instance opened for that
// direction; unknown messages give ICERR_UNSUPPORTED.
constexpr UINT ICM_USER = 0x4000;
constexpr UINT ICM_RESERVED = 0x5000;
constexpr UINT ICM_GETSTATE = ICM_RESERVED + 0;     // (buffer or 0, size): state size or bytes copied
constexpr UINT ICM_SETSTATE = ICM_RESERVED + 1;     // (state block, size): bytes taken
constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
constexpr UINT ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;  // (compressed, out or 0): 24-bit DIB
constexpr UINT ICM_DECOMPRESS_QUERY = ICM_USER + 11;
constexpr UINT ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
constexpr UINT ICM_DECOMPRESS_END = ICM_USER + 14;
constexpr UINT ICM_COMPRESS_FRAMES_INFO = ICM_USER + 70;  // (ICCOMPRESSFRAMES*, its size)

// Largest private state block ICM_SETSTATE keeps.
constexpr DWORD ICSTATE_MAX = 4096;

// ICCompress quality.
constexpr DWORD ICQUALITY_LOW = 0;
constexpr DWORD ICQUALITY_HIGH = 10000;
constexpr DWORD ICQUALITY_DEFAULT = 0xFFFFFFFF;  // the codec's own default, 7500

// ICCompress flags and output flags.
constexpr DWORD ICCOMPRESS_KEYFRAME = 0x00000001;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;

// ICDecompress flags.
constexpr DWORD ICDECOMPRESS_HURRYUP = 0x80000000;     // update state, produce no picture
constexpr DWORD ICDECOMPRESS_UPDATE = 0x40000000;
constexpr DWORD ICDECOMPRESS_PREROLL = 0x20000000;
constexpr DWORD ICDECOMPRESS_NULLFRAME = 0x10000000;   // no data: repeat the previous picture
constexpr DWORD ICDECOMPRESS_NOTKEYFRAME = 0x08000000;

// Sequence settings for ICM_COMPRESS_FRAMES_INFO. The drivers read lKeyRate
// (key-frame interval in frames, 0 = only on request) and lQuality (the
// default for ICCompress calls that pass ICQUALITY_DEFAULT).
struct ICCOMPRESSFRAMES {
  DWORD dwFlags;
  BITMAPINFOHEADER* lpbiOutput;
  std::intptr_t lOutput;
  BITMAPINFOHEADER* lpbiInput;
  std::intptr_t lInput;
  LONG lStartFrame;
  LONG lFrameCount;
  LONG lQuality;
  LONG lDataRate;
  LONG lKeyRate;
  DWORD dwRate;
  DWORD dwScale;
  DWORD dwOverheadPerFrame;
  DWORD dwReserved2;
};

// 568 bytes, as on Windows (wide strings are 16-bit).
struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  char16_t szName[16];
  char16_t szDescription[128];
  char16_t szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);

// Fills `info` for the installed codec of this type whose index is
// `fccHandler` (when below 256) or whose handler FourCC it is. FALSE when
// there is none.
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info);
// Opens a codec; null when none is installed for this type and handler, or
// it lacks the mode.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode);
// Bytes copied into `info` (at most cb), 0 on failure.
LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD cb);
// ICERR_OK, or ICERR_BADHANDLE for null.
LRESULT ICClose(HIC hic);
LRESULT ICSendMessage(HIC hic, UINT msg, std::uintptr_t dw1, std::uintptr_t dw2);

// Compresses one picture. The codec writes biSizeImage of `outFormat` (the
// compressed byte count) and AVIIF_KEYFRAME into *outFlags for a key frame.
// `quality` is 0..10000 or ICQUALITY_DEFAULT. Writes at most
// outFormat->biSizeImage bytes as it was on entry when that is non-zero, else
// at most the ICM_COMPRESS_GET_SIZE bound. Without ICM_COMPRESS_BEGIN the
// first call begins with these formats; formats other than the begun ones
// give ICERR_BADFORMAT. frameNumber, frameSize and the previous picture are
// not used (the encoder keeps its own reference).
DWORD ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* outFormat, void* outData,
                 BITMAPINFOHEADER* inFormat, void* inData, DWORD* ckid, DWORD* outFlags,
                 LONG frameNumber, DWORD frameSize, DWORD quality,
                 BITMAPINFOHEADER* prevFormat, void* prevData);

// Decompresses one frame of inFormat->biSizeImage bytes into a picture of
// outFormat (same width and line count). With ICDECOMPRESS_HURRYUP the
// decoder's state advances but nothing is written to outData. Without
// ICM_DECOMPRESS_BEGIN the first call begins with these formats. Corrupt data
// gives ICERR_ERROR (or a concealed picture); the picture is then untouched.
DWORD ICDecompress(HIC hic, DWORD flags, BITMAPINFOHEADER* inFormat, void* inData,
                   BITMAPINFOHEADER* outFormat, void* outData);

}  // namespace vfw
