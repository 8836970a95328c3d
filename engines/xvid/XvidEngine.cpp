// libXviD.so ("XviD.dll"): the XviD 0.9 programming interface of xvid09.h,
// built on xvidcore 1.3. The three exports take 0.9 records, translate them
// to 1.3's and call the core.
//
// Beyond a plain translation the engine keeps the caller's memory safe:
// - an encoded frame is written to the caller's buffer only when it fits the
//   capacity given in `length` (a frame that does not fit is reported as a
//   failure, and the next frame is made a key frame so the stream stays
//   decodable);
// - compressed data is decoded from a copy followed by zero bytes, since the
//   core's bit reader runs ahead of the data and a damaged frame can make it
//   read far past the end;
// - a stream whose picture size differs from the decoder's is refused with
//   XVID_ERR_FORMAT instead of being decoded against the wrong header.
#include "Xvid13.h"  // first: it drops the 1.3 macros that xvid09.h redefines
#include "xvid09.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#define XVID_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// --- Flag translation, 0.9 -> 1.3 ------------------------------------------
//
// General flags (XVID_ENC_FRAME.general):
//   XVID_H263QUANT      -> (no flag: H.263 quantisation is 1.3's default)
//   XVID_MPEGQUANT      -> vol_flags XVID_VOL_MPEGQUANT (wins over H263QUANT)
//   XVID_HALFPEL        -> vop_flags XVID_VOP_HALFPEL
//   XVID_INTER4V        -> vop_flags XVID_VOP_INTER4V
//   XVID_INTERLACING    -> vol_flags XVID_VOL_INTERLACING
//   XVID_TOPFIELDFIRST  -> vop_flags XVID_VOP_TOPFIELDFIRST
//   XVID_ALTERNATESCAN  -> vop_flags XVID_VOP_ALTERNATESCAN
//   XVID_GREYSCALE      -> vop_flags XVID_VOP_GREYSCALE
//   XVID_LUMIMASKING    -> none (1.3 masks through a plugin fixed at creation)
// Motion flags (XVID_ENC_FRAME.motion):
//   PMV_ADVANCEDDIAMOND16                   -> XVID_ME_ADVANCEDDIAMOND16
//   PMV_ADVANCEDDIAMOND8                    -> XVID_ME_ADVANCEDDIAMOND8
//   PMV_HALFPELREFINE16, PMV_HALFPELDIAMOND16 -> XVID_ME_HALFPELREFINE16
//   PMV_HALFPELREFINE8,  PMV_HALFPELDIAMOND8  -> XVID_ME_HALFPELREFINE8
//   PMV_EXTSEARCH16                         -> XVID_ME_EXTSEARCH16
//   PMV_EXTSEARCH8                          -> XVID_ME_EXTSEARCH8
//   PMV_USESQUARES16                        -> XVID_ME_USESQUARES16
//   PMV_USESQUARES8                         -> XVID_ME_USESQUARES8
//   PMV_EARLYSTOP16/8, PMV_QUICKSTOP16/8    -> none (1.3 always ends its
//                                              searches early by thresholds)
//   PMV_UNRESTRICTED16/8, PMV_OVERLAPPING16/8 -> none (implemented in neither)
// 1.3 refines to half pixels only with XVID_VOP_HALFPEL, and searches 8x8
// blocks only with XVID_VOP_INTER4V, as 0.9 did with HALFPEL and INTER4V.

struct FlagMap {
  std::uint32_t from;
  int to;
};

constexpr FlagMap kVolFlags[] = {
    {XVID_MPEGQUANT, XVID_VOL_MPEGQUANT},
    {XVID_INTERLACING, XVID_VOL_INTERLACING},
};

constexpr FlagMap kVopFlags[] = {
    {XVID_HALFPEL, XVID_VOP_HALFPEL},
    {XVID_INTER4V, XVID_VOP_INTER4V},
    {XVID_TOPFIELDFIRST, XVID_VOP_TOPFIELDFIRST},
    {XVID_ALTERNATESCAN, XVID_VOP_ALTERNATESCAN},
    {XVID_GREYSCALE, XVID_VOP_GREYSCALE},
};

