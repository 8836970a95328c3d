// The test parser itself must not trust what it reads: truncated and
// corrupted files give an error, never a crash or a read out of bounds.
#include <gtest/gtest.h>

#include <random>

#include "platform/avifile/AviFile.h"
#include "tests/avi/AviTestUtil.h"
#include "tests/support/AviParser.h"
#include "tests/support/TempDir.h"

using namespace avifile;

namespace {

std::vector<std::uint8_t> SmallAvi(const testsupport::TempDir& dir) {
  const std::string path = dir / "small.avi";
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  EXPECT_EQ(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 25;
  EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &info), AVIERR_OK);
  win::BITMAPINFOHEADER bih = avitest::PictureFormat(8, 6, 24);
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, &bih, sizeof bih), AVIERR_OK);
  for (int i = 0; i < 4; ++i) {
    auto pic = avitest::MakePicture(8, 6, 24, i);
    EXPECT_EQ(AVIStreamWrite(stream, i, 1, pic.data(), static_cast<LONG>(pic.size()), AVIIF_KEYFRAME,
                             nullptr, nullptr),
              AVIERR_OK);
  }
  AVIStreamRelease(stream);
  AVIFileRelease(file);
  return testsupport::ReadFile(path);
}

TEST(AviParser, TruncatedFilesAreErrors) {
  testsupport::TempDir dir;
  std::vector<std::uint8_t> good = SmallAvi(dir);
  ASSERT_TRUE(testsupport::ParseAvi(good).ok);
  for (std::size_t n = 0; n < good.size(); ++n) {
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(testsupport::ParseAvi(cut).ok) << n;
  }
}

TEST(AviParser, CorruptedBytesNeverCrash) {
  testsupport::TempDir dir;
  std::vector<std::uint8_t> good = SmallAvi(dir);
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> bad = good;
    int flips = 1 + round % 4;
    for (int k = 0; k < flips; ++k) {
      std::size_t at = rng() % bad.size();
      bad[at] = static_cast<std::uint8_t>(rng());
    }
    testsupport::AviFile avi = testsupport::ParseAvi(bad);
    if (!avi.ok) {
      EXPECT_FALSE(avi.error.empty());
    }
  }
}

}  // namespace
