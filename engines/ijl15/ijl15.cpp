// The ijl15 engine over libjpeg-turbo. Every call builds its libjpeg objects
// on the stack and destroys them before returning; libjpeg's fatal errors
// come back here through longjmp (never a process exit), so no object with a
// destructor may live in a function between its setjmp and the jump.
#include "ijl15.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>

#include <jpeglib.h>  // before jerror.h: its configuration decides which codes exist
#include <jerror.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Two steps so the argument is macro-expanded before # stringizes it:
// IJL_STR(LIBJPEG_TURBO_VERSION) gives the version's value as text, where IJL_STR2 alone would
// give the macro's name.
#define IJL_STR2(x) #x
#define IJL_STR(x) IJL_STR2(x)

namespace {

// A progressive stream may hold any number of scans, each costing a pass over
// the whole picture; more than this many is taken as a hostile stream.
constexpr int kMaxScans = 500;
// Encode refuses a width or height above this before libjpeg is created.
constexpr int kMaxJpegDimension = 65500;

// ---- errors -------------------------------------------------------------

struct ErrorManager {
  // Must stay first: libjpeg holds only &pub in cinfo->err, and Fail and OnError cast that pointer
  // back to the whole ErrorManager.
  jpeg_error_mgr pub;
  // Filled by setjmp in Decode or Encode; usable only while that call is running.
  jmp_buf jump;
  int failResult;  // what a libjpeg error means in this call
  // The status the setjmp branch returns; SetUpErrors starts it at failResult and Fail overwrites
  // it.
  int result;
};

// Every failure inside libjpeg ends here: the status is stored, then control jumps to the setjmp
// in Decode or Encode, which destroys the libjpeg object and returns that status.
[[noreturn]] void Fail(j_common_ptr cinfo, int result) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->result = result;
  longjmp(err->jump, 1);
}

// Replaces libjpeg's error_exit, which must not return. Out of memory and an unsupported colour
// conversion get their own codes; every other error becomes the call's failResult, IJL_BAD_STREAM
// when decoding and IJL_INTERNAL when encoding. No case falls through, since Fail never returns.
void OnError(j_common_ptr cinfo) {
  switch (cinfo->err->msg_code) {
    case JERR_OUT_OF_MEMORY: Fail(cinfo, IJL_NO_MEMORY);
    case JERR_CONVERSION_NOTIMPL: Fail(cinfo, IJL_UNSUPPORTED_LAYOUT);
    default: Fail(cinfo, reinterpret_cast<ErrorManager*>(cinfo->err)->failResult);
  }
}

// Warnings that mean picture data was lost (the decoder would fill the rest
// with grey): the picture is not delivered as if it were whole.
bool LosesData(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

// libjpeg passes level -1 for warnings and 0 or more for trace messages; only the data-losing
// warnings abort, and everything else is dropped unprinted.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && LosesData(cinfo->err->msg_code)) Fail(cinfo, IJL_BAD_STREAM);
}

void OnOutput(j_common_ptr) {}  // the engine prints nothing

// Must run before jpeg_create_*, which already reports its own errors through err.pub.
void SetUpErrors(ErrorManager& err, int failResult) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  err.pub.output_message = OnOutput;
  err.failResult = failResult;
  err.result = failResult;
}

// Installed as the decompressor's progress monitor, which libjpeg calls while decoding; reaching
// scan 501 stops the decode with IJL_BAD_STREAM.
void OnProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    Fail(cinfo, IJL_BAD_STREAM);
  }
}

// ---- the picture in memory ----------------------------------------------

enum class Layout { Bgr, Rgb, Grey, Yuy2 };

struct Picture {
  Layout layout;
  int bytesPerPixel;
  int width;
  int rows;
  size_t pitch;
  bool topDown;
  uint8_t* base;

  uint8_t* Row(int y) const {
    return base + static_cast<size_t>(topDown ? y : rows - 1 - y) * pitch;
  }
};

