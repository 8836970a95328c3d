// The Indeo Video 5 encoder against FFmpeg's decoder: every frame decodes,
// to the very picture the encoder holds as its reconstruction, frame after
// frame, whatever the picture size, the motion and the quality.
#include <gtest/gtest.h>

#include "IndeoTestUtil.h"

namespace {

using namespace indeotest;
using vfw::indeo::FrameSettings;
using vfw::indeo::SettingsForQuality;

constexpr unsigned kWriterQuality = 6750;

struct Size {
  int width, height;
};

// Frame type of a coded frame: the three bits after the start code.
int FrameType(const std::vector<std::uint8_t>& frame) { return frame.at(0) >> 5; }

class RoundTrip : public testing::TestWithParam<Size> {};

// Key and inter frames of a moving picture at sizes of whole and partial
// macroblocks, down to one pixel.
TEST_P(RoundTrip, ReconstructionIsTheDecodedPicture) {
  const Size s = GetParam();
  Scene scene{s.width, s.height};
  Coder coder(s.width, s.height);
  Decoder decoder(s.width, s.height);
  for (int t = 0; t < 16; ++t) {
    const auto& frame = coder.Code(scene.Bgr(t), t % 8 == 0, kWriterQuality);
    EXPECT_EQ(FrameType(frame), t % 8 == 0 ? 0 : 1);
    Yuv theirs;
    ASSERT_TRUE(decoder.Decode(frame, &theirs)) << "frame " << t;
    ASSERT_EQ(decoder.width(), s.width);
    ASSERT_EQ(decoder.height(), s.height);
    ASSERT_TRUE(coder.Reconstruction() == theirs) << "frame " << t << " of " << frame.size() << " bytes";
    if (s.width * s.height >= 64 * 64) {
      EXPECT_GT(Psnr(coder.SourceLuma(), theirs.y), 32.0) << "frame " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         testing::Values(Size{320, 240}, Size{352, 288}, Size{640, 480}, Size{33, 17}, Size{1, 1},
                                         Size{7, 3}, Size{100, 75}, Size{258, 130}, Size{200, 300}),
                         [](const testing::TestParamInfo<Size>& i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

// 300 frames from one key frame: a panning, noisy background and an object
// that crosses the picture as fast as a vector can follow it and faster.
// Any mismatch between the encoder's and the decoder's arithmetic would
// grow from frame to frame; every frame must equal the decoded one.
TEST(Drift, ThreeHundredFramesFromOneKeyFrame) {
  for (int speed : {11, 40}) {
    Scene scene{320, 240, 4, speed};
    Coder coder(320, 240);
    Decoder decoder(320, 240);
    double worst = 99;
    for (int t = 0; t < 300; ++t) {
      const auto& frame = coder.Code(scene.Bgr(t), false, kWriterQuality);
      Yuv theirs;
      ASSERT_TRUE(decoder.Decode(frame, &theirs)) << "speed " << speed << " frame " << t;
      ASSERT_TRUE(coder.Reconstruction() == theirs) << "speed " << speed << " frame " << t;
      worst = std::min(worst, Psnr(coder.SourceLuma(), theirs.y));
    }
    EXPECT_GT(worst, 32.0) << "speed " << speed;
  }
}

// Quality 0 and 10000 are the ends of the quantiser range, and in between
// a higher quality never codes coarser.
TEST(Quality, MapsMonotonicallyOntoTheQuantiserRange) {
  for (bool intra : {true, false}) {
    FrameSettings last = SettingsForQuality(0, intra);
    EXPECT_EQ(last.quant, 23);
    for (unsigned q = 50; q <= 10000; q += 50) {
      const FrameSettings s = SettingsForQuality(q, intra);
      EXPECT_LE(s.quant, last.quant) << q;
      EXPECT_LE(s.lambda, last.lambda) << q;
      last = s;
    }
    EXPECT_EQ(last.quant, 0);
    EXPECT_EQ(SettingsForQuality(20000, intra).quant, 0);  // above 10000 counts as 10000
  }
}

TEST(Quality, ExtremesDecodeAndOrderSizeAndFidelity) {
  Scene scene{176, 144};
  std::size_t lastBytes = 0;
  double lastPsnr = 0;
  for (unsigned quality : {0u, 2500u, kWriterQuality, 10000u}) {
    Coder coder(176, 144);
    Decoder decoder(176, 144);
    std::size_t bytes = 0;
    double psnr = 0;
    for (int t = 0; t < 4; ++t) {
      const auto& frame = coder.Code(scene.Bgr(t), t == 0, quality);
      Yuv theirs;
      ASSERT_TRUE(decoder.Decode(frame, &theirs)) << quality;
      ASSERT_TRUE(coder.Reconstruction() == theirs) << quality;
      bytes += frame.size();
      psnr += Psnr(coder.SourceLuma(), theirs.y) / 4;
    }
    EXPECT_GT(bytes, lastBytes) << quality;
    EXPECT_GT(psnr, lastPsnr) << quality;
    lastBytes = bytes;
    lastPsnr = psnr;
  }
  EXPECT_GT(lastPsnr, 40.0);
}

// A key frame asked for in the middle of a sequence is one, and decodes on
// its own: a decoder that starts there gives the encoder's picture.
TEST(KeyFrames, OnRequestAndIndependent) {
  Scene scene{160, 120};
  Coder coder(160, 120);
  Decoder all(160, 120);
  for (int t = 0; t < 6; ++t) {
    const auto& frame = coder.Code(scene.Bgr(t), t == 3, kWriterQuality);
    EXPECT_EQ(FrameType(frame), t == 0 || t == 3 ? 0 : 1) << t;
    EXPECT_EQ(coder.LastWasKey(), t == 0 || t == 3) << t;
    Yuv theirs;
    ASSERT_TRUE(all.Decode(frame, &theirs));
    if (t == 3) {
      Decoder fresh(160, 120);
      Yuv alone;
      ASSERT_TRUE(fresh.Decode(frame, &alone));
      EXPECT_TRUE(alone == theirs);
      EXPECT_TRUE(coder.Reconstruction() == alone);
    }
  }
}

// A frame coded but not delivered leaves no trace: neither a key frame that
// would have replaced the reference nor an inter frame.
TEST(KeyFrames, FramesNotDeliveredChangeNothing) {
  Scene scene{160, 120};
  Coder coder(160, 120);
  Decoder decoder(160, 120);
  Yuv theirs;
  ASSERT_TRUE(decoder.Decode(coder.Code(scene.Bgr(0), true, kWriterQuality), &theirs));
  coder.Try(scene.Bgr(5), true, kWriterQuality);
  coder.Try(scene.Bgr(6), false, 10000);
  const auto& next = coder.Code(scene.Bgr(1), false, kWriterQuality);
  EXPECT_EQ(FrameType(next), 1);
  ASSERT_TRUE(decoder.Decode(next, &theirs));
  EXPECT_TRUE(coder.Reconstruction() == theirs);
}

// A picture that does not change codes to headers and empty tiles, once the
// first inter frame has refined what the key frame left.
TEST(Inter, StillPictureCostsAlmostNothing) {
  Scene scene{640, 480};
  const auto picture = scene.Bgr(0);
  Coder coder(640, 480);
  Decoder decoder(640, 480);
  Yuv theirs;
  const auto& key = coder.Code(picture, true, kWriterQuality);
  EXPECT_GT(key.size(), 1000u);
  ASSERT_TRUE(decoder.Decode(key, &theirs));
  for (int t = 0; t < 4; ++t) {
    const auto& frame = coder.Code(picture, false, kWriterQuality);
    if (t > 0) {
      EXPECT_LE(frame.size(), 48u);  // 80 tiles of a bit in each of 3 bands
    }
    ASSERT_TRUE(decoder.Decode(frame, &theirs));
    EXPECT_TRUE(coder.Reconstruction() == theirs);
  }
}

// The same pictures give the same bytes.
TEST(Inter, Deterministic) {
  Scene scene{200, 150, 4, 9};
  std::vector<std::uint8_t> first;
  for (int run = 0; run < 2; ++run) {
    Coder coder(200, 150);
    std::vector<std::uint8_t> all;
    for (int t = 0; t < 8; ++t) {
      const auto& frame = coder.Code(scene.Bgr(t), t == 0, kWriterQuality);
      all.insert(all.end(), frame.begin(), frame.end());
    }
    if (run == 0) {
      first = all;
    } else {
      EXPECT_TRUE(all == first);
    }
  }
}

}  // namespace
