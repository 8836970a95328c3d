// Pictures, DIBs and sequences shared by the compression manager and codec
// family tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vfw/Vfw.h"

namespace vfwtest {

using win::BITMAPINFOHEADER;

// Picture layouts the helpers build and compare: 5-5-5 RGB and 24-bit BGR as BI_RGB, and packed
// YUY2 by its four-character code.
enum class Kind { Rgb555, Bgr24, Yuy2 };

inline const char* KindName(Kind k) {
  switch (k) {
    case Kind::Rgb555: return "Rgb555";
    case Kind::Bgr24: return "Bgr24";
    case Kind::Yuy2: return "Yuy2";
  }
  return "?";
}

// Header of an uncompressed picture of `kind`; a negative height still gives a positive image size
// because the line count is taken as an absolute value.
inline BITMAPINFOHEADER RawHeader(Kind kind, int width, int height) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = width;
  b.biHeight = height;
  b.biPlanes = 1;
  // YUY2 and 5-5-5 both take two bytes per pixel; only BGR takes three.
  b.biBitCount = kind == Kind::Bgr24 ? 24 : 16;
  b.biCompression = kind == Kind::Yuy2 ? win::MakeFourCC("YUY2") : win::BI_RGB;
  b.biSizeImage = win::DibStride(width, b.biBitCount) * static_cast<win::DWORD>(std::abs(height));
  return b;
}

struct Rgb {
  int r, g, b;
};

// A camera-like test scene at time `t`: smooth gradients, a bright bar along
// the top and a disc that moves, so a flipped or shifted picture is obvious.
inline Rgb Scene(int x, int y, int width, int height, int t) {
  int r = (x * 200) / width + 20;
  int g = (y * 180) / height + 30;
  int b = 120 + ((x + y) % 64);
  if (y < height / 8) r = g = b = 235;  // bright bar at the top
  // The disc starts a quarter of the way across and moves 4 pixels right per frame, e.g. centre
  // (80, 120) at t = 0 and (92, 120) at t = 3 for 320x240.
  int cx = width / 4 + t * 4, cy = height / 2;
  int dx = x - cx, dy = y - cy;
  // Radius is height / 6, so 40 pixels at height 240; the disc is drawn over the bar if they meet.
  if (dx * dx + dy * dy < (height / 6) * (height / 6)) {
    r = 200;
    g = 40;
    b = 60;
  }
  return {r, g, b};
}

struct Dib {
  BITMAPINFOHEADER bih{};
  // Built by EmptyDib from RawHeader, so the size matches the header as long as both are made
  // together.
  std::vector<std::uint8_t> bits;  // exactly biSizeImage bytes

  // Any compression other than BI_RGB is reported as YUY2; among BI_RGB pictures only 24 bits
  // means BGR.
  Kind kind() const {
    if (bih.biCompression != win::BI_RGB) return Kind::Yuy2;
    return bih.biBitCount == 24 ? Kind::Bgr24 : Kind::Rgb555;
  }
  int width() const { return bih.biWidth; }
  int lines() const { return std::abs(bih.biHeight); }
  std::size_t stride() const { return win::DibStride(bih.biWidth, bih.biBitCount); }
  // Byte offset of the row that shows picture line y (0 = top line).
  std::size_t Row(int y) const {
    int row = bih.biHeight > 0 ? lines() - 1 - y : y;
    return stride() * static_cast<std::size_t>(row);
  }
};

inline Dib EmptyDib(Kind kind, int width, int height, std::uint8_t fill = 0) {
  Dib d;
  d.bih = RawHeader(kind, width, height);
  d.bits.assign(d.bih.biSizeImage, fill);
  return d;
}