// Validates colour, channels and subsampling against the four layouts and fills pic; touches no
// pixel data. `writing` only widens the YUY2 channel counts accepted.
int DescribePicture(const JPEG_CORE_PROPERTIES& p, bool writing, Picture& pic) {
  if (p.DIBBytes == nullptr) return IJL_INVALID_ARGUMENT;
  switch (p.DIBColor) {
    case IJL_COLOR_BGR:
    case IJL_COLOR_RGB:
      if (p.DIBChannels != 3) return IJL_UNSUPPORTED_LAYOUT;
      pic.layout = p.DIBColor == IJL_COLOR_BGR ? Layout::Bgr : Layout::Rgb;
      pic.bytesPerPixel = 3;
      break;
    case IJL_COLOR_GREY:
      if (p.DIBChannels != 1) return IJL_UNSUPPORTED_LAYOUT;
      pic.layout = Layout::Grey;
      pic.bytesPerPixel = 1;
      break;
    case IJL_COLOR_YCBCR:
      // Packed YUY2. Writers describe it with 3 channels as often as with 2.
      if (p.DIBSubsampling != IJL_SUB_422) return IJL_UNSUPPORTED_LAYOUT;
      if (p.DIBChannels != 2 && !(writing && p.DIBChannels == 3)) return IJL_UNSUPPORTED_LAYOUT;
      // A pixel pair shares its chroma: a row holds whole pairs.
      if (p.DIBWidth % 2 != 0) return IJL_UNSUPPORTED_LAYOUT;
      pic.layout = Layout::Yuy2;
      pic.bytesPerPixel = 2;
      break;
    default:
      return IJL_UNSUPPORTED_LAYOUT;
  }
  // A negative height marks a top-down picture, so only zero is refused.
  if (p.DIBWidth <= 0 || p.DIBHeight == 0 || p.DIBPadBytes < 0) return IJL_INVALID_ARGUMENT;
  const int64_t rows = p.DIBHeight < 0 ? -static_cast<int64_t>(p.DIBHeight) : p.DIBHeight;
  const int64_t pitch = int64_t{p.DIBWidth} * pic.bytesPerPixel + p.DIBPadBytes;
  // Rows exceed INT32_MAX only for DIBHeight == INT32_MIN, whose negation is 2^31. Pitch example:
  // 320 YUY2 pixels without padding give 320 * 2 + 0 = 640.
  if (rows > INT32_MAX || pitch > UINT32_MAX) return IJL_INVALID_ARGUMENT;
  pic.width = p.DIBWidth;
  pic.rows = static_cast<int>(rows);
  pic.pitch = static_cast<size_t>(pitch);
  pic.topDown = p.DIBHeight < 0;
  pic.base = p.DIBBytes;
  return IJL_OK;
}

// ---- YUY2 packing -------------------------------------------------------

// One YUY2 row of `width` pixels (rounded up to whole pairs; an odd last
// pixel is repeated) from a luma row and chroma rows holding one sample per
// `ratio` pixels.
void PackYuy2(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width,
              int ratio) {
  // Whole pairs only: width 5 gives 2 pairs, and the fifth pixel is handled after the loops.
  const int pairs = width / 2;
  int i = 0;
  if (ratio == 2) {
#if defined(__SSE2__)
    for (; i + 16 <= pairs; i += 16) {
      const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * i));
      const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * i + 16));
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + i));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + i));
      // Cb interleaved with Cr gives Cb Cr pairs; interleaving those with luma yields Y0 Cb Y1 Cr,
      // so 32 luma, 16 Cb and 16 Cr bytes become 64 output bytes per step.
      const __m128i uvLo = _mm_unpacklo_epi8(u, v);
      const __m128i uvHi = _mm_unpackhi_epi8(u, v);
      auto* o = reinterpret_cast<__m128i*>(out + 4 * i);
      _mm_storeu_si128(o + 0, _mm_unpacklo_epi8(y0, uvLo));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(y0, uvLo));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(y1, uvHi));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(y1, uvHi));
    }
