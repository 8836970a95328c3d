/* The XviD 0.9 programming interface of the "XviD.dll" engine (libXviD.so):
 * three entry points, their operations, results, records and flag values.
 * Shared by the engine and the codec library's XviD family, which loads the
 * engine by name and resolves the entry points at run time.
 *
 * Every record is zero-filled by the caller before the fields it uses are set.
 *
 * Picture layout. A picture is `width` by `height` pixels with rows following
 * each other without padding (the decoder's `stride`, in pixels, may make
 * them longer). RGB pictures are bottom-up, as a Windows DIB is: the first
 * row in memory is the bottom line of the picture. YUV pictures are top-down.
 * XVID_CSP_VFLIP or-ed into a colour space turns either the other way.
 * Planar pictures hold the full-size luma plane followed by the two chroma
 * planes of half width and half height (rounded up): V then U for YV12,
 * U then V for I420.
 */
#ifndef XVID09_H
#define XVID09_H

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version reported by xvid_init in XVID_INIT_PARAM.api_version. */
#define XVID_API_VERSION 0x00020001

/* Results of every entry point. */
#define XVID_ERR_FAIL (-1)  /* general failure: bad argument, no instance, engine failure */
#define XVID_ERR_OK 0
#define XVID_ERR_MEMORY 1   /* out of memory */
#define XVID_ERR_FORMAT 2   /* unsupported picture size or colour space, or a stream of another size */

/* xvid_init operations. */
#define XVID_INIT_INIT 0

/* xvid_encore operations. */
#define XVID_ENC_ENCODE 0
#define XVID_ENC_CREATE 1
#define XVID_ENC_DESTROY 2

/* xvid_decore operations. */
#define XVID_DEC_DECODE 0
#define XVID_DEC_CREATE 1
#define XVID_DEC_DESTROY 2

/* Colour spaces of the uncompressed side. */
#define XVID_CSP_RGB24 0     /* B, G, R bytes; bottom-up */
#define XVID_CSP_YV12 1      /* planar Y, V, U 4:2:0 */
#define XVID_CSP_YUY2 2      /* packed Y0 U Y1 V 4:2:2 */
#define XVID_CSP_UYVY 3      /* packed U Y0 V Y1 4:2:2 */
#define XVID_CSP_I420 4      /* planar Y, U, V 4:2:0 */
#define XVID_CSP_RGB555 10   /* 16-bit words x RRRRR GGGGG BBBBB; bottom-up */
#define XVID_CSP_RGB565 11   /* 16-bit words RRRRR GGGGGG BBBBB; bottom-up */
#define XVID_CSP_RGB32 1000  /* B, G, R, A bytes; bottom-up */
#define XVID_CSP_YVYU 1002   /* packed Y0 V Y1 U 4:2:2 */
#define XVID_CSP_VFLIP 0x80000000u /* or-ed in: the picture is stored the other way up */

/* General flags (XVID_ENC_FRAME.general). */
#define XVID_H263QUANT 0x00000010     /* H.263 quantisation (the default) */
#define XVID_MPEGQUANT 0x00000020     /* MPEG quantisation matrices */
#define XVID_HALFPEL 0x00000040       /* half-pixel motion vectors */
#define XVID_LUMIMASKING 0x00000100   /* adaptive quantisation by luminance */
#define XVID_INTERLACING 0x00000400   /* interlaced coding */
#define XVID_TOPFIELDFIRST 0x00000800 /* with XVID_INTERLACING: top field first */
#define XVID_ALTERNATESCAN 0x00001000 /* with XVID_INTERLACING: alternate vertical scan */
#define XVID_INTER4V 0x00008000       /* four motion vectors per macroblock */
#define XVID_GREYSCALE 0x01000000     /* code luma only */

