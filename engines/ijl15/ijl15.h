/* ijl15: the JPEG engine that KvxCodec loads by name ("ijl15.dll" ->
 * libijl15.so). It keeps the calling interface of the Intel JPEG Library 1.5
 * that KvxCodec's JPEG family was written against, and does the work with
 * libjpeg-turbo.
 *
 * A caller zero-fills a JPEG_CORE_PROPERTIES record, calls ijlInit on it,
 * describes the picture (DIB...) and the stream (JPG...) in it, and calls
 * ijlRead or ijlWrite once per picture. The engine keeps no state between
 * calls and allocates nothing that outlives a call, so a record may be copied
 * byte for byte and the copy used and dropped without ijlFree.
 *
 * Picture layouts (DIBColor, DIBChannels, DIBSubsampling):
 *   IJL_COLOR_BGR, 3, IJL_SUB_NONE   24-bit B G R
 *   IJL_COLOR_RGB, 3, IJL_SUB_NONE   24-bit R G B
 *   IJL_COLOR_GREY, 1, IJL_SUB_NONE  8-bit luma
 *   IJL_COLOR_YCBCR, 2, IJL_SUB_422  packed YUY2 (Y0 Cb Y1 Cr per pixel pair), the
 *                                    stream's own YCbCr (full range, as JPEG stores it);
 *                                    ijlWrite also accepts DIBChannels 3 here
 * A row holds DIBWidth pixels followed by DIBPadBytes unused bytes; that
 * line pitch is reported in jprops.DIBLineBytes. A negative DIBHeight means
 * the first row in memory is the top of the picture, a positive one that it
 * is the bottom (a Windows DIB).
 */
#ifndef IJL15_H
#define IJL15_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results: 0 on success, negative on failure. */
typedef enum IJLERR {
  IJL_OK = 0,
  IJL_INVALID_ARGUMENT = -1,    /* null record or buffer, or a size out of range */
  IJL_NOT_INITIALISED = -2,     /* the record was not set up by ijlInit */
  IJL_UNSUPPORTED_IOTYPE = -3,  /* an I/O type other than the two below */
  IJL_UNSUPPORTED_LAYOUT = -4,  /* a picture or stream layout the engine cannot produce */
  IJL_BAD_STREAM = -5,          /* not JPEG data, or corrupt or truncated */
  IJL_PICTURE_TOO_LARGE = -6,   /* the stream's picture is larger than the DIB */
  IJL_BUFFER_TOO_SMALL = -7,    /* the compressed picture does not fit into JPGSizeBytes */
  IJL_NO_MEMORY = -8,
  IJL_INTERNAL = -9
} IJLERR;

/* I/O types: whole pictures to and from memory buffers. */
typedef enum IJLIOTYPE {
  IJL_JBUFF_READWHOLEIMAGE = 3,  /* ijlRead: JPGBytes/JPGSizeBytes -> DIBBytes */
  IJL_JBUFF_WRITEWHOLEIMAGE = 9  /* ijlWrite: DIBBytes -> JPGBytes (capacity JPGSizeBytes) */
} IJLIOTYPE;

/* Colour codes (DIBColor, JPGColor). */
typedef enum IJL_COLOR {
  IJL_COLOR_RGB = 1,
  IJL_COLOR_BGR = 2,
  IJL_COLOR_YCBCR = 3,
  IJL_COLOR_GREY = 4,
  IJL_COLOR_RGBA = 5,
  IJL_COLOR_YCBCRA = 6
} IJL_COLOR;

/* Chroma subsampling codes (DIBSubsampling, JPGSubsampling). */
typedef enum IJL_SUBSAMPLING {
  IJL_SUB_NONE = 0, /* 4:4:4 */
  IJL_SUB_411 = 1,
  IJL_SUB_422 = 2   /* chroma at half width, full height */
} IJL_SUBSAMPLING;

/* Working values of the engine inside the record. */
typedef struct JPEG_PROPERTIES {
  uint32_t initMark;     /* IJL_INIT_MARK after ijlInit, 0 after ijlFree */
  uint32_t DIBLineBytes; /* out: bytes per picture row of the last ijlRead/ijlWrite */
  int32_t scanCount;     /* out: scans in the last stream read */
  int32_t reserved;
} JPEG_PROPERTIES;

#define IJL_INIT_MARK 0x494A4C31u /* "1LJI" */

typedef struct JPEG_CORE_PROPERTIES {
  /* The uncompressed picture. */
  uint8_t* DIBBytes;
  int32_t DIBWidth;       /* pixels */
  int32_t DIBHeight;      /* lines; negative: top row first in memory */
  int32_t DIBPadBytes;    /* bytes after each row's pixels */
  int32_t DIBChannels;    /* bytes per pixel (2 for packed YUY2) */
  int32_t DIBColor;       /* IJL_COLOR */
  int32_t DIBSubsampling; /* IJL_SUBSAMPLING */

  /* The JPEG stream. */
  uint8_t* JPGBytes;
  uint32_t JPGSizeBytes;  /* read: stream length; write: in, capacity; out, bytes written */
  int32_t JPGWidth;       /* read: out; write: in (0: DIBWidth) */
  int32_t JPGHeight;      /* read: out; write: in (0: |DIBHeight|) */
  int32_t JPGChannels;    /* read: out; write: in (3 colour, 1 grey) */
  int32_t JPGColor;       /* read: out; write: in (IJL_COLOR_YCBCR or IJL_COLOR_GREY) */
  int32_t JPGSubsampling; /* read: out; write: in (IJL_SUB_NONE or IJL_SUB_422) */

  uint32_t jquality;      /* write: 1..100; values outside are clamped */

  JPEG_PROPERTIES jprops;
} JPEG_CORE_PROPERTIES;

typedef struct IJLibVersion {
  int32_t major;
  int32_t minor;
  int32_t build;
  const char* Name;      /* "ijl15" */
  const char* Version;   /* e.g. "1.5.0 (libjpeg-turbo 2.1.5)" */
  const char* BuildDate;
} IJLibVersion;

/* Sets the record's defaults (BGR picture, YCbCr 4:2:2 stream, quality 75). */
int ijlInit(JPEG_CORE_PROPERTIES* props);
/* Marks the record as no longer initialised. */
int ijlFree(JPEG_CORE_PROPERTIES* props);
/* Decodes a whole picture (iotype IJL_JBUFF_READWHOLEIMAGE). */
int ijlRead(JPEG_CORE_PROPERTIES* props, int iotype);
/* Encodes a whole picture (iotype IJL_JBUFF_WRITEWHOLEIMAGE). */
int ijlWrite(JPEG_CORE_PROPERTIES* props, int iotype);
const IJLibVersion* ijlGetLibVersion(void);
/* A short English text for a result code. */
const char* ijlErrorStr(int code);

/* Entry point types, for callers that resolve them by name. */
typedef int (*IJL_INIT_FN)(JPEG_CORE_PROPERTIES*);
typedef int (*IJL_FREE_FN)(JPEG_CORE_PROPERTIES*);
typedef int (*IJL_READ_FN)(JPEG_CORE_PROPERTIES*, int);
typedef int (*IJL_WRITE_FN)(JPEG_CORE_PROPERTIES*, int);
typedef const IJLibVersion* (*IJL_VERSION_FN)(void);
typedef const char* (*IJL_ERRORSTR_FN)(int);

#ifdef __cplusplus
}
#endif

#endif /* IJL15_H */
