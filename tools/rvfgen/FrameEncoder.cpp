/*
 * Produces compressed frames in the recorder's three codings: JPEG from raw YCbCr 4:2:2 planes,
 * JPEG from packed RGB, and MS-MPEG-4 v2 through libavcodec. Both JPEG paths pass a lambda to
 * Compress, which turns it into a plain function pointer for RunCompress; RunCompress installs an
 * error handler that longjmps back, so a libjpeg error becomes an empty vector plus a message.
 * Mp42Encoder keeps its codec context, frame and packet across calls. Open must succeed before
 * Encode, and each Encode converts one 4:2:2 picture to 4:2:0, sends it and expects exactly one
 * packet back.
 */
#include "FrameEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace rvfgen {

namespace {

// base must stay the first member: libjpeg hands back only the jpeg_error_mgr pointer, and
// OnJpegError casts it to the whole struct to reach jump and message.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process; this one formats the message into
// the struct and jumps back to the setjmp in RunCompress, so it never returns.
void OnJpegError(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, err->message);
  std::longjmp(err->jump, 1);
}

using FillFunction = void (*)(jpeg_compress_struct&, const void*);

// The part that a libjpeg error may jump out of: no object here has a
// destructor, so the jump skips nothing.
bool RunCompress(FillFunction fill, const void* context, unsigned char** buffer,
                 unsigned long* size, char* message) {
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnJpegError;
  // setjmp returns 0 on the first pass; a nonzero return means OnJpegError jumped here, so the
  // message is copied out and the compressor destroyed, while any buffer jpeg_mem_dest allocated
  // stays for Compress to free.
  if (setjmp(err.jump) != 0) {
    std::memcpy(message, err.message, sizeof err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // jpeg_mem_dest allocates and grows *buffer itself and reports the final length in *size once
  // jpeg_finish_compress has run.
  jpeg_mem_dest(&cinfo, buffer, size);
  fill(cinfo, context);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Runs one compression; fill sets the parameters and writes the scanlines.
template <typename Fill>
std::vector<std::uint8_t> Compress(const Fill& fill, std::string& error) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  // A capture-free lambda converts to a plain function pointer, and the context is the address of
  // fill cast back to its real type; the Fill object itself therefore lives outside the frame that
  // a libjpeg error jumps out of.
  FillFunction call = [](jpeg_compress_struct& cinfo, const void* context) {
    (*static_cast<const Fill*>(context))(cinfo);
  };
  std::vector<std::uint8_t> out;
  // The bytes are copied out on success; the libjpeg buffer is freed on both paths, and free on a
  // null pointer does nothing if no buffer was ever allocated.
  if (RunCompress(call, &fill, &buffer, &size, message))
    out.assign(buffer, buffer + size);
  else
    error = std::string("JPEG: ") + message;
  std::free(buffer);
  return out;
}

// Luma is sampled 2x1 and Cb, Cr 1x1, so chroma has half the horizontal and full vertical
// resolution and an MCU is 16 wide by 8 high; it must run after jpeg_set_defaults, which sets its
// own sampling.
void Sampling422(jpeg_compress_struct& cinfo) {
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 1;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeJpegRaw422(const YcbcrPicture& picture, int quality,
                                           std::string& error) {
  // Raw data goes in 8 rows at a time, rows padded to whole 16-pixel MCUs.
  const int yWidth = (picture.width + 15) / 16 * 16;
  // For example, width 330 pads to yWidth 336 and cWidth 168, while width 720 is already whole and
  // keeps 720 and 360.
  const int cWidth = yWidth / 2;
  // Staging rows for one band of 8 lines per plane, reused for every band.
  std::vector<std::uint8_t> rows[3] = {std::vector<std::uint8_t>(static_cast<std::size_t>(yWidth) * 8),
                                       std::vector<std::uint8_t>(static_cast<std::size_t>(cWidth) * 8),
                                       std::vector<std::uint8_t>(static_cast<std::size_t>(cWidth) * 8)};
  return Compress(
      [&](jpeg_compress_struct& cinfo) {
        cinfo.image_width = static_cast<JDIMENSION>(picture.width);
        cinfo.image_height = static_cast<JDIMENSION>(picture.height);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_YCbCr;
        // jpeg_set_defaults overwrites most compression settings, so colourspace, sampling and
        // quality are set after it.
        jpeg_set_defaults(&cinfo);
        jpeg_set_colorspace(&cinfo, JCS_YCbCr);
        Sampling422(cinfo);
        // TRUE keeps the scaled quantisation tables within baseline JPEG limits.
        jpeg_set_quality(&cinfo, quality, TRUE);
        cinfo.raw_data_in = TRUE;  // the samples are stored as they come: no conversion
        cinfo.dct_method = JDCT_ISLOW;
        jpeg_start_compress(&cinfo, TRUE);
        const std::vector<std::uint8_t>* planes[3] = {&picture.y, &picture.cb, &picture.cr};
        // Chroma planes hold width / 2 samples per row, matching the layout ToVideoRange422
        // writes.
        const int srcWidth[3] = {picture.width, picture.width / 2, picture.width / 2};
        const int dstWidth[3] = {yWidth, cWidth, cWidth};
        JSAMPROW pointers[3][8];
        JSAMPARRAY arrays[3] = {pointers[0], pointers[1], pointers[2]};
        while (cinfo.next_scanline < cinfo.image_height) {
          for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 8; ++r) {
              // Rows past the bottom repeat the last picture row; for height 243 the last band
              // starts at 240 and rows 243..247 copy row 242.
              int src = std::min<int>(static_cast<int>(cinfo.next_scanline) + r, picture.height - 1);
              std::uint8_t* dst = rows[c].data() + static_cast<std::size_t>(r) * dstWidth[c];
              const std::uint8_t* s = planes[c]->data() + static_cast<std::size_t>(src) * srcWidth[c];
              std::memcpy(dst, s, static_cast<std::size_t>(srcWidth[c]));
              // The right-hand padding repeats each row's last sample; width 330 copies 330 luma
              // samples and adds 6, and each chroma row copies 165 and adds 3.
              std::memset(dst + srcWidth[c], s[srcWidth[c] - 1], static_cast<std::size_t>(dstWidth[c] - srcWidth[c]));
              pointers[c][r] = dst;
            }
          }
          // 8 rows per call is the band height libjpeg expects for raw data when the largest
          // vertical sampling factor is 1.
          jpeg_write_raw_data(&cinfo, arrays, 8);
        }
      },
      error);
}

// Here libjpeg converts RGB to YCbCr itself before the 4:2:2 subsampling, and each scanline is
// read straight from the packed rgb buffer, one row per call.
std::vector<std::uint8_t> EncodeJpegRgb(const RgbPicture& picture, int quality, std::string& error) {
  return Compress(
      [&](jpeg_compress_struct& cinfo) {
        cinfo.image_width = static_cast<JDIMENSION>(picture.width);
        cinfo.image_height = static_cast<JDIMENSION>(picture.height);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        Sampling422(cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        cinfo.dct_method = JDCT_ISLOW;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
          // libjpeg's row type is non-const, so the pointer into the const picture is cast.
          JSAMPROW row = const_cast<JSAMPROW>(
              picture.rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * picture.width * 3);
          jpeg_write_scanlines(&cinfo, &row, 1);
        }
      },
      error);
}

// The av_*_free functions accept pointers to null, so destruction works whether Open never ran,
// failed partway or succeeded.
Mp42Encoder::~Mp42Encoder() {
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
  avcodec_free_context(&m_context);
}

bool Mp42Encoder::Open(int width, int height, int groupSize, std::string& error) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSMPEG4V2);
  if (codec == nullptr) {
    error = "libavcodec has no MS-MPEG-4 v2 encoder";
    return false;
  }
  m_context = avcodec_alloc_context3(codec);
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (m_context == nullptr || m_frame == nullptr || m_packet == nullptr) {
    error = "out of memory";
    return false;
  }
  m_context->width = width;
  m_context->height = height;
  m_context->pix_fmt = AV_PIX_FMT_YUV420P;
  // m_pts counts frames, and each pts is expressed in this time base.
  m_context->time_base = AVRational{1, 1000};
  m_context->gop_size = groupSize;
  // Without B-frames the encoder has no reordering delay, which Encode relies on when it expects a
  // packet right after each frame.
  m_context->max_b_frames = 0;
  m_context->thread_count = 1;  // one thread: the output is the same on every run
  // QSCALE selects a fixed quantiser instead of a bit rate; global_quality of FF_QP2LAMBDA * 5 is
  // quantiser 5 expressed in lambda units.
  m_context->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
  m_context->global_quality = FF_QP2LAMBDA * 5;
  // Key frames only where a group starts, not at scene changes.
  av_opt_set_int(m_context, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  int rc = avcodec_open2(m_context, codec, nullptr);
  if (rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    error = std::string("cannot open the MS-MPEG-4 v2 encoder: ") + text;
    return false;
  }
  // The frame buffer is allocated once with the context's format and size and is refilled by every
  // Encode.
  m_frame->format = AV_PIX_FMT_YUV420P;
  m_frame->width = width;
  m_frame->height = height;
  if (av_frame_get_buffer(m_frame, 0) < 0) {
    error = "out of memory";
    return false;
  }
  return true;
}