constexpr FlagMap kMotionFlags[] = {
    {PMV_ADVANCEDDIAMOND16, XVID_ME_ADVANCEDDIAMOND16},
    {PMV_ADVANCEDDIAMOND8, XVID_ME_ADVANCEDDIAMOND8},
    {PMV_HALFPELREFINE16, XVID_ME_HALFPELREFINE16},
    {PMV_HALFPELDIAMOND16, XVID_ME_HALFPELREFINE16},
    {PMV_HALFPELREFINE8, XVID_ME_HALFPELREFINE8},
    {PMV_HALFPELDIAMOND8, XVID_ME_HALFPELREFINE8},
    {PMV_EXTSEARCH16, XVID_ME_EXTSEARCH16},
    {PMV_EXTSEARCH8, XVID_ME_EXTSEARCH8},
    {PMV_USESQUARES16, XVID_ME_USESQUARES16},
    {PMV_USESQUARES8, XVID_ME_USESQUARES8},
};

template <std::size_t N>
int Translate(int flags, const FlagMap (&map)[N]) {
  const auto bits = static_cast<std::uint32_t>(flags);
  int out = 0;
  for (const FlagMap& m : map) {
    if (bits & m.from) out |= m.to;
  }
  return out;
}

// --- The core ----------------------------------------------------------------

using CoreFn = int (*)(void*, int, void*, void*);

struct Core {
  CoreFn encore = nullptr;
  CoreFn decore = nullptr;
};

// Our exports carry the core's own names, so a plain call to xvid_encore
// would land here again: the core's entry points are looked up in the core
// library itself, found through xvid_global, a name only the core has.
const Core& TheCore() {
  static const Core core = [] {
    Core c;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&xvid_global), &info) != 0 && info.dli_fname != nullptr) {
      if (void* lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD)) {
        c.encore = reinterpret_cast<CoreFn>(dlsym(lib, "xvid_encore"));
        c.decore = reinterpret_cast<CoreFn>(dlsym(lib, "xvid_decore"));
        dlclose(lib);  // stays loaded: this library links it
      }
    }
    return c;
  }();
  return core;
}

bool g_coreReady = false;

int InitCore(unsigned cpuFlags) {
  xvid_gbl_init_t init{};
  init.version = XVID_VERSION;
  init.cpu_flags = cpuFlags;
  // The core has no message callback: a build with its debug output would
  // print traces for the levels set here straight to stdout. None are set,
  // and the plugins that print (two-pass, PSNR, SSIM) are never loaded, so
  // the core writes nothing to the terminal.
  init.debug = 0;
  const int r = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
  if (r >= 0) g_coreReady = true;
  return r;
}

// The core must be set up before its first instance; a caller that skipped
// xvid_init gets the detected processor features.
bool CoreReady() {
  if (!g_coreReady) InitCore(0);
  return g_coreReady;
}

int FromCore(int r) {
  if (r >= 0) return XVID_ERR_OK;
  if (r == x13::kErrMemory) return XVID_ERR_MEMORY;
  if (r == x13::kErrFormat) return XVID_ERR_FORMAT;
  return XVID_ERR_FAIL;
}

// --- Pictures ----------------------------------------------------------------

// The VOL header stores width and height in 13 bits.
constexpr int kMaxDimension = 8191;

bool ValidSize(int width, int height) {
  return width >= 1 && width <= kMaxDimension && height >= 1 && height <= kMaxDimension;
}

// The most bytes one frame can take: an intra macroblock at quantiser 1
// codes at most 6 x 64 coefficients of 30 bits (1,440 bytes) plus its header
// and vectors; 4,096 bytes leave room for the sequence headers.
std::size_t FrameBound(int width, int height) {
  const std::size_t mbs = std::size_t((width + 15) / 16) * std::size_t((height + 15) / 16);
  return mbs * 2048 + 4096;
}

struct Csp {
  int core;           // 1.3 colour space
  int bytesPerPixel;  // of packed formats
  bool planar;
  bool vFirst;        // planar: V plane before U (YV12)
  bool bottomUp;      // RGB: stored as a DIB
};

