// Real MPEG-4 through the XviD family and the real engine: pictures encoded
// with KVX_EncodeFrame come back through KVX_DecodeFrame, and libavcodec's
// own MPEG-4 decoder reads the same bitstream frame for frame.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KvxCodec.h"
#include "tests/support/CodecParams.h"

namespace {

constexpr uint32_t kXvid = KVX_FOURCC('X', 'V', 'I', 'D');
using Bytes = std::vector<uint8_t>;

// A planar 4:2:0 picture, Y then U then V, each full-size or half-size.
struct Yuv {
  int width = 0, height = 0;
  Bytes y, u, v;
};

// A moving scene: a smooth background, a drifting bright square and fine
// texture, so that motion search and rate control have real work.
Yuv Scene(int width, int height, int t) {
  Yuv p{width, height, Bytes(size_t(width) * height), Bytes(size_t(width / 2) * (height / 2)),
        Bytes(size_t(width / 2) * (height / 2))};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double v = 110 + 50 * std::sin((x + 2 * t) * 0.045) * std::cos((y - t) * 0.035) +
                 12 * std::sin(x * 0.7) * std::sin(y * 0.9);
      const int sx = 40 + 3 * t, sy = 30 + 2 * t;
      if (x >= sx && x < sx + 48 && y >= sy && y < sy + 48) v = 220;
      p.y[size_t(y) * width + x] = uint8_t(std::clamp(v, 16.0, 235.0));
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      p.u[size_t(y) * (width / 2) + x] = uint8_t(128 + 40 * std::sin((x + t) * 0.05));
      p.v[size_t(y) * (width / 2) + x] = uint8_t(128 + 40 * std::cos((y + t) * 0.06));
    }
  }
  return p;
}

// YV12 holds V before U; I420 U before V.
Bytes ToPlanar(const Yuv& p, bool yv12) {
  Bytes out;
  out.insert(out.end(), p.y.begin(), p.y.end());
  const Bytes& first = yv12 ? p.v : p.u;
  const Bytes& second = yv12 ? p.u : p.v;
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

Yuv FromPlanar(const uint8_t* data, int width, int height, bool yv12) {
  Yuv p{width, height, {}, {}, {}};
  const size_t ys = size_t(width) * height, cs = size_t(width / 2) * (height / 2);
  p.y.assign(data, data + ys);
  Bytes first(data + ys, data + ys + cs), second(data + ys + cs, data + ys + 2 * cs);
  p.u = yv12 ? second : first;
  p.v = yv12 ? first : second;
  return p;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sse += d * d;
  }
  if (sse == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sse);
}

double Psnr(const Yuv& a, const Yuv& b) {
  Bytes x, y;
  for (const Bytes* p : {&a.y, &a.u, &a.v}) x.insert(x.end(), p->begin(), p->end());
  for (const Bytes* p : {&b.y, &b.u, &b.v}) y.insert(y.end(), p->begin(), p->end());
  return Psnr(x.data(), y.data(), x.size());
}

struct Packet {
  Bytes data;
  bool intra = false;
};

KVX_HANDLE Acquire(uint32_t mode, uint32_t format, int width, int height, CodecParams* out,
                   uint32_t quality = 75) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, mode);
  if (h == nullptr) return nullptr;
  CodecParams p = testsupport::GetParams(h);
  p.pixelFormat = format;
  p.width = width;
  p.height = height;
  p.flags = 1;
  p.quality = quality;
  EXPECT_EQ(KVX_SetParam(h, &p), CODEC_OK);
  if (out != nullptr) *out = p;
  return h;
}

class XvidRealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KVX_ENGINE_DIR", RVF_BINARY_DIR "/lib", 1);
    ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
    KVX_HANDLE probe = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_DECODE);
    ASSERT_NE(probe, nullptr) << "libXviD.so did not register";
    KVX_ReleaseCodec(probe);
  }
  void TearDown() override { KVX_CodecClose(); }

  // Encodes the pictures (each `imageSize` bytes) with key frames asked for
  // at `keys`; every call must succeed.
  static std::vector<Packet> EncodeAll(KVX_HANDLE h, const CodecParams& p,
                                       const std::vector<Bytes>& pictures,
                                       const std::vector<int>& keys) {
    std::vector<Packet> out;
    Bytes buffer(p.compressedSize);
    for (size_t i = 0; i < pictures.size(); ++i) {
      uint32_t size = p.compressedSize;
      uint32_t flags = std::count(keys.begin(), keys.end(), int(i)) ? 1 : 0;
      EXPECT_EQ(KVX_EncodeFrame(h, pictures[i].data(), buffer.data(), &size, &flags), CODEC_OK)
          << "frame " << i;
      EXPECT_GT(size, 0u);
      EXPECT_LE(size, p.compressedSize);
      out.push_back({Bytes(buffer.begin(), buffer.begin() + size), flags == 1});
    }
    return out;
  }
};

// With the engines of the build present, XviD heads the codec table.
TEST_F(XvidRealEngine, RegisteredAheadOfTheOtherFamilies) {
  std::vector<std::string> names;
  KVX_EnumCodec([](const char* name, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(name);
    return 1;
  }, &names);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "XviD");
  EXPECT_EQ(std::count(names.begin(), names.end(), "XviD"), 1);
}

// libavcodec's MPEG-4 decoder over the packets, as planar 4:2:0 pictures.
struct AvDecoded {
  std::vector<Yuv> pictures;
  std::vector<bool> keys;
};

AvDecoded DecodeWithLibavcodec(const std::vector<Packet>& packets) {
  AvDecoded out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  EXPECT_NE(codec, nullptr);
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
      Yuv p{frame->width, frame->height, {}, {}, {}};
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? frame->width / 2 : frame->width;
        const int hgt = plane ? frame->height / 2 : frame->height;
        Bytes& dst = plane == 0 ? p.y : plane == 1 ? p.u : p.v;
        for (int row = 0; row < hgt; ++row) {
          const uint8_t* src = frame->data[plane] + size_t(row) * frame->linesize[plane];
          dst.insert(dst.end(), src, src + w);
        }
      }
      out.pictures.push_back(std::move(p));
      out.keys.push_back(frame->key_frame != 0 && frame->pict_type == AV_PICTURE_TYPE_I);
      av_frame_unref(frame);
    }
  };
  for (const Packet& packet : packets) {
    EXPECT_EQ(av_new_packet(pkt, int(packet.data.size())), 0);
    std::memcpy(pkt->data, packet.data.data(), packet.data.size());
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    av_packet_unref(pkt);
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

TEST_F(XvidRealEngine, ThirtyPicturesRoundTripAndDecodeInLibavcodec) {
  constexpr int kW = 352, kH = 288, kFrames = 30;
  const std::vector<int> keys = {7, 23};  // asked for; frame 0 is one anyway

  CodecParams ep;
  KVX_HANDLE enc = Acquire(CODEC_MODE_ENCODE, KVX_FMT_YV12, kW, kH, &ep, 75);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(ep.bitsPerPixel, 12);
  EXPECT_EQ(ep.imageSize, 202752u);
  std::vector<Yuv> scenes;
  std::vector<Bytes> pictures;
  for (int t = 0; t < kFrames; ++t) {
    scenes.push_back(Scene(kW, kH, t));
    Bytes pic = ToPlanar(scenes.back(), true);
    pic.resize(ep.imageSize);
    pictures.push_back(std::move(pic));
  }
  const std::vector<Packet> packets = EncodeAll(enc, ep, pictures, keys);
  ASSERT_EQ(packets.size(), size_t(kFrames));
  EXPECT_TRUE(packets[0].intra);
  for (int k : keys) EXPECT_TRUE(packets[k].intra) << "frame " << k;
  size_t total = 0;
  for (const Packet& p : packets) total += p.data.size();
  EXPECT_LT(total, size_t(kFrames) * 202752 / 10);  // it does compress

  // Through the family.
  CodecParams dp;
  KVX_HANDLE dec = Acquire(CODEC_MODE_DECODE, KVX_FMT_YV12, kW, kH, &dp);
  ASSERT_NE(dec, nullptr);
  std::vector<Yuv> ours;
  double minPsnr = 99, sumPsnr = 0;
  for (int i = 0; i < kFrames; ++i) {
    Bytes picture(dp.imageSize);
    uint32_t size = uint32_t(packets[i].data.size()), flags = 0;
    ASSERT_EQ(KVX_DecodeFrame(dec, picture.data(), packets[i].data.data(), &size, &flags), CODEC_OK)
        << "frame " << i;
    // Bytes used: the frame, less any stuffing after its last macroblock.
    EXPECT_LE(size, packets[i].data.size());
    EXPECT_GE(size + 4, packets[i].data.size());
    ours.push_back(FromPlanar(picture.data(), kW, kH, true));
    const double psnr = Psnr(ours.back(), scenes[i]);
    minPsnr = std::min(minPsnr, psnr);
    sumPsnr += psnr;
  }
  std::printf("XviD quality 75, 352x288 YV12, %d frames: %zu bytes, PSNR min %.2f dB, mean %.2f dB\n",
              kFrames, total, minPsnr, sumPsnr / kFrames);
  RecordProperty("psnr_min_db", std::to_string(minPsnr));
  EXPECT_GT(minPsnr, 30.0);

  // The same bitstream through libavcodec, frame for frame.
  const AvDecoded av = DecodeWithLibavcodec(packets);
  ASSERT_EQ(av.pictures.size(), size_t(kFrames));
  double minAgreement = 99;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(av.pictures[i].width, kW);
    ASSERT_EQ(av.pictures[i].height, kH);
    EXPECT_EQ(av.keys[i], packets[i].intra) << "frame " << i;
    minAgreement = std::min(minAgreement, Psnr(av.pictures[i], ours[i]));
    EXPECT_GT(Psnr(av.pictures[i], scenes[i]), 30.0) << "frame " << i;
  }
  std::printf("libavcodec against the family's decoder: PSNR min %.2f dB\n", minAgreement);
  EXPECT_GT(minAgreement, 45.0);
}

