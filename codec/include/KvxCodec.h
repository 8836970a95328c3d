/* KvxCodec: one small function interface over several video codec families
 * (the installed Video for Windows codecs, the Intel JPEG engine, the
 * MotionWavelets engine and the XviD engine).
 *
 * Calling order: KVX_CodecInit once; then acquire / KVX_GetParam /
 * KVX_SetParam / start / frames / end / KVX_ReleaseCodec cycles;
 * KVX_CodecClose once at the end. The library takes no locks: all calls must
 * come from one thread at a time.
 *
 * Results are the CODEC_ status codes below, 0 meaning success, except where
 * a function says otherwise.
 */
#ifndef KVX_CODEC_H
#define KVX_CODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KVX_BUILDING_LIBRARY)
#define KVX_API __attribute__((visibility("default")))
#else
#define KVX_API
#endif

/* Status codes. */
#define CODEC_OK 0          /* success */
#define CODEC_E_FAIL 1      /* an engine call failed */
#define CODEC_E_NOMEMORY 2  /* a context could not be allocated, or an engine ran out of memory */
#define CODEC_E_HANDLE 6    /* a handle the library does not hold (null, released, or from
                               before KVX_CodecClose); a context without engine instance, or
                               used in the wrong direction */
#define CODEC_E_PARAM 7     /* null parameter record, or its size is not sizeof(CodecParams) */
#define CODEC_E_NOCODEC 21  /* KVX_CodecInit registered no codec at all */
#define CODEC_E_FORMAT 22   /* the codec rejected the format */

/* Acquire modes. */
#define CODEC_MODE_ENCODE 1
#define CODEC_MODE_DECODE 2

/* FourCCs: four ASCII characters in memory order ("YUY2" is 0x32595559). */
#define KVX_FOURCC(a, b, c, d)                                                    \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))

/* The uncompressed pixel formats and their bits per pixel. */
#define KVX_FMT_RGB2 KVX_FOURCC('R', 'G', 'B', '2') /* 16-bit RGB, 5 bits per component: 16 */
#define KVX_FMT_RGB3 KVX_FOURCC('R', 'G', 'B', '3') /* 24-bit RGB, B G R byte order: 24 */
#define KVX_FMT_YVU9 KVX_FOURCC('Y', 'V', 'U', '9') /* planar YVU 4:1:0: 9 */
#define KVX_FMT_I420 KVX_FOURCC('I', '4', '2', '0') /* planar YUV 4:2:0: 12 */
#define KVX_FMT_YUY2 KVX_FOURCC('Y', 'U', 'Y', '2') /* packed YUV 4:2:2: 16 */
#define KVX_FMT_YV12 KVX_FOURCC('Y', 'V', '1', '2') /* planar YVU 4:2:0: 12 */

/* The parameter record exchanged by KVX_GetParam and KVX_SetParam.
 *
 * On a 32-bit build this record is 48 bytes with `name` at offset 4. This is a
 * 64-bit build: the field order is kept with natural alignment, so `name` sits
 * at offset 8 and the record is sizeof(CodecParams) == 56 bytes. `size` must
 * equal sizeof(CodecParams) on every call. */
typedef struct CodecParams {
  uint32_t size;           /* sizeof(CodecParams) */
  const char* name;        /* the codec's name; filled by the library, points into library memory */
  uint32_t pixelFormat;    /* the uncompressed format, one of KVX_FMT_ */
  int32_t width;           /* picture width in pixels */
  int32_t height;          /* picture height in lines */
  uint16_t bitsPerPixel;   /* bits per pixel of pixelFormat (filled by the library) */
  uint16_t reserved0;
  uint32_t compressedSize; /* bytes to provide for one compressed frame (filled by the library) */
  uint32_t imageSize;      /* bytes of one uncompressed picture (filled by the library) */
  uint32_t flags;          /* bit 0: quality is given and SetParam applies it; bits 1-4 reported */
  uint32_t quality;        /* quality or rate setting; each family maps it its own way */
  uint32_t reserved1;
  uint32_t reserved2;
} CodecParams;

/* An acquired codec; opaque to callers. */
typedef struct KvxCodecHandle* KVX_HANDLE;

/* Called per codec by KVX_EnumCodec; return 0 to stop the walk. */
typedef int (*KVX_ENUM_CALLBACK)(const char* name, void* user);

/* Registers the codec families present. 0, or CODEC_E_NOCODEC (21) when no
 * codec at all could be registered (KVX_CodecClose must still be called). */
KVX_API int32_t KVX_CodecInit(void);
/* Releases every live handle and every codec family. Returns 0. */
KVX_API int32_t KVX_CodecClose(void);
/* Calls `callback` (when given) with each codec name in table order until it
 * returns 0. Returns the number of codecs in the table. */
KVX_API int32_t KVX_EnumCodec(KVX_ENUM_CALLBACK callback, void* user);
/* Acquires the first codec with this FourCC (or name), in mode 1 (encode) or
 * 2 (decode). Null for a bad mode, an unknown codec or no memory. */
KVX_API KVX_HANDLE KVX_AcquireCodec4CC(uint32_t fourcc, uint32_t mode);
KVX_API KVX_HANDLE KVX_AcquireCodec(const char* name, uint32_t mode);
/* 0, or CODEC_E_HANDLE for a handle the library does not hold: releasing a
 * handle twice is refused, and nothing is read through a released handle. */
KVX_API int32_t KVX_ReleaseCodec(KVX_HANDLE handle);
/* 0, CODEC_E_HANDLE, CODEC_E_PARAM, or the family's status. */
KVX_API int32_t KVX_GetParam(KVX_HANDLE handle, CodecParams* params);
KVX_API int32_t KVX_SetParam(KVX_HANDLE handle, CodecParams* params);
/* CODEC_E_HANDLE, or the family's status. Size word: in, the output capacity
 * (where the family uses it); out, the compressed byte count. Flags bit 0:
 * key frame. */
KVX_API int32_t KVX_EncodeStart(KVX_HANDLE handle);
KVX_API int32_t KVX_EncodeFrame(KVX_HANDLE handle, const void* picture, void* data,
                                uint32_t* size, uint32_t* flags);
KVX_API int32_t KVX_EncodeEnd(KVX_HANDLE handle);
/* CODEC_E_HANDLE, or the family's status. Size word: in, the compressed byte
 * count; out, the decoded picture's byte count (0 after a failure). */
KVX_API int32_t KVX_DecodeStart(KVX_HANDLE handle);
KVX_API int32_t KVX_DecodeFrame(KVX_HANDLE handle, void* picture, const void* data,
                                uint32_t* size, uint32_t* flags);
KVX_API int32_t KVX_DecodeEnd(KVX_HANDLE handle);
/* Number of FourCCs written, or 6 for an invalid handle. */
KVX_API uint16_t KVX_GetPixelFormats(KVX_HANDLE handle, uint32_t* formats, uint16_t capacity);
/* The codec's FourCC, or 6 for an invalid handle. */
KVX_API uint32_t KVX_GetFourCC(KVX_HANDLE handle);

/* Bits per pixel of a pixel format FourCC; 0 for any other value. */
static inline uint16_t KVX_BitsPerPixel(uint32_t fourcc) {
  switch (fourcc) {
    case KVX_FMT_RGB2: return 16;
    case KVX_FMT_RGB3: return 24;
    case KVX_FMT_YVU9: return 9;
    case KVX_FMT_I420: return 12;
    case KVX_FMT_YUY2: return 16;
    case KVX_FMT_YV12: return 12;
    default: return 0;
  }
}

#ifdef __cplusplus
}
#endif

#endif /* KVX_CODEC_H */
