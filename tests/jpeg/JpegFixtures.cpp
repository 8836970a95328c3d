/*
 * Builds the JPEG data the JPEG family's tests compare against. MakeBgr makes a repeatable packed
 * BGR picture, and Compress turns it into a libjpeg stream at a chosen chroma sampling, quality
 * and scan mode. TurboBgr and ReferenceYuy2 decode a stream back into the expected BGR or YUY2
 * output, and Psnr measures how close a decode comes to its source. Each function creates and
 * destroys its own codec state, so calls share nothing and may come in any order.
 */
#include "JpegFixtures.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>
#include <turbojpeg.h>

namespace jpegtest {

std::string Name(Sampling s) {
  switch (s) {
    case Sampling::S444: return "444";
    case Sampling::S422: return "422";
    case Sampling::S420: return "420";
    case Sampling::Grey: return "grey";
    case Sampling::LumaHalfWidth: return "lumaHalfWidth";
  }
  return "?";
}

Bytes MakeBgr(int width, int height, uint32_t seed) {
  Bytes out(static_cast<size_t>(width) * height * 3);
  // Each seed starts a different state, and the same arguments always give the same picture.
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // The top three bits give 0..7, so the noise runs from -4 to 3.
      const int noise = static_cast<int>(state >> 29) - 4;
      // Blue rises left to right, green top to bottom and red along the diagonal; for example, x =
      // 80 in a 160-wide picture gives b = 255 * 80 / 160 = 127.
      int b = 255 * x / width, g = 255 * y / height, r = (x + y) * 255 / (width + height);
      if (((x / 40) + (y / 30)) % 5 == 0) {  // blocks with hard edges
        b = 255 - b;
        r = 230;
      }
      uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 3];
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = clamp(b + noise);
      p[1] = clamp(g + noise);
      p[2] = clamp(r + noise);
    }
  }
  return out;
}

Bytes Compress(const Bytes& bgr, int width, int height, Sampling sampling, int quality,
               bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (sampling == Sampling::Grey) {
    jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  } else {
    // Rows are indexed by the Sampling value and hold h,v factor pairs for Y, Cb and Cr. The Grey
    // row stays empty because Grey takes the other branch. S420 gives luma 2x2 over chroma 1x1,
    // and LumaHalfWidth gives chroma 2x1 over luma 1x1.
    const int factors[][6] = {{1, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1},
                              {}, {1, 1, 2, 1, 2, 1}};
    const int* f = factors[static_cast<int>(sampling)];
    for (int i = 0; i < 3; ++i) {
      c.comp_info[i].h_samp_factor = f[2 * i];
      c.comp_info[i].v_samp_factor = f[2 * i + 1];
    }
  }
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&bgr[static_cast<size_t>(c.next_scanline) * width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // jpeg_mem_dest allocated the buffer itself, so the stream is copied out before the buffer is
  // freed.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

Bytes TurboBgr(const Bytes& jpeg, int* width, int* height) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, samp = 0, space = 0;
  // On failure the handle is destroyed before throwing so that it is not leaked.
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &samp, &space) != 0) {
    tjDestroy(tj);
    throw std::runtime_error("not a JPEG");
  }
  Bytes out(static_cast<size_t>(w) * h * 3);
  const int r = tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), w, 0, h, TJPF_BGR, 0);
  tjDestroy(tj);
  if (r != 0) throw std::runtime_error("TurboJPEG decode failed");
  if (width) *width = w;
  if (height) *height = h;
  return out;
}

Bytes ReferenceYuy2(const Bytes& jpeg, int dibWidth, int dibHeight) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), jpeg.size());
  jpeg_read_header(&c, TRUE);
  // Requesting YCbCr keeps the stream's own components instead of converting to RGB; a grey stream
  // stays at one component.
  if (c.jpeg_color_space != JCS_GRAYSCALE) c.out_color_space = JCS_YCbCr;
  // With fancy upsampling off, libjpeg repeats each chroma sample instead of interpolating, which
  // is what the YUY2 reference describes.
  c.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&c);
  const int w = static_cast<int>(c.output_width), comps = c.output_components;
  Bytes line(static_cast<size_t>(w) * comps);
  Bytes out(static_cast<size_t>(dibWidth) * 2 * dibHeight, 0);
  while (c.output_scanline < c.output_height) {
    const int y = static_cast<int>(c.output_scanline);
    JSAMPROW row = line.data();
    jpeg_read_scanlines(&c, &row, 1);
    auto at = [&](int x, int k) -> int { return comps == 1 ? (k == 0 ? line[x] : 128) : line[x * 3 + k]; };
    uint8_t* o = &out[static_cast<size_t>(y) * dibWidth * 2];
    for (int x = 0; x < w; x += 2) {
      // With an odd width the last pixel pairs with itself: its Y is written twice and its chroma
      // is one sample, not a mean.
      const int x1 = x + 1 < w ? x + 1 : x;
      o[2 * x + 0] = static_cast<uint8_t>(at(x, 0));
      // This is the rounded mean of the pair's two samples; for example, Cb 100 and 101 give (201
      // + 1) >> 1 = 101.
      o[2 * x + 1] = static_cast<uint8_t>((at(x, 1) + at(x1, 1) + 1) >> 1);
      o[2 * x + 2] = static_cast<uint8_t>(at(x1, 0));
      o[2 * x + 3] = static_cast<uint8_t>((at(x, 2) + at(x1, 2) + 1) >> 1);
    }
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  // Identical inputs have no error and would divide by zero in the log, so 99 dB stands for a
  // perfect match.
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace jpegtest