#endif
    // Finishes the pairs the vector loop left over, or all of them without SSE2.
    for (; i < pairs; ++i) {
      out[4 * i + 0] = y[2 * i];
      out[4 * i + 1] = cb[i];
      out[4 * i + 2] = y[2 * i + 1];
      out[4 * i + 3] = cr[i];
    }
  } else if (ratio == 1) {
    // Full-resolution chroma: the pair gets the mean of its two samples.
    for (; i < pairs; ++i) {
      out[4 * i + 0] = y[2 * i];
      out[4 * i + 1] = static_cast<uint8_t>((cb[2 * i] + cb[2 * i + 1] + 1) >> 1);
      out[4 * i + 2] = y[2 * i + 1];
      out[4 * i + 3] = static_cast<uint8_t>((cr[2 * i] + cr[2 * i + 1] + 1) >> 1);
    }
  } else {
    // Each pair takes the chroma sample covering its first pixel: with ratio 4, pair 3 (pixels 6
    // and 7) reads sample 6 / 4 = 1.
    for (; i < pairs; ++i) {
      out[4 * i + 0] = y[2 * i];
      out[4 * i + 1] = cb[2 * i / ratio];
      out[4 * i + 2] = y[2 * i + 1];
      out[4 * i + 3] = cr[2 * i / ratio];
    }
  }
  // Width 5 gives x = 4, and bytes 8 to 11 receive a whole pair. In Decode this stays inside the
  // row: DIBWidth is even and at least the stream width, so here it is at least 6.
  if (width % 2 != 0) {
    const int x = width - 1;
    out[2 * x + 0] = y[x];
    out[2 * x + 1] = cb[x / ratio];
    out[2 * x + 2] = y[x];
    out[2 * x + 3] = cr[x / ratio];
  }
}

// Each pixel keeps its luma and gets neutral chroma 128; an odd width repeats the last luma to
// complete the pair.
void PackYuy2Grey(uint8_t* out, const uint8_t* y, int width) {
  const int padded = width + (width & 1);
  for (int x = 0; x < padded; ++x) {
    out[2 * x] = y[x < width ? x : width - 1];
    out[2 * x + 1] = 128;
  }
}

// ---- decoding -----------------------------------------------------------

// The stream from memory. Past its end the decoder is fed end-of-image
// markers without a warning of its own: a scan whose data is cut short then
// hits that marker while it still needs data, and that warns (a loss); a
// stream that lacks only its final marker decodes whole.
struct Source {
  jpeg_source_mgr pub;
  // Set once the caller's bytes are used up; Decode reads it after the last line.
  bool pastEnd;
};

void SourceInit(j_decompress_ptr) {}

// The whole stream is given up front, so libjpeg calls this only once the data is exhausted. Each
// call re-supplies the two-byte end marker and never suspends.
boolean SourceFill(j_decompress_ptr c) {
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  auto* s = reinterpret_cast<Source*>(c->src);
  s->pastEnd = true;
  s->pub.next_input_byte = kEnd;
  s->pub.bytes_in_buffer = 2;
  return TRUE;
}

// A skip longer than what remains ends the stream: skipping 100 with 10 left moves to the end
// markers. Counts of zero or less are ignored.
void SourceSkip(j_decompress_ptr c, long count) {
  auto* s = reinterpret_cast<Source*>(c->src);
  if (count <= 0) return;
  if (static_cast<unsigned long>(count) > s->pub.bytes_in_buffer) {
    SourceFill(c);  // skipping past the end
  } else {
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= static_cast<size_t>(count);
  }
}

void SourceTerm(j_decompress_ptr) {}

// Compares luma only with the first chroma component. Twice the width at the same height reports
// IJL_SUB_422, twice in both directions IJL_SUB_411; anything else, or not three components,
// reports IJL_SUB_NONE.
int SubsamplingOf(const jpeg_decompress_struct& c) {
  if (c.num_components != 3) return IJL_SUB_NONE;
  const jpeg_component_info* comp = c.comp_info;
  if (comp[0].h_samp_factor == 2 * comp[1].h_samp_factor &&
      comp[0].v_samp_factor == comp[1].v_samp_factor)
    return IJL_SUB_422;
  if (comp[0].h_samp_factor == 2 * comp[1].h_samp_factor &&
      comp[0].v_samp_factor == 2 * comp[1].v_samp_factor)
    return IJL_SUB_411;
  return IJL_SUB_NONE;
}

