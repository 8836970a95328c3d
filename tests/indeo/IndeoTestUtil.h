// FFmpeg's Indeo 5 decoder in-process, and moving test pictures, for the
// encoder's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/vfw/indeo/FrameCoder.h"
#include "platform/vfw/indeo/Picture.h"

namespace indeotest {

// Three planes of one decoded picture, visible samples only (yuv410p).
struct Yuv {
  // y holds width × height samples. u and v each hold one sample per 4×4 block, with both sizes
  // rounded up.
  std::vector<std::uint8_t> y, u, v;
  // The defaulted comparison matches all three planes sample for sample.
  bool operator==(const Yuv&) const = default;
};

// libavcodec's "indeo5" decoder, one frame in, one picture out.
class Decoder {
 public:
  // Opens the decoder on one thread. AV_EF_EXPLODE makes it fail on detected errors instead of
  // concealing them. ok_ records whether opening succeeded; when it failed, Decode returns false.
  Decoder(int width, int height) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_INDEO5);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = width;
    ctx_->height = height;
    ctx_->codec_tag = MKTAG('I', 'V', '5', '0');
    ctx_->thread_count = 1;
    ctx_->err_recognition = AV_EF_EXPLODE;
    ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~Decoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  // Copying is deleted because the destructor frees the libavcodec objects this decoder owns.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // False when the decoder refuses the frame or gives no picture.
  bool Decode(const std::vector<std::uint8_t>& data, Yuv* out) {
    if (!ok_) return false;
    av_packet_unref(packet_);
    // av_new_packet allocates the payload followed by libavcodec's zeroed padding, so copying
    // exactly data.size() bytes is enough.
    if (av_new_packet(packet_, static_cast<int>(data.size())) < 0) return false;
    std::memcpy(packet_->data, data.data(), data.size());
    // One packet is sent and one picture taken back, with no draining. A frame the decoder holds
    // back counts as a failure.
    if (avcodec_send_packet(ctx_, packet_) < 0) return false;
    av_frame_unref(frame_);
    if (avcodec_receive_frame(ctx_, frame_) < 0) return false;
    if (frame_->format != AV_PIX_FMT_YUV410P) return false;
    const int w = frame_->width, h = frame_->height;
    // Chroma sizes round up. For example, a 33×17 picture gives 9×5 chroma, and 1×1 gives 1×1.
    const int cw = (w + 3) >> 2, ch = (h + 3) >> 2;
    // Copies row by row because a plane's linesize can exceed its width. Dropping that padding
    // lets Yuv comparisons cover only visible samples.
    auto copy = [](const AVFrame* f, int plane, int pw, int ph, std::vector<std::uint8_t>& to) {
      to.resize(static_cast<std::size_t>(pw) * ph);
      for (int r = 0; r < ph; ++r) {
        std::memcpy(to.data() + static_cast<std::size_t>(r) * pw, f->data[plane] + r * f->linesize[plane], pw);
      }
    };
    copy(frame_, 0, w, h, out->y);
    copy(frame_, 1, cw, ch, out->u);
    copy(frame_, 2, cw, ch, out->v);
    // Updated only after a successful decode, so width() and height() describe the last picture
    // returned.
    width_ = w;
    height_ = h;
    return true;
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool ok_ = false;
  int width_ = 0, height_ = 0;
};

// Unsigned arithmetic wraps, so the result is well defined for any coordinates and seed, and equal
// inputs always give equal values. That keeps every scene reproducible.
inline std::uint32_t Hash(int x, int y, std::uint32_t seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8DA6B343u ^ static_cast<std::uint32_t>(y) * 0xD8163841u ^
                    seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

// A 24-bit top-down picture of a scene at frame `t`: a textured background
// that pans slowly, a textured box that moves `speed` pixels a frame, a
// disc of changing colour, and `noise` (peak) sensor noise.
struct Scene {
  // Width and height must be given, as in Scene{w, h}; noise and speed have defaults.
  int width, height;
  int noise = 3;
  int speed = 7;
  // Pixels are stored blue, green, red, row-major from the top, with no row padding.
  std::vector<std::uint8_t> Bgr(int t) const {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    // The background shifts one pixel every three frames. The box wraps modulo the width: at t =
    // 10, speed 7 and width 320, boxX is 70. std::max(1, …) keeps the divisions defined for zero
    // sizes.
    const int panX = t / 3, boxX = (t * speed) % std::max(1, width), boxY = height / 3;
    // The box is at least 4×4, even in tiny pictures.
    const int boxW = std::max(4, width / 5), boxH = std::max(4, height / 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int bx = x + panX;
        int r = 60 + (bx * 150) / std::max(1, width) + static_cast<int>(Hash(bx / 3, y / 3, 1) % 40);
        int g = 50 + (y * 160) / std::max(1, height) + static_cast<int>(Hash(bx / 5, y / 2, 2) % 30);
        int b = 90 + static_cast<int>(40 * std::sin((bx + y) * 0.07));
        if (x >= boxX && x < boxX + boxW && y >= boxY && y < boxY + boxH) {
          const int lx = x - boxX, ly = y - boxY;
          r = ((lx / 4 + ly / 4) % 2) ? 220 : 40;
          g = 30 + (lx * 3) % 200;
          b = 200 - ly % 150;
        }
        // The disc is centred at three quarters of the width and two thirds of the height, with a
        // radius of at least 2.
        const int dx = x - width * 3 / 4, dy = y - height * 2 / 3, rad = std::max(2, height / 8);
        if (dx * dx + dy * dy < rad * rad) {
          r = 128 + t % 100;
          g = 200 - t % 120;
          b = 60;
        }
        if (noise > 0) {
          // n lies in [-noise, noise] and is added equally to all three channels; a new frame t
          // gives new noise.
          const int n = static_cast<int>(Hash(x, y, 1000 + static_cast<std::uint32_t>(t)) % (2 * noise + 1)) - noise;
          r += n;
          g += n;
          b += n;
        }
        std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * width + x) * 3];
        // Clamping keeps every channel in 0..255 after the additions.
        p[0] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
      }
    }
    return bgr;
  }
};