// A decoder started at a later key frame needs nothing before it.
TEST_F(XvidRealEngine, DecodingCanStartAtAnyKeyFrame) {
  constexpr int kW = 176, kH = 144;
  CodecParams ep;
  KVX_HANDLE enc = Acquire(CODEC_MODE_ENCODE, KVX_FMT_I420, kW, kH, &ep);
  std::vector<Bytes> pictures;
  std::vector<Yuv> scenes;
  for (int t = 0; t < 8; ++t) {
    scenes.push_back(Scene(kW, kH, t));
    Bytes pic = ToPlanar(scenes.back(), false);
    pic.resize(ep.imageSize);
    pictures.push_back(pic);
  }
  const std::vector<Packet> packets = EncodeAll(enc, ep, pictures, {5});
  ASSERT_TRUE(packets[5].intra);

  CodecParams dp;
  KVX_HANDLE dec = Acquire(CODEC_MODE_DECODE, KVX_FMT_I420, kW, kH, &dp);
  for (int i = 5; i < 8; ++i) {
    Bytes picture(dp.imageSize);
    uint32_t size = uint32_t(packets[i].data.size()), flags = 0;
    ASSERT_EQ(KVX_DecodeFrame(dec, picture.data(), packets[i].data.data(), &size, &flags), CODEC_OK);
    EXPECT_GT(Psnr(FromPlanar(picture.data(), kW, kH, false), scenes[i]), 30.0) << "frame " << i;
  }
}

// --- Colour spaces -----------------------------------------------------------