// 0 for every other colour space.
int ColorOf(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE: return IJL_COLOR_GREY;
    case JCS_RGB: return IJL_COLOR_RGB;
    case JCS_YCbCr: return IJL_COLOR_YCBCR;
    default: return 0;
  }
}

// Raw (still subsampled) output can be packed straight into YUY2 when luma
// has the full resolution and each chroma sample covers whole pixels.
bool RawYuy2Possible(const jpeg_decompress_struct& c) {
  if (c.jpeg_color_space == JCS_GRAYSCALE && c.num_components == 1) return true;
  if (c.jpeg_color_space != JCS_YCbCr || c.num_components != 3) return false;
  const jpeg_component_info* comp = c.comp_info;
  if (comp[0].h_samp_factor != c.max_h_samp_factor ||
      comp[0].v_samp_factor != c.max_v_samp_factor)
    return false;
  if (comp[1].h_samp_factor != comp[2].h_samp_factor ||
      comp[1].v_samp_factor != comp[2].v_samp_factor)
    return false;
  // Luma 2x2 with chroma 1x1 qualifies with ratio 2; luma 3x1 with chroma 2x1 does not, since 3 %
  // 2 is 1.
  return c.max_h_samp_factor % comp[1].h_samp_factor == 0 &&
         c.max_v_samp_factor % comp[1].v_samp_factor == 0;
}

// raw_data_out must be set before jpeg_start_decompress; libjpeg then delivers the
// still-subsampled planes, max_v_samp_factor * DCTSIZE luma lines per read.
void DecodeRawYuy2(jpeg_decompress_struct& c, const Picture& pic) {
  c.raw_data_out = TRUE;
  jpeg_start_decompress(&c);
  const int ncomp = c.num_components;
  const int maxv = c.max_v_samp_factor;
  const int linesPerPass = maxv * DCTSIZE;
  JSAMPARRAY planes[3];
  for (int i = 0; i < ncomp; ++i) {
    const jpeg_component_info& comp = c.comp_info[i];
    // JPOOL_IMAGE buffers are freed by jpeg_destroy_decompress, on the longjmp path too. Each
    // plane's width is rounded up to whole blocks.
    planes[i] = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                       comp.width_in_blocks * DCTSIZE,
                                       comp.v_samp_factor * DCTSIZE);
  }
  const int width = static_cast<int>(c.output_width);
  const int height = static_cast<int>(c.output_height);
  // For 4:2:0 (luma 2x2, chroma 1x1): ratio 2, chromaV 1.
  const int ratio = ncomp == 3 ? c.max_h_samp_factor / c.comp_info[1].h_samp_factor : 1;
  const int chromaV = ncomp == 3 ? c.comp_info[1].v_samp_factor : 1;
  while (c.output_scanline < c.output_height) {
    const int top = static_cast<int>(c.output_scanline);
    if (jpeg_read_raw_data(&c, planes, linesPerPass) == 0) {
      Fail(reinterpret_cast<j_common_ptr>(&c), IJL_BAD_STREAM);
    }
    // The last pass can hold fewer real lines: height 250 with 16-line passes leaves 10.
    const int lines = height - top < linesPerPass ? height - top : linesPerPass;
    for (int r = 0; r < lines; ++r) {
      uint8_t* out = pic.Row(top + r);
      if (ncomp == 1) {
        PackYuy2Grey(out, planes[0][r], width);
      } else {
        // With maxv 2 and chromaV 1, luma rows 6 and 7 both use chroma row 3.
        const int cr = r * chromaV / maxv;
        PackYuy2(out, planes[0][r], planes[1][cr], planes[2][cr], width, ratio);
      }
    }
  }
}