bool Mp42Encoder::Encode(const YcbcrPicture& picture, std::vector<std::uint8_t>& out, bool& key,
                         std::string& error) {
  // If the encoder still holds a reference to the previous frame's buffer, this gives the frame a
  // fresh buffer so the copy below cannot change data in use.
  if (av_frame_make_writable(m_frame) < 0) {
    error = "out of memory";
    return false;
  }
  // 4:2:2 to 4:2:0: chroma of two lines averaged.
  const int cw = picture.width / 2;
  // Copied row by row because the frame's linesize may be larger than the picture width.
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(m_frame->data[0] + static_cast<std::ptrdiff_t>(y) * m_frame->linesize[0],
                picture.y.data() + static_cast<std::size_t>(y) * picture.width,
                static_cast<std::size_t>(picture.width));
  // Output chroma row y averages source rows 2y and 2y+1 with rounding, so samples 100 and 103
  // give (203 + 1) / 2 = 102; with an odd height the last source row is not used.
  for (int y = 0; y < picture.height / 2; ++y) {
    for (int p = 1; p <= 2; ++p) {
      const std::vector<std::uint8_t>& plane = p == 1 ? picture.cb : picture.cr;
      const std::uint8_t* a = plane.data() + static_cast<std::size_t>(2 * y) * cw;
      const std::uint8_t* b = a + cw;
      std::uint8_t* d = m_frame->data[p] + static_cast<std::ptrdiff_t>(y) * m_frame->linesize[p];
      for (int x = 0; x < cw; ++x) d[x] = static_cast<std::uint8_t>((a[x] + b[x] + 1) / 2);
    }
  }
  m_frame->pts = m_pts++;
  m_frame->quality = m_context->global_quality;
  // Reset on each call because the frame is reused; NONE leaves the choice of frame type to the
  // encoder and its group size.
  m_frame->pict_type = AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(m_context, m_frame) < 0) {
    error = "the MS-MPEG-4 v2 encoder refused a frame";
    return false;
  }
  // A negative result here, including a request for more input, is reported as a failure because
  // one packet is expected per frame.
  int rc = avcodec_receive_packet(m_context, m_packet);
  if (rc < 0) {
    error = "the MS-MPEG-4 v2 encoder gave no packet for a frame";
    return false;
  }
  out.assign(m_packet->data, m_packet->data + m_packet->size);
  key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
  // Unreferencing releases the packet's data so the same packet can be filled by the next call.
  av_packet_unref(m_packet);
  return true;
}

}  // namespace rvfgen
