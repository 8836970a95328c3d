// The codec core under the engine: xvidcore 1.3. Its header and the 0.9
// interface we publish use many of the same macro names with other values
// (XVID_ENC_CREATE is 0 there and 1 here, XVID_CSP_I420 is 2 there and 4
// here). This header takes the 1.3 values that collide into namespace x13 and
// then drops those macros, so that xvid09.h can be included after it and each
// name means one thing in the engine.
#pragma once

#include <xvid.h>

namespace x13 {

inline constexpr int kErrFail = XVID_ERR_FAIL;
inline constexpr int kErrMemory = XVID_ERR_MEMORY;
inline constexpr int kErrFormat = XVID_ERR_FORMAT;

inline constexpr int kEncCreate = XVID_ENC_CREATE;
inline constexpr int kEncDestroy = XVID_ENC_DESTROY;
inline constexpr int kEncEncode = XVID_ENC_ENCODE;
inline constexpr int kDecCreate = XVID_DEC_CREATE;
inline constexpr int kDecDestroy = XVID_DEC_DESTROY;
inline constexpr int kDecDecode = XVID_DEC_DECODE;

inline constexpr int kCspYuy2 = XVID_CSP_YUY2;
inline constexpr int kCspUyvy = XVID_CSP_UYVY;
inline constexpr int kCspYvyu = XVID_CSP_YVYU;
inline constexpr int kCspRgb555 = XVID_CSP_RGB555;
inline constexpr int kCspRgb565 = XVID_CSP_RGB565;
inline constexpr unsigned kCspVflip = static_cast<unsigned>(XVID_CSP_VFLIP);

}  // namespace x13

#undef XVID_ERR_FAIL
#undef XVID_ERR_MEMORY
#undef XVID_ERR_FORMAT
#undef XVID_ENC_CREATE
#undef XVID_ENC_DESTROY
#undef XVID_ENC_ENCODE
#undef XVID_DEC_CREATE
#undef XVID_DEC_DESTROY
#undef XVID_DEC_DECODE
#undef XVID_CSP_YV12
#undef XVID_CSP_I420
#undef XVID_CSP_YUY2
#undef XVID_CSP_UYVY
#undef XVID_CSP_YVYU
#undef XVID_CSP_RGB555
#undef XVID_CSP_RGB565
#undef XVID_CSP_VFLIP