// Any other sampling: full-resolution YCbCr from libjpeg (chroma repeated,
// not interpolated), then averaged per pair.
void DecodeScanlineYuy2(jpeg_decompress_struct& c, const Picture& pic) {
  // Turning off fancy upsampling makes libjpeg repeat each chroma sample instead of interpolating
  // it.
  c.out_color_space = JCS_YCbCr;
  c.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&c);
  const int width = static_cast<int>(c.output_width);
  JSAMPARRAY line = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                           c.output_width * 3 + 3, 1);
  JSAMPARRAY planes = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                             c.output_width + 1, 3);
  while (c.output_scanline < c.output_height) {
    const int y = static_cast<int>(c.output_scanline);
    if (jpeg_read_scanlines(&c, line, 1) != 1) Fail(reinterpret_cast<j_common_ptr>(&c), IJL_BAD_STREAM);
    // Splits the interleaved Y Cb Cr line into planes so PackYuy2 can average each pair's chroma
    // with ratio 1.
    for (int x = 0; x < width; ++x) {
      planes[0][x] = line[0][3 * x];
      planes[1][x] = line[0][3 * x + 1];
      planes[2][x] = line[0][3 * x + 2];
    }
    PackYuy2(pic.Row(y), planes[0], planes[1], planes[2], width, 1);
  }
}

void DecodeScanlines(jpeg_decompress_struct& c, const Picture& pic) {
  // libjpeg-turbo's extended colour spaces write BGR or RGB byte order directly into the caller's
  // rows.
  c.out_color_space = pic.layout == Layout::Bgr   ? JCS_EXT_BGR
                      : pic.layout == Layout::Rgb ? JCS_EXT_RGB
                                                  : JCS_GRAYSCALE;
  jpeg_start_decompress(&c);
  // Confirms the conversion produced the bytes per pixel the rows assume, 3 for BGR or RGB and 1
  // for grey.
  if (c.output_components != pic.bytesPerPixel) Fail(reinterpret_cast<j_common_ptr>(&c), IJL_INTERNAL);
  // Up to 16 rows per read, pointing straight into the caller's picture, so no copy is made.
  JSAMPROW rows[16];
  while (c.output_scanline < c.output_height) {
    const int top = static_cast<int>(c.output_scanline);
    int n = static_cast<int>(c.output_height) - top;
    if (n > 16) n = 16;
    for (int i = 0; i < n; ++i) rows[i] = pic.Row(top + i);
    if (jpeg_read_scanlines(&c, rows, static_cast<JDIMENSION>(n)) == 0) {
      Fail(reinterpret_cast<j_common_ptr>(&c), IJL_BAD_STREAM);
    }
  }
}

