/* MoWave: a still-picture wavelet codec behind the MotionWavelets call
 * interface. Every frame is coded on its own (reversible 5/3 wavelet, per
 * subband quantisation, adaptive Rice coding), so every frame is a key frame.
 *
 * Colour codes: 2 = 24-bit RGB (B, G, R bytes, rows padded to 4 bytes),
 * 3 = 16-bit RGB 5-5-5 (little-endian words, rows padded to 4 bytes),
 * 5 = packed YUV 4:2:2 "YUY2" (Y0 U Y1 V), 6 = planar YVU 4:1:0 "YVU9"
 * (Y plane, then V and U planes of ceil(width/4) x ceil(height/4)).
 * Rows are coded in memory order; orientation is the caller's business.
 *
 * Every function returns MW_OK (0) on success or one of the MW_E_ codes.
 */
#ifndef MOWAVE_H
#define MOWAVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MOWAVE_BUILDING)
#define MW_API __attribute__((visibility("default")))
#else
#define MW_API
#endif

#define MW_OK 0
#define MW_E_ARGUMENT 1    /* null handle or pointer, a reserved argument not 0, a bad target */
#define MW_E_NOMEMORY 2    /* an instance or its buffers could not be allocated */
#define MW_E_BUFFER 3      /* the output buffer cannot hold even the smallest frame */
#define MW_E_CORRUPT 4     /* a frame that is truncated, damaged or not of this stream */
#define MW_E_UNSUPPORTED 5 /* colour code or picture size not supported */

#define MW_COLOUR_RGB24 2
#define MW_COLOUR_RGB555 3
#define MW_COLOUR_YUY2 5
#define MW_COLOUR_YVU9 6

/* Largest width and height. */
#define MW_MAX_DIMENSION 16383

typedef struct MW_Compressor* MW_COMPRESSOR;
typedef struct MW_Decompressor* MW_DECOMPRESSOR;

/* Creates a compressor for pictures of width x height in the colour code,
 * aiming at targetBitsPerPixel (compressed bits per picture pixel, >= 0; at or
 * above the picture's own bit depth every frame is lossless). `flags` is
 * reserved (0). Stores the compressor, the stream information that
 * MW_Initialize_Decompressor accepts, and the frame size in bytes the target
 * gives (compressorInfo). */
MW_API int MW_Initialize_Compressor(int height, int width, int flags, int colourCode,
                                    float targetBitsPerPixel, MW_COMPRESSOR* compressor,
                                    uint32_t* streamInfo, uint32_t* compressorInfo);

/* Compresses one picture into `data`, never writing past `capacity` bytes;
 * stores the frame's byte count through `compressedBytes`. The frame is as
 * large as the target allows and no larger than `capacity`; a capacity of
 * MW_Compress_Get_Min_Buffer_Size always suffices. `reserved1` and `reserved2`
 * must be 0. */
MW_API int MW_Compress_Frame(MW_COMPRESSOR compressor, const void* picture, int reserved1,
                             int reserved2, void* data, uint32_t capacity,
                             uint32_t* compressedBytes);

/* A frame buffer size that holds any frame of this compressor. */
MW_API int MW_Compress_Get_Min_Buffer_Size(MW_COMPRESSOR compressor, uint32_t* size);

/* Changes the target of the following frames. */
MW_API int MW_Compress_Update_TargetBitsPerPixel(MW_COMPRESSOR compressor,
                                                 float targetBitsPerPixel);

/* MW_OK when pictures of this size and colour code can be compressed,
 * MW_E_UNSUPPORTED otherwise. */
MW_API int MW_Compress_Support(int height, int width, int colourCode);

/* Releases a compressor; null is accepted. */
MW_API int MW_Release_Compressor(MW_COMPRESSOR compressor);

/* Creates a decompressor for the stream a compressor described in
 * `streamInfo`, writing pictures in the colour code. `flags` is reserved (0). */
MW_API int MW_Initialize_Decompressor(int flags, int colourCode, MW_DECOMPRESSOR* decompressor,
                                      uint32_t streamInfo);

/* Decompresses one frame into `picture` (MW_Decompress_Get_Output_Buffer_Size
 * bytes). `dataBytes` carries in the number of bytes readable at `data` and
 * out the number the frame used; nothing past them is read. A frame that is
 * truncated, damaged or of another stream gives MW_E_CORRUPT and leaves the
 * picture untouched. `reserved1` and `reserved2` must be 0. */
MW_API int MW_Decompress_Frame(MW_DECOMPRESSOR decompressor, const void* data,
                               uint32_t* dataBytes, void* picture, int reserved1, int reserved2);

/* The size of the header that starts every frame of this stream. */
MW_API int MW_Decompress_Get_Frame_Header_Size(MW_DECOMPRESSOR decompressor, uint32_t* size);

/* The byte count of one decompressed picture. */
MW_API int MW_Decompress_Get_Output_Buffer_Size(MW_DECOMPRESSOR decompressor, uint32_t* size);

/* Replaces the decompressor's flags. No flag is defined yet: only 0 is
 * accepted. */
MW_API int MW_Decompress_Update_Flags(MW_DECOMPRESSOR decompressor, int flags);

/* Releases a decompressor; null is accepted. */
MW_API int MW_Release_Decompressor(MW_DECOMPRESSOR decompressor);

#ifdef __cplusplus
}
#endif

#endif /* MOWAVE_H */