// An RGB picture, top row first: red above, blue below, with a green bar
// and a gradient, so that a flipped picture or swapped channels show.
struct Rgb {
  int width, height;
  std::vector<uint8_t> px;  // r, g, b per pixel, top-down
  uint8_t* at(int x, int y) { return &px[(size_t(y) * width + x) * 3]; }
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * width + x) * 3]; }
};

Rgb TestCard(int w, int h) {
  Rgb p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* c = p.at(x, y);
      const uint8_t ramp = uint8_t(40 + 160 * x / w);
      if (y < h / 2) {
        c[0] = 200; c[1] = 40; c[2] = ramp / 4;
      } else {
        c[0] = ramp / 4; c[1] = 40; c[2] = 200;
      }
      if (x >= w / 2 - 8 && x < w / 2 + 8) { c[0] = 30; c[1] = 200; c[2] = 30; }
    }
  }
  return p;
}

// BT.601 video range, as the codec core converts.
void RgbToYuv(const uint8_t* c, double* y, double* u, double* v) {
  *y = 16 + (65.738 * c[0] + 129.057 * c[1] + 25.064 * c[2]) / 256;
  *u = 128 + (-37.945 * c[0] - 74.494 * c[1] + 112.439 * c[2]) / 256;
  *v = 128 + (112.439 * c[0] - 94.154 * c[1] - 18.285 * c[2]) / 256;
}
void YuvToRgb(double y, double u, double v, uint8_t* c) {
  const double r = 1.164 * (y - 16) + 1.596 * (v - 128);
  const double g = 1.164 * (y - 16) - 0.392 * (u - 128) - 0.813 * (v - 128);
  const double b = 1.164 * (y - 16) + 2.017 * (u - 128);
  c[0] = uint8_t(std::clamp(std::lround(r), 0L, 255L));
  c[1] = uint8_t(std::clamp(std::lround(g), 0L, 255L));
  c[2] = uint8_t(std::clamp(std::lround(b), 0L, 255L));
}

// Writes the picture in a family pixel format as the engine lays it out: RGB
// bottom-up, YUV top-down, rows without padding (the width is a multiple of
// 4, so DIB rows need none).
Bytes Pack(const Rgb& p, uint32_t format, size_t imageSize) {
  const int w = p.width, h = p.height;
  Bytes out(imageSize);
  if (format == KVX_FMT_RGB3 || format == KVX_FMT_RGB2) {
    const int bpp = format == KVX_FMT_RGB3 ? 3 : 2;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = &out[size_t(h - 1 - y) * w * bpp];  // bottom-up
      for (int x = 0; x < w; ++x) {
        const uint8_t* c = p.at(x, y);
        if (bpp == 3) {
          row[3 * x] = c[2]; row[3 * x + 1] = c[1]; row[3 * x + 2] = c[0];
        } else {
          const uint16_t word = uint16_t(((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3));
          row[2 * x] = uint8_t(word); row[2 * x + 1] = uint8_t(word >> 8);
        }
      }
    }
    return out;
  }
  std::vector<double> Y(size_t(w) * h), U(Y.size()), V(Y.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) RgbToYuv(p.at(x, y), &Y[size_t(y) * w + x], &U[size_t(y) * w + x], &V[size_t(y) * w + x]);
  if (format == KVX_FMT_YUY2) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; x += 2) {
        const size_t i = size_t(y) * w + x;
        uint8_t* q = &out[i * 2];
        q[0] = uint8_t(Y[i]); q[1] = uint8_t((U[i] + U[i + 1]) / 2);
        q[2] = uint8_t(Y[i + 1]); q[3] = uint8_t((V[i] + V[i + 1]) / 2);
      }
    }
    return out;
  }
  Yuv yuv{w, h, Bytes(size_t(w) * h), Bytes(size_t(w / 2) * (h / 2)), Bytes(size_t(w / 2) * (h / 2))};
  for (size_t i = 0; i < Y.size(); ++i) yuv.y[i] = uint8_t(Y[i]);
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      const size_t i = size_t(2 * y) * w + 2 * x;
      yuv.u[size_t(y) * (w / 2) + x] = uint8_t((U[i] + U[i + 1] + U[i + w] + U[i + w + 1]) / 4);
      yuv.v[size_t(y) * (w / 2) + x] = uint8_t((V[i] + V[i + 1] + V[i + w] + V[i + w + 1]) / 4);
    }
  }
  Bytes planar = ToPlanar(yuv, format == KVX_FMT_YV12);
  std::copy(planar.begin(), planar.end(), out.begin());
  return out;
}

