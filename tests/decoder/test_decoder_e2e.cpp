// End to end on recordings written by rvfgen, through the real codec library
// (libKvxCodec.so with its JPEG engine and the installed MS-MPEG-4 driver):
// every decoded picture is compared with what the reference libraries make
// of the same frame on their own, libavcodec for "MP42" and libjpeg-turbo
// for "MJPG" and code 201.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <turbojpeg.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "KvxCodec.h"
#include "archive/RecordingFile.h"
#include "archive/RecordingWriter.h"
#include "pipeline/FrameDecoder.h"
#include "platform/vfw/ColorConvert.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using rvf::FrameRecord;
using win::BYTE;
using win::DWORD;

namespace {

constexpr int kCamera = 2;

// One frame as the transfer reads it, with its data.
struct Frame {
  FrameRecord record;
  std::vector<BYTE> data;
};

class DecoderE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KVX_CodecInit(), 0); }
  void TearDown() override {
    decoder.Release();
    KVX_CodecClose();
  }

  // Writes a recording of hour 2024-03-05 <hour>:00 with rvfgen and opens it.
  void Record(int hour, const std::string& codec, int width, int frames, int gop = 12) {
    char hourArg[16];
    std::snprintf(hourArg, sizeof hourArg, "20240305%02d", hour);
    const testsupport::Recording r = testsupport::Rvfgen(
        dir.Path(), "--frames " + std::to_string(frames) + " --codec " + codec + " --width " +
                        std::to_string(width) + " --gop " + std::to_string(gop) + " --text-every 4 --audio",
        kCamera, hourArg);
    ASSERT_TRUE(r.ok) << r.output;
    reader.Initialize(kCamera, 0, "", win::FALSE);
    reader.SetSavePath(dir.Path() + "/", win::FALSE);
    ASSERT_TRUE(reader.OpenRecording(platform::MakeLocalTime(2024, 3, 5, hour, 0, 0)));
  }

  // Walks the recording as the transfer does, decoding every frame into
  // `picture` and keeping a copy of each picture's first `keep` bytes.
  std::vector<Frame> Walk(std::vector<BYTE>& picture, std::size_t keep,
                          std::vector<std::vector<BYTE>>& pictures) {
    std::vector<Frame> frames;
    std::vector<BYTE> data(230400);
    FrameRecord rec{};
    EXPECT_TRUE(reader.ReadFirstFrame(&rec, data.data(), data.size()));
    for (; rec.chunk.sequence != -1; rec = reader.ReadNextFrame(data.data(), data.size(), rec, 1)) {
      EXPECT_EQ(decoder.Decode(data.data(), picture.data(), &rec, &reader, &bih, picture.size()), 0)
          << "frame " << frames.size();
      frames.push_back({rec, std::vector<BYTE>(data.begin(), data.begin() + rec.dataSize)});
      pictures.emplace_back(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    return frames;
  }

  testsupport::TempDir dir{"decoder-e2e"};
  rvf::CRecordingFile reader;
  CFrameDecoder decoder;
  win::BITMAPINFOHEADER bih{};
};

// The installed driver's conversion of a decoded YUV 4:2:0 picture to a
// top-down 5-5-5 picture with rows of 2 x width bytes, written out sample by
// sample from its formulas: chroma interpolated with the cubic kernel,
// vertically to 16 times the scale and then horizontally, edges repeated.
std::vector<BYTE> DriverRgb555(const AVFrame* frame, int width, int height) {
  using namespace vfw::detail::bt601;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  auto chroma = [&](int plane, int x, int y) {
    auto sample = [&](int cx, int cy) {
      cx = std::clamp(cx, 0, cw - 1);
      cy = std::clamp(cy, 0, ch - 1);
      return int{frame->data[plane][cy * frame->linesize[plane] + cx]};
    };
    const int k = y / 2, dk = (y & 1) ? 1 : -1;
    auto column = [&](int cx) {
      return (Cubic(sample(cx, k), sample(cx, k + dk), sample(cx, k - dk), sample(cx, k + 2 * dk)) + 4) >> 3;
    };
    const int i = x / 2, di = (x & 1) ? 1 : -1;
    return (Cubic(column(i), column(i + di), column(i - di), column(i + 2 * di)) + 64) >> 7;
  };
  std::vector<BYTE> rgb(std::size_t(width) * 2 * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint16_t w =
          Pack555(ToRgb(frame->data[0][y * frame->linesize[0] + x], chroma(1, x, y), chroma(2, x, y)));
      rgb[(std::size_t(y) * width + x) * 2] = static_cast<BYTE>(w);
      rgb[(std::size_t(y) * width + x) * 2 + 1] = static_cast<BYTE>(w >> 8);
    }
  }
  return rgb;
}