// Create, source and progress come after setjmp so any failure is caught. Progress and source are
// set after jpeg_create_decompress, which clears the struct except err.
int Decode(JPEG_CORE_PROPERTIES* p) {
  Picture pic{};
  if (int r = DescribePicture(*p, false, pic); r != IJL_OK) return r;
  if (p->JPGBytes == nullptr || p->JPGSizeBytes == 0) return IJL_INVALID_ARGUMENT;
  p->jprops.DIBLineBytes = static_cast<uint32_t>(pic.pitch);

  jpeg_decompress_struct c;
  // Zeroed so that a jump during jpeg_create_decompress leaves jpeg_destroy_decompress no memory
  // manager to release.
  std::memset(&c, 0, sizeof c);
  ErrorManager err;
  SetUpErrors(err, IJL_BAD_STREAM);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnProgress;
  c.err = &err.pub;
  // Reached a second time only through Fail; destroying frees every image-pool buffer.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return err.result;
  }
  jpeg_create_decompress(&c);
  c.progress = &progress;
  Source source{};
  source.pub.init_source = SourceInit;
  source.pub.fill_input_buffer = SourceFill;
  source.pub.skip_input_data = SourceSkip;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = SourceTerm;
  source.pub.next_input_byte = p->JPGBytes;
  source.pub.bytes_in_buffer = p->JPGSizeBytes;
  c.src = &source.pub;
  // TRUE: a stream with tables but no image is an error, returned as IJL_BAD_STREAM.
  jpeg_read_header(&c, TRUE);
  // A stream of several scans (progressive, or one component per scan) that
  // ends early still makes a whole-looking picture from the scans before
  // the cut; only the end of the data tells.
  const bool severalScans = jpeg_has_multiple_scans(&c);

  // Filled even when the picture then proves too small, so a failed call still reports the
  // stream's size.
  p->JPGWidth = static_cast<int32_t>(c.image_width);
  p->JPGHeight = static_cast<int32_t>(c.image_height);
  p->JPGChannels = c.num_components;
  p->JPGColor = ColorOf(c.jpeg_color_space);
  p->JPGSubsampling = SubsamplingOf(c);
  // Checked before libjpeg sizes any buffer by the stream's header.
  if (c.image_width > static_cast<JDIMENSION>(pic.width) ||
      c.image_height > static_cast<JDIMENSION>(pic.rows)) {
    // A 640 x 480 stream into a 320 x 240 picture fails here; a smaller stream fills only the
    // picture's first lines and columns.
    Fail(reinterpret_cast<j_common_ptr>(&c), IJL_PICTURE_TOO_LARGE);
  }
  c.dct_method = JDCT_ISLOW;
  // BGR, RGB and grey take libjpeg's colour conversion; YUY2 takes raw planes when RawYuy2Possible
  // allows, and the full-resolution YCbCr route otherwise.
  if (pic.layout != Layout::Yuy2) {
    DecodeScanlines(c, pic);
  } else if (RawYuy2Possible(c)) {
    DecodeRawYuy2(c, pic);
  } else {
    DecodeScanlineYuy2(c, pic);
  }
  p->jprops.scanCount = c.input_scan_number;
  // A progressive stream cut short still yields a whole-looking picture and is refused here; a
  // single-scan stream that reaches pastEnd only for a missing end marker is accepted.
  if (source.pastEnd && severalScans) Fail(reinterpret_cast<j_common_ptr>(&c), IJL_BAD_STREAM);
  // Every line is out: whatever follows the last scan (a missing end marker,
  // trailing bytes) cannot change the picture, so the stream is not read on.
  jpeg_destroy_decompress(&c);
  return IJL_OK;
}

// ---- encoding -----------------------------------------------------------

struct Destination {
  jpeg_destination_mgr pub;
  uint8_t* buffer;
  size_t capacity;
};

// libjpeg writes straight into the caller's JPGBytes and gets its whole capacity at once.
void DestinationInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = d->capacity;
}

// Called only when that capacity is used up; there is no second buffer, so the encode stops and
// JPGSizeBytes keeps its input value.
boolean DestinationFull(j_compress_ptr c) {
  Fail(reinterpret_cast<j_common_ptr>(c), IJL_BUFFER_TOO_SMALL);
}

void DestinationTerm(j_compress_ptr) {}