inline std::uint8_t Clamp8(double v) {
  // Rounds to the nearest integer before clamping, so -3.4 gives 0 and 255.6 gives 255.
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Video-range BT.601, as MPEG-4 and the converters use.
inline void ToYuv(Rgb c, double* y, double* u, double* v) {
  *y = 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0;
  *u = 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0;
  *v = 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0;
}

// Each pixel comes from Scene at its picture line, written through Row so either row order shows
// the same picture.
inline Dib SceneDib(Kind kind, int width, int height, int t) {
  Dib d = EmptyDib(kind, width, height);
  int h = d.lines();
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = d.bits.data() + d.Row(y);
    for (int x = 0; x < width; ++x) {
      Rgb c = Scene(x, y, width, h, t);
      if (kind == Kind::Bgr24) {
        row[3 * x] = static_cast<std::uint8_t>(c.b);
        row[3 * x + 1] = static_cast<std::uint8_t>(c.g);
        row[3 * x + 2] = static_cast<std::uint8_t>(c.r);
      } else if (kind == Kind::Rgb555) {
        // Keeps the top five bits of each channel, red highest: (200, 40, 60) packs to 0x64A7,
        // stored low byte first as A7 64.
        std::uint16_t w = static_cast<std::uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
        row[2 * x] = static_cast<std::uint8_t>(w);
        row[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
      } else {
        double yy, u, v;
        ToYuv(c, &yy, &u, &v);
        // Even bytes hold luma; the odd byte holds U for even x and V for odd x, each taken from
        // that pixel's own colour.
        row[2 * x] = Clamp8(yy);
        // Chroma of the pair from its left pixel's neighbourhood is fine here.
        row[2 * x + 1] = (x % 2 == 0) ? Clamp8(u) : Clamp8(v);
      }
    }
  }
  return d;
}

// Mean square error over the samples a DIB holds (R, G, B scaled to 8 bits,
// or the Y, U, V bytes of YUY2), as PSNR in dB; 99 for identical pictures.
inline double Psnr(const Dib& a, const Dib& b) {
  // Both DIBs are read with a's kind, width and line count, so they must share layout and size.
  double sum = 0;
  std::size_t n = 0;
  int h = a.lines();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* ra = a.bits.data() + a.Row(y);
    const std::uint8_t* rb = b.bits.data() + b.Row(y);
    for (int x = 0; x < a.width(); ++x) {
      int sa[3], sb[3], count = 3;
      if (a.kind() == Kind::Rgb555) {
        unsigned wa = ra[2 * x] | (ra[2 * x + 1] << 8), wb = rb[2 * x] | (rb[2 * x + 1] << 8);
        for (int i = 0; i < 3; ++i) {
          // 5-bit levels are scaled back to 8 bits; i = 0, 1, 2 gives blue, green, red.
          sa[i] = ((wa >> (5 * i)) & 31) << 3;
          sb[i] = ((wb >> (5 * i)) & 31) << 3;
        }
      } else if (a.kind() == Kind::Bgr24) {
        for (int i = 0; i < 3; ++i) {
          sa[i] = ra[3 * x + i];
          sb[i] = rb[3 * x + i];
        }
      } else {
        // For YUY2 each pixel contributes its luma byte and one chroma byte.
        count = 2;
        for (int i = 0; i < 2; ++i) {
          sa[i] = ra[2 * x + i];
          sb[i] = rb[2 * x + i];
        }
      }
      for (int i = 0; i < count; ++i) {
        double d = sa[i] - sb[i];
        sum += d * d;
        ++n;
      }
    }
  }
  if (sum == 0) return 99.0;
  // n counts samples, not pixels: 320x240 BGR gives 230400, and an error of 1 in every sample
  // gives 10 log10(65025), about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

struct Coded {
  std::vector<std::uint8_t> bytes;
  // Taken from AVIIF_KEYFRAME in the flags ICCompress returned for the frame.
  bool key;
};

inline BITMAPINFOHEADER CodedHeader(win::DWORD fourcc, int width, int height, win::DWORD size) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = width;
  b.biHeight = height;
  b.biPlanes = 1;
  // The bit count is fixed at 24 whatever the fourcc.
  b.biBitCount = 24;
  b.biCompression = fourcc;
  b.biSizeImage = size;
  return b;
}

// An open compressor or decompressor, closed at the end of its scope.
struct Hic {
  vfw::HIC h = nullptr;
  explicit Hic(vfw::HIC hic) : h(hic) {}
  // Releases the handle when it was opened; copying is deleted so one handle is never closed
  // twice.
  ~Hic() {
    if (h != nullptr) vfw::ICClose(h);
  }
  Hic(const Hic&) = delete;
  Hic& operator=(const Hic&) = delete;
  // Pointer arguments are passed as integers in the message parameters.
  vfw::LRESULT Send(vfw::UINT msg, const void* a = nullptr, std::uintptr_t b = 0) {
    return vfw::ICSendMessage(h, msg, reinterpret_cast<std::uintptr_t>(a), b);
  }
  vfw::LRESULT Send(vfw::UINT msg, const void* a, const void* b) {
    return Send(msg, a, reinterpret_cast<std::uintptr_t>(b));
  }
};