// libavcodec's own decode of a whole MS-MPEG-4 v2 stream, each picture as a
// top-down 5-5-5 picture with rows of 2 x width bytes.
std::vector<std::vector<BYTE>> ReferenceMp42(const std::vector<Frame>& frames, int width) {
  std::vector<std::vector<BYTE>> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = ctx->coded_width = width;
  ctx->height = ctx->coded_height = 240;
  ctx->thread_count = 1;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    for (const Frame& f : frames) {
      av_packet_unref(packet);
      if (av_new_packet(packet, static_cast<int>(f.data.size())) < 0) break;
      std::memcpy(packet->data, f.data.data(), f.data.size());
      if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0) break;
      if (frame->format != AV_PIX_FMT_YUV420P) break;
      // The installed driver's own conversion, so that any difference left
      // is one of decoding.
      out.push_back(DriverRgb555(frame, width, 240));
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

// PSNR of two 5-5-5 pictures over their components scaled to 8 bits, one
// bottom-up and one top-down; infinity when they are identical.
double Psnr555(const std::vector<BYTE>& bottomUp, const std::vector<BYTE>& topDown, int width) {
  const std::size_t row = std::size_t(width) * 2;
  double sum = 0;
  for (int y = 0; y < 240; ++y) {
    const BYTE* a = bottomUp.data() + row * (239 - y);
    const BYTE* b = topDown.data() + row * y;
    for (int x = 0; x < width; ++x) {
      const unsigned pa = a[2 * x] | a[2 * x + 1] << 8, pb = b[2 * x] | b[2 * x + 1] << 8;
      for (int shift : {0, 5, 10}) {
        const double d = double(((pa >> shift) & 31) << 3) - double(((pb >> shift) & 31) << 3);
        sum += d * d;
      }
    }
  }
  if (sum == 0) return INFINITY;
  const double mse = sum / (double(width) * 240 * 3);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(DecoderE2E, EveryMp42FrameMatchesLibavcodec) {
  int hour = 1;
  for (int width : {320, 640}) {
    SCOPED_TRACE(width);
    // Groups of 12, the last one (6 frames) running to the end of the stream.
    Record(hour++, "MP42", width, 30, 12);
    std::vector<BYTE> picture(kPictureBytes);
    std::vector<std::vector<BYTE>> ours;
    const auto frames = Walk(picture, std::size_t(width) * 2 * 240, ours);
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(bih.biBitCount, 16);
    EXPECT_EQ(bih.biCompression, win::BI_RGB);
    int grouped = 0;
    for (const Frame& f : frames) grouped += f.record.groupOffset != 0;
    EXPECT_EQ(grouped, 30 - 3);  // three key frames

    const auto reference = ReferenceMp42(frames, width);
    ASSERT_EQ(reference.size(), frames.size());
    double worst = INFINITY;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const double psnr = Psnr555(ours[i], reference[i], width);
      EXPECT_GT(psnr, 40.0) << "frame " << i;
      worst = std::min(worst, psnr);
    }
    RecordProperty("worst_psnr_" + std::to_string(width), std::to_string(worst));
    std::printf("%d wide: worst PSNR over %zu frames: %s\n", width, frames.size(),
                std::isinf(worst) ? "identical" : std::to_string(worst).c_str());
    decoder.Release();
    reader.Close();
  }
}

TEST_F(DecoderE2E, MjpgYuy2IsLibjpegTurbosOwnYCbCr) {
  tjhandle tj = tjInitDecompress();
  int hour = 1;
  for (int width : {320, 640}) {
    SCOPED_TRACE(width);
    Record(hour++, "MJPG", width, 3);
    std::vector<BYTE> yuyv(kMjpgWorkBytes);
    std::vector<std::vector<BYTE>> ours;
    const auto frames = Walk(yuyv, std::size_t(width) * 2 * 240, ours);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(bih.biBitCount, 16);
    EXPECT_EQ(bih.biCompression, KVX_FMT_YUY2);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto& jpeg = frames[i].data;
      int w = 0, h = 0, subsamp = -1, colorspace = -1;
      ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &subsamp, &colorspace), 0);
      ASSERT_EQ(w, width);
      ASSERT_EQ(h, 240);
      ASSERT_EQ(subsamp, TJSAMP_422);
      std::vector<BYTE> y(std::size_t(w) * h), cb(std::size_t(w / 2) * h), cr(cb.size());
      unsigned char* planes[3] = {y.data(), cb.data(), cr.data()};
      int strides[3] = {w, w / 2, w / 2};
      ASSERT_EQ(tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, w, strides, h, 0), 0)
          << tjGetErrorStr2(tj);
      // Packed Y0 U Y1 V, top line first.
      std::vector<BYTE> want(std::size_t(w) * 2 * h);
      for (int r = 0; r < h; ++r) {
        for (int p = 0; p < w / 2; ++p) {
          BYTE* o = want.data() + (std::size_t(r) * w + 2 * p) * 2;
          o[0] = y[std::size_t(r) * w + 2 * p];
          o[1] = cb[std::size_t(r) * (w / 2) + p];
          o[2] = y[std::size_t(r) * w + 2 * p + 1];
          o[3] = cr[std::size_t(r) * (w / 2) + p];
        }
      }
      EXPECT_TRUE(ours[i] == want) << "frame " << i;
    }
    decoder.Release();
    reader.Close();
  }
  tjDestroy(tj);
}