bool LookUpCsp(int colorspace, Csp* csp, bool* vflip) {
  const auto bits = static_cast<std::uint32_t>(colorspace);
  *vflip = (bits & XVID_CSP_VFLIP) != 0;
  switch (static_cast<int>(bits & ~XVID_CSP_VFLIP)) {
    case XVID_CSP_RGB24: *csp = {XVID_CSP_BGR, 3, false, false, true}; return true;
    case XVID_CSP_RGB32: *csp = {XVID_CSP_BGRA, 4, false, false, true}; return true;
    case XVID_CSP_RGB555: *csp = {x13::kCspRgb555, 2, false, false, true}; return true;
    case XVID_CSP_RGB565: *csp = {x13::kCspRgb565, 2, false, false, true}; return true;
    case XVID_CSP_YUY2: *csp = {x13::kCspYuy2, 2, false, false, false}; return true;
    case XVID_CSP_UYVY: *csp = {x13::kCspUyvy, 2, false, false, false}; return true;
    case XVID_CSP_YVYU: *csp = {x13::kCspYvyu, 2, false, false, false}; return true;
    case XVID_CSP_YV12: *csp = {XVID_CSP_PLANAR, 1, true, true, false}; return true;
    case XVID_CSP_I420: *csp = {XVID_CSP_PLANAR, 1, true, false, false}; return true;
    default: return false;
  }
}