inline vfw::indeo::PackedPicture Packed(const std::vector<std::uint8_t>& bgr, int width, int height) {
  // The pitch is width × 3 with no padding, matching Scene::Bgr. The result points at bgr's bytes,
  // so bgr must outlive its use.
  return {vfw::indeo::PackedKind::Bgr24, bgr.data(), static_cast<std::ptrdiff_t>(width) * 3, width, height};
}

// Sums over a.size(), so b must be at least as long as a. Identical inputs give 99 instead of
// infinity. An error of 1 on every sample gives 10·log10(65025) ≈ 48.1.
inline double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sse = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sse += (a[i] - b[i]) * (a[i] - b[i]);
  if (sse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sse);
}

}  // namespace indeotest

namespace indeotest {

// The encoder with its picture conversion, coding 24-bit top-down pictures.
class Coder {
 public:
  Coder(int width, int height) : width_(width), height_(height), encoder_(width, height) {}

  // Codes and commits a picture; the frame's bytes.
  const std::vector<std::uint8_t>& Code(const std::vector<std::uint8_t>& bgr, bool key, unsigned quality) {
    Try(bgr, key, quality);
    encoder_.Commit();
    return frame_;
  }
  // Codes a picture without delivering it.
  const std::vector<std::uint8_t>& Try(const std::vector<std::uint8_t>& bgr, bool key, unsigned quality) {
    converter_.Convert(Packed(bgr, width_, height_), picture_);
    encoder_.Encode(picture_, key, vfw::indeo::SettingsForQuality(quality, key), frame_);
    return frame_;
  }
  // The encoder's picture of the last committed frame.
  Yuv Reconstruction() const {
    Yuv y;
    encoder_.Decoded(y.y, y.u, y.v);
    return y;
  }
  // The luma the encoder was given last (visible samples).
  std::vector<std::uint8_t> SourceLuma() const {
    std::vector<std::uint8_t> y(static_cast<std::size_t>(width_) * height_);
    for (int r = 0; r < height_; ++r) {
      std::memcpy(&y[static_cast<std::size_t>(r) * width_],
                  picture_.y.samples.data() + static_cast<std::size_t>(r) * picture_.y.layout.pitch, width_);
    }
    return y;
  }
  bool LastWasKey() const { return encoder_.LastWasKey(); }

 private:
  int width_, height_;
  vfw::indeo::Encoder encoder_;
  // The converter, the source picture and the frame buffer are reused on every call rather than
  // rebuilt.
  vfw::indeo::PictureConverter converter_;
  vfw::indeo::SourcePicture picture_;
  std::vector<std::uint8_t> frame_;
};

}  // namespace indeotest