/* Motion estimation flags (XVID_ENC_FRAME.motion). */
#define PMV_ADVANCEDDIAMOND8 0x00004000
#define PMV_ADVANCEDDIAMOND16 0x00008000
#define PMV_HALFPELDIAMOND16 0x00010000
#define PMV_HALFPELREFINE16 0x00020000
#define PMV_EXTSEARCH16 0x00040000
#define PMV_EARLYSTOP16 0x00080000
#define PMV_QUICKSTOP16 0x00100000
#define PMV_UNRESTRICTED16 0x00200000
#define PMV_OVERLAPPING16 0x00400000
#define PMV_USESQUARES16 0x00800000
#define PMV_HALFPELDIAMOND8 0x01000000
#define PMV_HALFPELREFINE8 0x02000000
#define PMV_EXTSEARCH8 0x04000000
#define PMV_EARLYSTOP8 0x08000000
#define PMV_QUICKSTOP8 0x10000000
#define PMV_UNRESTRICTED8 0x20000000
#define PMV_OVERLAPPING8 0x40000000
#define PMV_USESQUARES8 0x80000000u

/* xvid_init(0, XVID_INIT_INIT, &param, 0). */
typedef struct {
  int cpu_flags;   /* in: 0 detects the processor's features */
  int api_version; /* out: XVID_API_VERSION */
  int core_build;  /* out: version of the codec core, 0x00MMmmpp */
} XVID_INIT_PARAM;

/* xvid_encore(0, XVID_ENC_CREATE, &param, 0). */
typedef struct {
  int width;                    /* picture size, 1..8191 each */
  int height;
  int fincr;                    /* frame duration fincr / fbase seconds */
  int fbase;
  int rc_bitrate;               /* bits per second; 0: no rate control, frames give `quant` */
  int rc_reaction_delay_factor;
  int rc_averaging_period;
  int rc_buffer;
  int max_quantizer;            /* 1..31 */
  int min_quantizer;            /* 1..31 */
  int max_key_interval;         /* frames between forced key frames; 0: engine default */
  void* handle;                 /* out: the encoder instance */
} XVID_ENC_PARAM;

/* xvid_encore(instance, XVID_ENC_ENCODE, &frame, 0). */
typedef struct {
  int general;        /* XVID_ general flags */
  int motion;         /* PMV_ motion flags */
  void* bitstream;    /* out: the compressed frame */
  int length;         /* in: capacity of `bitstream` in bytes, negative when unknown;
                         out: bytes written */
  void* image;        /* the picture */
  int colorspace;     /* XVID_CSP_ code, optionally with XVID_CSP_VFLIP */
  int quant;          /* 1..31 fixes the quantiser; 0 lets rate control choose */
  int intra;          /* in: 1 key frame, 0 predicted frame, -1 engine decides;
                         out: 1 when a key frame was written, else 0 */
} XVID_ENC_FRAME;

/* xvid_decore(0, XVID_DEC_CREATE, &param, 0). */
typedef struct {
  int width;    /* picture size the stream must have, 1..8191 each */
  int height;
  void* handle; /* out: the decoder instance */
} XVID_DEC_PARAM;

/* xvid_decore(instance, XVID_DEC_DECODE, &frame, 0). */
typedef struct {
  int general;     /* no flags defined; 0 */
  void* bitstream; /* the compressed frame */
  int length;      /* in: bytes in `bitstream`; out: bytes used */
  void* image;     /* out: the picture */
  int stride;      /* pixels from one row to the next, at least the width; 0: the width */
  int colorspace;  /* XVID_CSP_ code, optionally with XVID_CSP_VFLIP */
} XVID_DEC_FRAME;

/* The entry points, as resolved by name: "xvid_init", "xvid_encore",
 * "xvid_decore". Arguments: instance (0 for init and create), operation,
 * record, second record (always 0). */
typedef int (*XVID_INIT_FN)(void* instance, int operation, void* param1, void* param2);
typedef int (*XVID_ENCORE_FN)(void* instance, int operation, void* param1, void* param2);
typedef int (*XVID_DECORE_FN)(void* instance, int operation, void* param1, void* param2);

#ifdef __cplusplus
}
#endif

#endif /* XVID09_H */