// Describes a picture of `height` rows, `stride` pixels apart, at `data`.
// 1.3 takes top-down pictures and flips on request; 0.9 RGB is bottom-up.
xvid_image_t Describe(const Csp& csp, bool vflip, void* data, int stride, int height) {
  xvid_image_t image{};
  const bool flip = csp.bottomUp != vflip;
  image.csp = static_cast<int>(static_cast<unsigned>(csp.core) | (flip ? x13::kCspVflip : 0u));
  auto* bytes = static_cast<std::uint8_t*>(data);
  if (!csp.planar) {
    image.plane[0] = bytes;
    image.stride[0] = stride * csp.bytesPerPixel;
    return image;
  }
  const int chromaStride = (stride + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  std::uint8_t* first = bytes + std::size_t(stride) * height;
  std::uint8_t* second = first + std::size_t(chromaStride) * chromaHeight;
  image.plane[0] = bytes;
  image.plane[1] = csp.vFirst ? second : first;  // U
  image.plane[2] = csp.vFirst ? first : second;  // V
  image.stride[0] = stride;
  image.stride[1] = image.stride[2] = chromaStride;
  return image;
}

// --- Encoder -----------------------------------------------------------------

constexpr std::uint32_t kEncoderMagic = 0x434e4558;  // "XENC"
constexpr std::uint32_t kDecoderMagic = 0x43454458;  // "XDEC"

// Quantiser of a frame that gives none when there is no rate control.
constexpr int kDefaultQuant = 4;

struct Encoder {
  std::uint32_t magic = kEncoderMagic;
  void* core = nullptr;
  int width = 0;
  int height = 0;
  bool rateControl = false;
  int minQuant = 1;
  int maxQuant = 31;
  xvid_plugin_single_t rc{};  // kept for the core's plugin as long as the instance
  // The next frame must be a key frame: the first one, and the one after a
  // frame that failed or did not fit, which the decoder never sees.
  bool keyNext = true;
  std::size_t bound = 0;
  std::unique_ptr<std::uint8_t[]> scratch;  // one frame of `bound` bytes
};

int ClampQuant(int q, int fallback) { return q >= 1 && q <= 31 ? q : fallback; }

int EncCreate(XVID_ENC_PARAM* param) {
  if (param == nullptr) return XVID_ERR_FAIL;
  if (!ValidSize(param->width, param->height)) return XVID_ERR_FORMAT;
  if (!CoreReady() || TheCore().encore == nullptr) return XVID_ERR_FAIL;

  std::unique_ptr<Encoder> enc(new (std::nothrow) Encoder);
  if (!enc) return XVID_ERR_MEMORY;
  enc->width = param->width;
  enc->height = param->height;
  enc->bound = FrameBound(param->width, param->height);
  enc->scratch.reset(new (std::nothrow) std::uint8_t[enc->bound]);
  if (!enc->scratch) return XVID_ERR_MEMORY;
  enc->minQuant = ClampQuant(param->min_quantizer, 1);
  enc->maxQuant = ClampQuant(param->max_quantizer, 31);
  if (enc->minQuant > enc->maxQuant) enc->minQuant = enc->maxQuant;

  xvid_enc_plugin_t plugin{};
  xvid_enc_create_t create{};
  create.version = XVID_VERSION;
  create.profile = XVID_PROFILE_AS_L4;
  create.width = param->width;
  create.height = param->height;
  if (param->rc_bitrate > 0) {
    enc->rateControl = true;
    enc->rc.version = XVID_VERSION;
    enc->rc.bitrate = param->rc_bitrate;
    enc->rc.reaction_delay_factor = param->rc_reaction_delay_factor;
    enc->rc.averaging_period = param->rc_averaging_period;
    enc->rc.buffer = param->rc_buffer;
    plugin.func = xvid_plugin_single;
    plugin.param = &enc->rc;
    create.plugins = &plugin;
    create.num_plugins = 1;
  }
  create.fincr = param->fincr > 0 ? param->fincr : 1;
  create.fbase = param->fbase > 0 ? param->fbase : 25;
  create.max_key_interval = param->max_key_interval > 0 ? param->max_key_interval : 0;
  for (int i = 0; i < 3; ++i) {
    create.min_quant[i] = enc->minQuant;
    create.max_quant[i] = enc->maxQuant;
  }

  const int r = TheCore().encore(nullptr, x13::kEncCreate, &create, nullptr);
  if (r < 0) return FromCore(r);
  enc->core = create.handle;
  param->handle = enc.release();
  return XVID_ERR_OK;
}

int Encode(Encoder* enc, XVID_ENC_FRAME* frame) {
  if (frame == nullptr || frame->image == nullptr || frame->bitstream == nullptr) return XVID_ERR_FAIL;
  Csp csp;
  bool vflip = false;
  if (!LookUpCsp(frame->colorspace, &csp, &vflip)) return XVID_ERR_FORMAT;

  xvid_enc_frame_t x{};
  x.version = XVID_VERSION;
  x.vol_flags = Translate(frame->general, kVolFlags);
  x.vop_flags = Translate(frame->general, kVopFlags);
  x.motion = Translate(frame->motion, kMotionFlags);
  x.input = Describe(csp, vflip, frame->image, enc->width, enc->height);
  if (enc->keyNext || frame->intra == 1) {
    x.type = XVID_TYPE_IVOP;
  } else {
    x.type = frame->intra == 0 ? XVID_TYPE_PVOP : XVID_TYPE_AUTO;
  }
  if (frame->quant >= 1 && frame->quant <= 31) {
    x.quant = frame->quant;
  } else {
    x.quant = enc->rateControl ? 0 : std::max(enc->minQuant, std::min(kDefaultQuant, enc->maxQuant));
  }

  // The caller's buffer takes the frame directly when it holds any frame;
  // otherwise the frame goes through the scratch buffer and is copied out
  // only if it fits.
  const int capacity = frame->length;
  const bool direct = capacity < 0 || std::size_t(capacity) >= enc->bound;
  x.bitstream = direct ? frame->bitstream : enc->scratch.get();
  x.length = direct ? capacity : static_cast<int>(enc->bound);

  const int r = TheCore().encore(enc->core, x13::kEncEncode, &x, nullptr);
  if (r < 0) {
    enc->keyNext = true;
    return FromCore(r);
  }
  if (!direct) {
    if (r > capacity) {
      enc->keyNext = true;
      frame->length = 0;
      frame->intra = 0;
      return XVID_ERR_FAIL;
    }
    std::memcpy(frame->bitstream, enc->scratch.get(), static_cast<std::size_t>(r));
  }
  enc->keyNext = false;
  frame->length = r;
  frame->intra = (x.out_flags & XVID_KEYFRAME) ? 1 : 0;
  return XVID_ERR_OK;
}

int EncDestroy(Encoder* enc) {
  const int r = TheCore().encore(enc->core, x13::kEncDestroy, nullptr, nullptr);
  enc->magic = 0;
  delete enc;
  return FromCore(r);
}

Encoder* AsEncoder(void* instance) {
  auto* enc = static_cast<Encoder*>(instance);
  return enc != nullptr && enc->magic == kEncoderMagic ? enc : nullptr;
}

// --- Decoder -----------------------------------------------------------------

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

struct Decoder {
  std::uint32_t magic = kDecoderMagic;
  void* core = nullptr;
  int width = 0;  // the picture size the caller's buffers are made for
  int height = 0;
  // The stream's last sequence header was accepted. The core is made for
  // `width` x `height` and refuses a header of another size (which a damaged
  // header may also be); until a good one comes, its frames would be
  // decoded against the wrong header and are not handed out.
  bool streamAccepted = true;
  // Copy of the compressed data followed by at least `pad` zero bytes.
  std::unique_ptr<std::uint8_t[], FreeDeleter> input;
  std::size_t capacity = 0;
  std::size_t used = 0;  // bytes of `input` the last frame wrote
  std::size_t pad = 0;
};

// A damaged frame can make the core read on for every remaining macroblock,
// each at most what a frame bound allows; zeros after the data keep those
// reads inside memory we own.
bool Stage(Decoder* dec, const void* data, std::size_t size) {
  if (size + dec->pad > dec->capacity) {
    const std::size_t capacity = size + dec->pad;
    auto* fresh = static_cast<std::uint8_t*>(std::calloc(capacity, 1));
    if (fresh == nullptr) return false;
    dec->input.reset(fresh);
    dec->capacity = capacity;
    dec->used = 0;
  }
  std::memcpy(dec->input.get(), data, size);
  if (dec->used > size) std::memset(dec->input.get() + size, 0, dec->used - size);
  dec->used = size;
  return true;
}

int DecCreate(XVID_DEC_PARAM* param) {
  if (param == nullptr) return XVID_ERR_FAIL;
  if (!ValidSize(param->width, param->height)) return XVID_ERR_FORMAT;
  if (!CoreReady() || TheCore().decore == nullptr) return XVID_ERR_FAIL;

  std::unique_ptr<Decoder> dec(new (std::nothrow) Decoder);
  if (!dec) return XVID_ERR_MEMORY;
  dec->width = param->width;
  dec->height = param->height;
  dec->pad = FrameBound(param->width, param->height);

  xvid_dec_create_t create{};
  create.version = XVID_VERSION;
  create.width = param->width;
  create.height = param->height;
  const int r = TheCore().decore(nullptr, x13::kDecCreate, &create, nullptr);
  if (r < 0) return FromCore(r);
  dec->core = create.handle;
  param->handle = dec.release();
  return XVID_ERR_OK;
}

// Where the first video object layer start code (00 00 01 20..2F) begins in
// data[0, size); size when there is none.
std::size_t FindLayerStartCode(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0xF0) == 0x20) {
      return i;
    }
  }
  return size;
}