Rgb Unpack(const Bytes& in, uint32_t format, int w, int h) {
  Rgb p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* c = p.at(x, y);
      if (format == KVX_FMT_RGB3) {
        const uint8_t* q = &in[(size_t(h - 1 - y) * w + x) * 3];
        c[0] = q[2]; c[1] = q[1]; c[2] = q[0];
      } else if (format == KVX_FMT_RGB2) {
        const uint8_t* q = &in[(size_t(h - 1 - y) * w + x) * 2];
        const uint16_t word = uint16_t(q[0] | (q[1] << 8));
        c[0] = uint8_t(((word >> 10) & 31) << 3);
        c[1] = uint8_t(((word >> 5) & 31) << 3);
        c[2] = uint8_t((word & 31) << 3);
      } else if (format == KVX_FMT_YUY2) {
        const uint8_t* q = &in[(size_t(y) * w + (x & ~1)) * 2];
        YuvToRgb(q[(x & 1) * 2], q[1], q[3], c);
      } else {
        const Yuv yuv = FromPlanar(in.data(), w, h, format == KVX_FMT_YV12);
        // (slow but small pictures)
        YuvToRgb(yuv.y[size_t(y) * w + x], yuv.u[size_t(y / 2) * (w / 2) + x / 2],
                 yuv.v[size_t(y / 2) * (w / 2) + x / 2], c);
      }
    }
  }
  return p;
}

double MeanError(const Rgb& a, const Rgb& b) {
  double sum = 0;
  for (size_t i = 0; i < a.px.size(); ++i) sum += std::abs(int(a.px[i]) - int(b.px[i]));
  return sum / double(a.px.size());
}

// Encodes the card in one format and decodes it in another.
Rgb Through(const Rgb& card, uint32_t in, uint32_t out) {
  const int w = card.width, h = card.height;
  CodecParams ep, dp;
  KVX_HANDLE enc = Acquire(CODEC_MODE_ENCODE, in, w, h, &ep, 104);
  KVX_HANDLE dec = Acquire(CODEC_MODE_DECODE, out, w, h, &dp);
  EXPECT_TRUE(enc && dec);
  if (!enc || !dec) return card;
  const Bytes picture = Pack(card, in, ep.imageSize);
  Bytes decoded(dp.imageSize);
  for (int i = 0; i < 3; ++i) {  // a few frames, so that predicted frames are checked too
    Bytes data(ep.compressedSize);
    uint32_t size = ep.compressedSize, flags = 0;
    EXPECT_EQ(KVX_EncodeFrame(enc, picture.data(), data.data(), &size, &flags), CODEC_OK);
    flags = 0;
    EXPECT_EQ(KVX_DecodeFrame(dec, decoded.data(), data.data(), &size, &flags), CODEC_OK);
  }
  KVX_ReleaseCodec(enc);
  KVX_ReleaseCodec(dec);
  return Unpack(decoded, out, w, h);
}

