// The Indeo Video 5 encoder against FFmpeg's decoder: every frame the
// encoder codes decodes, and to the very picture the encoder holds as its
// reconstruction.
#include <gtest/gtest.h>

#include "IndeoTestUtil.h"
#include "platform/vfw/indeo/FrameCoder.h"

namespace {

using namespace indeotest;
using vfw::indeo::Encoder;
using vfw::indeo::FrameSettings;
using vfw::indeo::PictureConverter;
using vfw::indeo::SourcePicture;

struct Size {
  int width, height;
};

class RoundTrip : public testing::TestWithParam<Size> {};

TEST_P(RoundTrip, ReconstructionIsTheDecodedPicture) {
  const Size s = GetParam();
  Scene scene{s.width, s.height};
  Encoder encoder(s.width, s.height);
  Decoder decoder(s.width, s.height);
  PictureConverter converter;
  SourcePicture picture;
  std::vector<std::uint8_t> frame;
  for (int t = 0; t < 12; ++t) {
    const auto bgr = scene.Bgr(t);
    converter.Convert(Packed(bgr, s.width, s.height), picture);
    encoder.Encode(picture, t % 6 == 0, vfw::indeo::SettingsForQuality(6750, t % 6 == 0), frame);
    encoder.Commit();
    Yuv mine, theirs;
    encoder.Decoded(mine.y, mine.u, mine.v);
    ASSERT_TRUE(decoder.Decode(frame, &theirs)) << "frame " << t;
    ASSERT_EQ(decoder.width(), s.width);
    ASSERT_EQ(decoder.height(), s.height);
    ASSERT_TRUE(mine == theirs) << "frame " << t << " of " << frame.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         testing::Values(Size{320, 240}, Size{352, 288}, Size{640, 480}, Size{33, 17}, Size{1, 1},
                                         Size{100, 75}, Size{258, 130}),
                         [](const testing::TestParamInfo<Size>& i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

}  // namespace