bool HasLayerStartCode(const std::uint8_t* data, std::size_t size) {
  return FindLayerStartCode(data, size) < size;
}

// One call decodes one frame, with whatever sequence headers precede it; the
// core stops after each header, so it is called until a picture comes out.
int Decode(Decoder* dec, XVID_DEC_FRAME* frame) {
  if (frame == nullptr || frame->image == nullptr || frame->bitstream == nullptr ||
      frame->length <= 0) {
    return XVID_ERR_FAIL;
  }
  const int stride = frame->stride == 0 ? dec->width : frame->stride;
  if (stride < dec->width || stride > 4 * kMaxDimension) return XVID_ERR_FORMAT;
  Csp csp;
  bool vflip = false;
  if (!LookUpCsp(frame->colorspace, &csp, &vflip)) return XVID_ERR_FORMAT;
  const std::size_t length = static_cast<std::size_t>(frame->length);
  if (!Stage(dec, frame->bitstream, length)) return XVID_ERR_MEMORY;

  const xvid_image_t picture = Describe(csp, vflip, frame->image, stride, dec->height);
  xvid_image_t nowhere{};
  nowhere.csp = XVID_CSP_NULL;

  std::size_t consumed = 0;
  bool header = false;
  bool decoded = false;
  for (int pass = 0; pass < 16 && consumed < length && !decoded; ++pass) {
    // A refused stream has a size of its own, which neither the caller's
    // picture nor the padding of the staged input was made for: the core
    // would decode its pictures at that size and read and write where it
    // should not. Only a layer header, which may bring the stream back, is
    // passed on; the pictures of a refused stream are skipped.
    const bool accepted = dec->streamAccepted;
    if (!accepted) {
      const std::size_t at = FindLayerStartCode(dec->input.get() + consumed, length - consumed);
      if (at == length - consumed) break;
      consumed += at;
    }
    xvid_dec_frame_t x{};
    x.version = XVID_VERSION;
    x.general = XVID_LOWDELAY;  // one frame in, one picture out
    x.bitstream = dec->input.get() + consumed;
    x.length = static_cast<int>(length - consumed);
    x.output = accepted ? picture : nowhere;
    xvid_dec_stats_t stats{};
    stats.version = XVID_VERSION;

    const int r = TheCore().decore(dec->core, x13::kDecDecode, &x, &stats);
    if (r < 0) return FromCore(r);
    const std::size_t chunk = std::min(static_cast<std::size_t>(r), length - consumed);
    if (stats.type == XVID_TYPE_VOL) {
      header = true;
      dec->streamAccepted =
          stats.data.vol.width == dec->width && stats.data.vol.height == dec->height;
    } else if (HasLayerStartCode(dec->input.get() + consumed, chunk)) {
      dec->streamAccepted = false;  // the core passed over a header it refused
    } else if (stats.type > 0) {
      decoded = accepted;
    }
    if (r == 0) break;
    consumed += chunk;
  }
  if (!dec->streamAccepted) return XVID_ERR_FORMAT;
  if (!decoded && !header) return XVID_ERR_FAIL;
  frame->length = static_cast<int>(consumed);
  return XVID_ERR_OK;
}