// Compresses the picture into JPGBytes and replaces JPGSizeBytes with the bytes written. Argument
// errors return before libjpeg exists; later errors come back through Fail.
int Encode(JPEG_CORE_PROPERTIES* p) {
  Picture pic{};
  if (int r = DescribePicture(*p, true, pic); r != IJL_OK) return r;
  if (p->JPGBytes == nullptr) return IJL_INVALID_ARGUMENT;
  if (p->JPGSizeBytes == 0) return IJL_BUFFER_TOO_SMALL;
  // Zero means the picture's own size; smaller values take the first lines and columns, so 160 x
  // 120 from 320 x 240 is the left half of the top 120 image lines.
  const int width = p->JPGWidth != 0 ? p->JPGWidth : pic.width;
  const int height = p->JPGHeight != 0 ? p->JPGHeight : pic.rows;
  if (width <= 0 || height <= 0 || width > pic.width || height > pic.rows ||
      width > kMaxJpegDimension || height > kMaxJpegDimension)
    return IJL_INVALID_ARGUMENT;
  bool grey;
  if (p->JPGColor == IJL_COLOR_YCBCR && p->JPGChannels == 3) {
    grey = false;
    if (p->JPGSubsampling != IJL_SUB_NONE && p->JPGSubsampling != IJL_SUB_422)
      return IJL_UNSUPPORTED_LAYOUT;
  } else if (p->JPGColor == IJL_COLOR_GREY && p->JPGChannels == 1) {
    grey = true;
  } else {
    return IJL_UNSUPPORTED_LAYOUT;
  }
  // Clamped to libjpeg's 1 to 100 scale: 0 becomes 1, 150 becomes 100.
  const int quality = p->jquality < 1 ? 1 : p->jquality > 100 ? 100 : static_cast<int>(p->jquality);
  p->jprops.DIBLineBytes = static_cast<uint32_t>(pic.pitch);

  jpeg_compress_struct c;
  std::memset(&c, 0, sizeof c);
  ErrorManager err;
  // Errors not singled out by OnError come back as IJL_INTERNAL.
  SetUpErrors(err, IJL_INTERNAL);
  Destination dest{};
  dest.pub.init_destination = DestinationInit;
  dest.pub.empty_output_buffer = DestinationFull;
  dest.pub.term_destination = DestinationTerm;
  dest.buffer = p->JPGBytes;
  dest.capacity = p->JPGSizeBytes;
  c.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return err.result;
  }
  jpeg_create_compress(&c);
  c.dest = &dest.pub;
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  switch (pic.layout) {
    case Layout::Bgr: c.in_color_space = JCS_EXT_BGR; c.input_components = 3; break;
    case Layout::Rgb: c.in_color_space = JCS_EXT_RGB; c.input_components = 3; break;
    case Layout::Grey: c.in_color_space = JCS_GRAYSCALE; c.input_components = 1; break;
    // YUY2 input reaches libjpeg as one Y Cb Cr triple per pixel, built in `line` below.
    case Layout::Yuy2: c.in_color_space = JCS_YCbCr; c.input_components = 3; break;
  }
  // jpeg_set_defaults reads in_color_space, so the input fields are set first.
  jpeg_set_defaults(&c);
  // jpeg_set_colorspace resets the sampling factors, so they are set after it; with grey output
  // libjpeg keeps luma only.
  jpeg_set_colorspace(&c, grey ? JCS_GRAYSCALE : JCS_YCbCr);
  if (!grey) {
    // 4:2:2 doubles luma's horizontal factor against chroma; otherwise every factor is 1.
    c.comp_info[0].h_samp_factor = p->JPGSubsampling == IJL_SUB_422 ? 2 : 1;
    c.comp_info[0].v_samp_factor = 1;
    for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  // TRUE limits quantisation values to the baseline range.
  jpeg_set_quality(&c, quality, TRUE);
  c.dct_method = JDCT_ISLOW;
  // TRUE writes a complete set of tables into the stream.
  jpeg_start_compress(&c, TRUE);

  JSAMPARRAY line = nullptr;
  if (pic.layout == Layout::Yuy2) {
    line = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                  static_cast<JDIMENSION>(width) * 3, 1);
  }
  while (c.next_scanline < c.image_height) {
    // Goes through Row in image order, so a bottom-up picture is written upright.
    uint8_t* src = pic.Row(static_cast<int>(c.next_scanline));
    JSAMPROW row = src;
    if (line != nullptr) {
      // Each pixel takes the chroma of its pair; libjpeg's 4:2:2 downsampling
      // averages the two equal samples back to the original.
      uint8_t* out = line[0];
      for (int x = 0; x < width; ++x) {
        // Pixels 4 and 5 both read bytes 8 to 11: luma at 8 and 10, Cb at 9, Cr at 11; libjpeg's
        // 4:2:2 downsampling averages the equal pair back.
        const uint8_t* pair = src + 4 * (x / 2);
        out[3 * x + 0] = src[2 * x];
        out[3 * x + 1] = pair[1];
        out[3 * x + 2] = pair[3];
      }
      row = out;
    }
    jpeg_write_scanlines(&c, &row, 1);
  }
  // Flushes the remaining data, which can still overflow into DestinationFull.
  jpeg_finish_compress(&c);
  // Bytes written: a 100000-byte buffer with 37000 left gives 63000.
  p->JPGSizeBytes = static_cast<uint32_t>(dest.capacity - dest.pub.free_in_buffer);
  jpeg_destroy_compress(&c);
  return IJL_OK;
}