struct EncodeOptions {
  int width = 320;
  int height = 240;
  int frames = 8;
  win::LONG keyRate = 0;
  win::DWORD quality = 7500;
  // Frame numbers, counted from 0, for which ICCompress is asked for a key frame.
  std::vector<int> keyRequests;
};

// Compresses `frames` scene pictures through an opened compressor.
inline std::vector<Coded> Encode(win::DWORD fourcc, Kind kind, const EncodeOptions& o) {
  Hic c(vfw::ICOpen(vfw::ICTYPE_VIDEO, fourcc, vfw::ICMODE_COMPRESS));
  EXPECT_NE(c.h, nullptr);
  // An open failure is recorded and yields no frames.
  if (c.h == nullptr) return {};
  vfw::ICCOMPRESSFRAMES frames{};
  frames.lKeyRate = o.keyRate;
  frames.lQuality = static_cast<win::LONG>(o.quality);
  // Message order: frames info, then get format, then begin, then one ICCompress per frame, then
  // end.
  EXPECT_EQ(c.Send(vfw::ICM_COMPRESS_FRAMES_INFO, &frames, sizeof frames), vfw::ICERR_OK);
  BITMAPINFOHEADER in = RawHeader(kind, o.width, o.height);
  BITMAPINFOHEADER out{};
  EXPECT_EQ(c.Send(vfw::ICM_COMPRESS_GET_FORMAT, &in, &out), vfw::ICERR_OK);
  // The size the compressor reports in its output format is used as the buffer size for every
  // frame.
  const win::DWORD capacity = out.biSizeImage;
  EXPECT_EQ(c.Send(vfw::ICM_COMPRESS_BEGIN, &in, &out), vfw::ICERR_OK);
  std::vector<Coded> coded;
  for (int t = 0; t < o.frames; ++t) {
    Dib picture = SceneDib(kind, o.width, o.height, t);
    std::vector<std::uint8_t> buffer(capacity);
    // ICCompress overwrites biSizeImage with the coded size, so it is reset before each frame.
    out.biSizeImage = capacity;
    win::DWORD outFlags = 0xFFFF, ckid = 0;
    bool request = std::find(o.keyRequests.begin(), o.keyRequests.end(), t) != o.keyRequests.end();
    win::DWORD r = vfw::ICCompress(c.h, request ? vfw::ICCOMPRESS_KEYFRAME : 0, &out, buffer.data(),
                                   &picture.bih, picture.bits.data(), &ckid, &outFlags, t, 0, o.quality,
                                   nullptr, nullptr);
    EXPECT_EQ(r, static_cast<win::DWORD>(vfw::ICERR_OK)) << "frame " << t;
    EXPECT_GT(out.biSizeImage, 0u);
    EXPECT_LE(out.biSizeImage, capacity);
    // The min keeps the coded bytes within the buffer even if the reported size is larger.
    buffer.resize(std::min<std::size_t>(out.biSizeImage, capacity));
    coded.push_back({buffer, (outFlags & vfw::AVIIF_KEYFRAME) != 0});
  }
  EXPECT_EQ(c.Send(vfw::ICM_COMPRESS_END), vfw::ICERR_OK);
  return coded;
}

// An opened and begun decompressor into DIBs of one kind.
struct Decoder {
  Hic d;
  BITMAPINFOHEADER in;
  BITMAPINFOHEADER out;
  Decoder(win::DWORD fourcc, Kind kind, int width, int height)
      : d(vfw::ICOpen(vfw::ICTYPE_VIDEO, fourcc, vfw::ICMODE_DECOMPRESS)),
        in(CodedHeader(fourcc, width, height, 0)),
        out(RawHeader(kind, width, height)) {
    EXPECT_NE(d.h, nullptr);
    // Decompression is begun once here; each Run decodes one frame with the same headers.
    EXPECT_EQ(d.Send(vfw::ICM_DECOMPRESS_BEGIN, &in, &out), vfw::ICERR_OK);
  }
  win::DWORD Run(win::DWORD flags, const std::vector<std::uint8_t>& data, Dib& picture) {
    // The input size is updated per frame because coded frames differ in length; the header starts
    // at 0.
    in.biSizeImage = static_cast<win::DWORD>(data.size());
    return vfw::ICDecompress(d.h, flags, &in, const_cast<std::uint8_t*>(data.data()), &picture.bih,
                             picture.bits.data());
  }
};

// ICERR_OK as a DWORD, for comparing the results of ICCompress and ICDecompress.
constexpr win::DWORD kOk = static_cast<win::DWORD>(vfw::ICERR_OK);

}  // namespace vfwtest