int DecDestroy(Decoder* dec) {
  const int r = TheCore().decore(dec->core, x13::kDecDestroy, nullptr, nullptr);
  dec->magic = 0;
  delete dec;
  return FromCore(r);
}

Decoder* AsDecoder(void* instance) {
  auto* dec = static_cast<Decoder*>(instance);
  return dec != nullptr && dec->magic == kDecoderMagic ? dec : nullptr;
}

}  // namespace

XVID_EXPORT int xvid_init(void* /*instance*/, int operation, void* param1, void* /*param2*/) {
  if (operation != XVID_INIT_INIT || param1 == nullptr) return XVID_ERR_FAIL;
  auto* param = static_cast<XVID_INIT_PARAM*>(param1);
  const int r = InitCore(static_cast<unsigned>(param->cpu_flags));
  param->api_version = XVID_API_VERSION;
  param->core_build = XVID_VERSION;
  return FromCore(r);
}

XVID_EXPORT int xvid_encore(void* instance, int operation, void* param1, void* /*param2*/) {
  switch (operation) {
    case XVID_ENC_CREATE:
      return EncCreate(static_cast<XVID_ENC_PARAM*>(param1));
    case XVID_ENC_ENCODE: {
      Encoder* enc = AsEncoder(instance);
      return enc != nullptr ? Encode(enc, static_cast<XVID_ENC_FRAME*>(param1)) : XVID_ERR_FAIL;
    }
    case XVID_ENC_DESTROY: {
      Encoder* enc = AsEncoder(instance);
      return enc != nullptr ? EncDestroy(enc) : XVID_ERR_FAIL;
    }
    default:
      return XVID_ERR_FAIL;
  }
}

XVID_EXPORT int xvid_decore(void* instance, int operation, void* param1, void* /*param2*/) {
  switch (operation) {
    case XVID_DEC_CREATE:
      return DecCreate(static_cast<XVID_DEC_PARAM*>(param1));
    case XVID_DEC_DECODE: {
      Decoder* dec = AsDecoder(instance);
      return dec != nullptr ? Decode(dec, static_cast<XVID_DEC_FRAME*>(param1)) : XVID_ERR_FAIL;
    }
    case XVID_DEC_DESTROY: {
      Decoder* dec = AsDecoder(instance);
      return dec != nullptr ? DecDestroy(dec) : XVID_ERR_FAIL;
    }
    default:
      return XVID_ERR_FAIL;
  }
}