// Each entry point but ijlInit needs a record marked by ijlInit and not since cleared by ijlFree.
int CheckRecord(const JPEG_CORE_PROPERTIES* p) {
  if (p == nullptr) return IJL_INVALID_ARGUMENT;
  if (p->jprops.initMark != IJL_INIT_MARK) return IJL_NOT_INITIALISED;
  return IJL_OK;
}

// Static storage, so the pointer from ijlGetLibVersion stays valid for the life of the process.
const IJLibVersion kVersion = {
    1, 5, 0, "ijl15", "1.5.0 (libjpeg-turbo " IJL_STR(LIBJPEG_TURBO_VERSION) ")", __DATE__,
};

}  // namespace

extern "C" {

// Sets picture and stream defaults and zeroes jprops before marking it; buffers, pointers and
// sizes stay as the caller left them.
__attribute__((visibility("default"))) int ijlInit(JPEG_CORE_PROPERTIES* p) {
  if (p == nullptr) return IJL_INVALID_ARGUMENT;
  p->DIBChannels = 3;
  p->DIBColor = IJL_COLOR_BGR;
  p->DIBSubsampling = IJL_SUB_NONE;
  p->JPGChannels = 3;
  p->JPGColor = IJL_COLOR_YCBCR;
  p->JPGSubsampling = IJL_SUB_422;
  p->jquality = 75;
  p->jprops = JPEG_PROPERTIES{};
  p->jprops.initMark = IJL_INIT_MARK;
  return IJL_OK;
}

// After this, ijlRead, ijlWrite and ijlFree on the record return IJL_NOT_INITIALISED until ijlInit
// runs again.
__attribute__((visibility("default"))) int ijlFree(JPEG_CORE_PROPERTIES* p) {
  if (int r = CheckRecord(p); r != IJL_OK) return r;
  p->jprops.initMark = 0;
  return IJL_OK;
}

// Only whole-image reads are supported; any other I/O type is refused before the picture fields
// are checked.
__attribute__((visibility("default"))) int ijlRead(JPEG_CORE_PROPERTIES* p, int iotype) {
  if (int r = CheckRecord(p); r != IJL_OK) return r;
  if (iotype != IJL_JBUFF_READWHOLEIMAGE) return IJL_UNSUPPORTED_IOTYPE;
  return Decode(p);
}

__attribute__((visibility("default"))) int ijlWrite(JPEG_CORE_PROPERTIES* p, int iotype) {
  if (int r = CheckRecord(p); r != IJL_OK) return r;
  if (iotype != IJL_JBUFF_WRITEWHOLEIMAGE) return IJL_UNSUPPORTED_IOTYPE;
  return Encode(p);
}

__attribute__((visibility("default"))) const IJLibVersion* ijlGetLibVersion(void) {
  return &kVersion;
}

// Fixed English text per status; any code not listed gives "unknown error".
__attribute__((visibility("default"))) const char* ijlErrorStr(int code) {
  switch (code) {
    case IJL_OK: return "no error";
    case IJL_INVALID_ARGUMENT: return "invalid argument";
    case IJL_NOT_INITIALISED: return "properties record not initialised";
    case IJL_UNSUPPORTED_IOTYPE: return "unsupported I/O type";
    case IJL_UNSUPPORTED_LAYOUT: return "unsupported picture or stream layout";
    case IJL_BAD_STREAM: return "not JPEG data, or corrupt or truncated";
    case IJL_PICTURE_TOO_LARGE: return "picture larger than the output";
    case IJL_BUFFER_TOO_SMALL: return "output buffer too small";
    case IJL_NO_MEMORY: return "out of memory";
    case IJL_INTERNAL: return "internal error";
    default: return "unknown error";
  }
}

}  // extern "C"