TEST_F(DecoderE2E, Code201IsLibjpegTurbosBgrBottomUp) {
  tjhandle tj = tjInitDecompress();
  Record(1, "201", 320, 2);
  std::vector<BYTE> picture(kPictureBytes);
  std::vector<std::vector<BYTE>> ours;
  const std::size_t size = win::DibStride(320, 24) * 240;
  const auto frames = Walk(picture, size, ours);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(bih.biBitCount, 24);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::vector<BYTE> want(size);
    ASSERT_EQ(tjDecompress2(tj, frames[i].data.data(), frames[i].data.size(), want.data(), 320,
                            int(win::DibStride(320, 24)), 240, TJPF_BGR, TJFLAG_BOTTOMUP),
              0);
    EXPECT_TRUE(ours[i] == want) << "frame " << i;
  }
  tjDestroy(tj);
}

TEST_F(DecoderE2E, FramesLargerThanTheirRecordsSayAreNotDecoded) {
  // Real 640-wide frames in records that say 320, decoded into buffers of
  // exactly the 320-wide picture: nothing is written past them. A JPEG
  // carries its size and is refused; an MS-MPEG-4 v2 frame does not (the
  // container gives it), so it decodes as a 320-wide picture of garbage.
  std::vector<Frame> source[2];
  const DWORD codecs[2] = {rvf::kCodecMJPG, rvf::kCodecMP42};
  for (int k = 0; k < 2; ++k) {
    Record(1 + k, k == 0 ? "MJPG" : "MP42", 640, 3, 12);
    std::vector<BYTE> picture(kPictureBytes);
    std::vector<std::vector<BYTE>> unused;
    source[k] = Walk(picture, 0, unused);
    ASSERT_EQ(source[k].size(), 3u);
    reader.Close();
  }
  std::vector<rvf::FrameInput> mixed;
  for (int k = 0; k < 2; ++k) {
    for (std::size_t i = 0; i < 3; ++i) {
      rvf::FrameInput spec;
      spec.width = 320;
      spec.height = 240;
      spec.codec = codecs[k];
      spec.role = k == 0 ? rvf::GroupRole::Alone : i == 0 ? rvf::GroupRole::Key : rvf::GroupRole::Delta;
      spec.data = source[k][i].data;
      mixed.push_back(spec);
    }
  }
  ASSERT_FALSE(testsupport::WriteRecording(dir.Path(), kCamera, platform::MakeLocalTime(2024, 3, 5, 3, 0, 0),
                                           mixed).empty());

  reader.Initialize(kCamera, 0, "", win::FALSE);
  reader.SetSavePath(dir.Path() + "/", win::FALSE);
  ASSERT_TRUE(reader.OpenRecording(platform::MakeLocalTime(2024, 3, 5, 3, 0, 0)));
  std::vector<BYTE> data(230400);
  FrameRecord rec{};
  int frames = 0;
  ASSERT_TRUE(reader.ReadFirstFrame(&rec, data.data(), data.size()));
  for (; rec.chunk.sequence != -1; rec = reader.ReadNextFrame(data.data(), data.size(), rec, 1)) {
    const std::size_t size = CFrameDecoder::DecodedBytes(rec);
    ASSERT_EQ(size, 320u * 2 * 240);
    std::vector<BYTE> picture(size);
    const int result = decoder.Decode(data.data(), picture.data(), &rec, &reader, &bih, size);
    if (rec.codec == rvf::kCodecMJPG) {
      EXPECT_NE(result, 0) << "frame " << frames;
    }
    ++frames;
  }
  EXPECT_EQ(frames, 6);
}

}  // namespace