// Every pixel format of the family against YV12 (which libavcodec checks
// above), both ways: RGB pictures are bottom-up DIBs, the first row in
// memory being the picture's bottom line; YUV pictures are top-down; the
// channels are in the order the format names. A flipped picture or swapped
// channels put blue where red belongs and fail by far.
TEST_F(XvidRealEngine, EveryPixelFormatKeepsOrientationAndColour) {
  const Rgb card = TestCard(64, 48);
  for (uint32_t format : {KVX_FMT_RGB3, KVX_FMT_RGB2, KVX_FMT_YUY2, KVX_FMT_I420, KVX_FMT_YV12}) {
    const std::string name(reinterpret_cast<const char*>(&format), 4);
    for (bool encodeIn : {true, false}) {
      SCOPED_TRACE(encodeIn ? name + " -> YV12" : "YV12 -> " + name);
      const Rgb back = encodeIn ? Through(card, format, KVX_FMT_YV12) : Through(card, KVX_FMT_YV12, format);
      EXPECT_LT(MeanError(back, card), 10.0);
      const uint8_t* top = back.at(4, 4);         // red
      const uint8_t* bottom = back.at(4, 48 - 5); // blue
      EXPECT_GT(top[0], 150);
      EXPECT_LT(top[2], 90);
      EXPECT_GT(bottom[2], 150);
      EXPECT_LT(bottom[0], 90);
    }
  }
}

// --- Damaged and hostile input ---------------------------------------------

constexpr uint8_t kGuard = 0xA5;

bool GuardIntact(const Bytes& buffer, size_t from) {
  return std::all_of(buffer.begin() + from, buffer.end(), [](uint8_t b) { return b == kGuard; });
}

// Noise at a tiny size drives rate control to quantiser 1, where frames grow
// past the compressed size SetParam announced. Such a frame is reported as a
// failure and nothing is written past the announced size; the frame after it
// is a key frame, so the frames delivered still decode.
TEST_F(XvidRealEngine, FrameLargerThanTheAnnouncedSizeIsRefusedNotOverrun) {
  constexpr int kW = 16, kH = 16;
  CodecParams ep, dp;
  KVX_HANDLE enc = Acquire(CODEC_MODE_ENCODE, KVX_FMT_YV12, kW, kH, &ep, 75);
  KVX_HANDLE dec = Acquire(CODEC_MODE_DECODE, KVX_FMT_YV12, kW, kH, &dp);
  std::mt19937 rng(1);
  Bytes picture(ep.imageSize);
  Bytes buffer(ep.compressedSize + 4096, kGuard);
  int refused = 0, delivered = 0;
  bool afterRefusal = false;
  for (int i = 0; i < 40; ++i) {
    for (auto& b : picture) b = uint8_t(rng());
    std::fill(buffer.begin(), buffer.end(), kGuard);
    uint32_t size = ep.compressedSize, flags = 0;
    const int status = KVX_EncodeFrame(enc, picture.data(), buffer.data(), &size, &flags);
    ASSERT_TRUE(GuardIntact(buffer, ep.compressedSize)) << "frame " << i;
    if (status == CODEC_E_FAIL) {
      ++refused;
      EXPECT_EQ(size, 0u);
      afterRefusal = true;
      continue;
    }
    ASSERT_EQ(status, CODEC_OK) << "frame " << i;
    ++delivered;
    if (afterRefusal) {
      EXPECT_EQ(flags, 1u) << "frame " << i << " follows a refused frame";
    }
    afterRefusal = false;
    Bytes out(dp.imageSize);
    uint32_t dsize = size, dflags = 0;
    EXPECT_EQ(KVX_DecodeFrame(dec, out.data(), buffer.data(), &dsize, &dflags), CODEC_OK) << i;
  }
  std::printf("16x16 noise: %d frames delivered, %d refused as larger than %u bytes\n", delivered,
              refused, ep.compressedSize);
  EXPECT_GT(refused, 0);
  EXPECT_GT(delivered, 0);
}

// Truncated and corrupted frames never write outside the picture, and come
// back as a status.
TEST_F(XvidRealEngine, DamagedFramesAreReportedNotFatal) {
  constexpr int kW = 96, kH = 64;
  CodecParams ep, dp;
  KVX_HANDLE enc = Acquire(CODEC_MODE_ENCODE, KVX_FMT_I420, kW, kH, &ep);
  std::vector<Bytes> pictures;
  for (int t = 0; t < 3; ++t) {
    Bytes pic = ToPlanar(Scene(kW, kH, t), false);
    pic.resize(ep.imageSize);
    pictures.push_back(pic);
  }
  const std::vector<Packet> packets = EncodeAll(enc, ep, pictures, {});
  KVX_HANDLE dec = Acquire(CODEC_MODE_DECODE, KVX_FMT_I420, kW, kH, &dp);
  Bytes out(dp.imageSize + 4096, kGuard);
  auto decode = [&](const Bytes& data) {
    // Data in a buffer of its exact size: any read past it is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(data.size(), 1)]);
    std::copy(data.begin(), data.end(), exact.get());
    uint32_t size = uint32_t(data.size()), flags = 0;
    const int status = KVX_DecodeFrame(dec, out.data(), exact.get(), &size, &flags);
    EXPECT_TRUE(status == CODEC_OK || status == CODEC_E_FAIL || status == CODEC_E_FORMAT) << status;
    EXPECT_TRUE(GuardIntact(out, dp.imageSize));
    return status;
  };
  for (const Packet& p : packets) {
    for (size_t n = 1; n < p.data.size(); n += 7) decode(Bytes(p.data.begin(), p.data.begin() + n));
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes damaged = packets[round % packets.size()].data;
    for (int flips = 0; flips < 1 + round % 8; ++flips) damaged[rng() % damaged.size()] ^= uint8_t(1 << (rng() % 8));
    decode(damaged);
  }
  Bytes noise(2000);
  for (auto& b : noise) b = uint8_t(rng());
  EXPECT_EQ(decode(noise), CODEC_E_FAIL);
  // After all that the decoder still decodes a good stream.
  for (const Packet& p : packets) EXPECT_EQ(decode(p.data), CODEC_OK);
}

// A stream of another picture size than the handle was set up for is refused
// instead of being written into a buffer made for the smaller size; a stream
// of the right size is taken again afterwards.
TEST_F(XvidRealEngine, StreamOfAnotherSizeIsRefused) {
  CodecParams big, small, dp;
  KVX_HANDLE bigEnc = Acquire(CODEC_MODE_ENCODE, KVX_FMT_YV12, 176, 144, &big);
  KVX_HANDLE smallEnc = Acquire(CODEC_MODE_ENCODE, KVX_FMT_YV12, 96, 64, &small);
  Bytes bigPic = ToPlanar(Scene(176, 144, 0), true), smallPic = ToPlanar(Scene(96, 64, 0), true);
  bigPic.resize(big.imageSize);
  smallPic.resize(small.imageSize);
  const std::vector<Packet> bigPackets = EncodeAll(bigEnc, big, {bigPic, bigPic}, {});
  const std::vector<Packet> smallPackets = EncodeAll(smallEnc, small, {smallPic}, {});

  KVX_HANDLE dec = Acquire(CODEC_MODE_DECODE, KVX_FMT_YV12, 96, 64, &dp);
  Bytes out(dp.imageSize + 65536, kGuard);
  for (const Packet& p : bigPackets) {
    uint32_t size = uint32_t(p.data.size()), flags = 0;
    EXPECT_EQ(KVX_DecodeFrame(dec, out.data(), p.data.data(), &size, &flags), CODEC_E_FORMAT);
    EXPECT_TRUE(GuardIntact(out, 0)) << "nothing of the larger picture is written";
  }
  uint32_t size = uint32_t(smallPackets[0].data.size()), flags = 0;
  EXPECT_EQ(KVX_DecodeFrame(dec, out.data(), smallPackets[0].data.data(), &size, &flags), CODEC_OK);
  EXPECT_GT(Psnr(FromPlanar(out.data(), 96, 64, true), Scene(96, 64, 0)), 30.0);
  EXPECT_TRUE(GuardIntact(out, dp.imageSize));
}

}  // namespace
