// What the MotionWavelets family asks of its engine, seen through a recording
// stand-in engine: the arguments of every call, their order, and what the
// family makes of an engine call that fails.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "KvxCodec.h"
#include "tests/support/CodecParams.h"

namespace {

constexpr uint32_t kMW30 = KVX_FOURCC('M', 'W', '3', '0');
constexpr int kFailInitCompressor = 1, kFailInitDecompressor = 2, kFailMinBuffer = 4,
              kFailCompress = 8, kFailDecompress = 16;

class Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KVX_ENGINE_DIR", RVF_BINARY_DIR "/recording-engine", 1);
    setenv("RVF_VFW_DRIVERS", "", 1);
    ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
    engine_ = dlopen(RVF_BINARY_DIR "/recording-engine/libMoWave.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(engine_, nullptr) << "the family did not load the recording engine";
    reset_ = reinterpret_cast<void (*)(int)>(dlsym(engine_, "MWRec_Reset"));
    log_ = reinterpret_cast<const char* (*)()>(dlsym(engine_, "MWRec_Log"));
    ASSERT_TRUE(reset_ && log_);
    handle_ = KVX_AcquireCodec4CC(kMW30, CODEC_MODE_DECODE);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    KVX_CodecClose();
    if (engine_ != nullptr) dlclose(engine_);
  }

  std::string Log() const { return log_(); }

  void* engine_ = nullptr;
  void (*reset_)(int) = nullptr;
  const char* (*log_)() = nullptr;
  KVX_HANDLE handle_ = nullptr;
};

TEST_F(Calls, SetParamHandsTheEngineSizeColourCodeAndTarget) {
  struct Case {
    uint32_t format;
    int w, h;
    uint32_t quality;
    int code;
    const char* target;
    uint16_t bits;
    uint32_t imageSize;
  };
  const Case cases[] = {
      {KVX_FMT_YUY2, 320, 240, 100, 5, "1.6000", 16, 153600},
      {KVX_FMT_I420, 321, 240, 100, 5, "1.2000", 12, 644 * 240},  // 2 bytes a pixel, padded
      {KVX_FMT_YV12, 8, 2, 1000, 5, "12.0000", 12, 32},
      {KVX_FMT_RGB3, 321, 2, 100, 2, "2.4000", 24, 964 * 2},
      {KVX_FMT_RGB2, 5, 3, 500, 3, "8.0000", 16, 12 * 3},
      {KVX_FMT_YVU9, 8, 8, 100, 6, "0.9000", 9, 16 * 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    reset_(0);
    CodecParams p = testsupport::MakeParams(k.format, k.w, k.h, 1, k.quality);
    ASSERT_EQ(KVX_SetParam(handle_, &p), CODEC_OK);
    const std::string log = Log();
    const std::string init = "InitC " + std::to_string(k.h) + " " + std::to_string(k.w) + " 0 " +
                             std::to_string(k.code) + " " + k.target + "\n";
    // The old instances go first, then the compressor, the decompressor with
    // the compressor's stream information, and the buffer size.
    const size_t releaseC = log.find("ReleaseC"), releaseD = log.find("ReleaseD");
    const size_t initC = log.find(init), initD = log.find("InitD 0 " + std::to_string(k.code) + " 0x50");
    const size_t minBuffer = log.find("MinBuffer");
    ASSERT_NE(initC, std::string::npos) << log;
    EXPECT_LT(releaseC, releaseD);
    EXPECT_LT(releaseD, initC);
    EXPECT_LT(initC, initD);
    EXPECT_LT(initD, minBuffer);
    EXPECT_NE(log.find("in 0\n"), std::string::npos) << "the size word starts at 0";
    // The record comes back filled.
    EXPECT_EQ(p.bitsPerPixel, k.bits);
    EXPECT_EQ(p.imageSize, k.imageSize);
    EXPECT_EQ(p.compressedSize, 99999u);
    EXPECT_EQ(p.flags, 0x1Eu);
    EXPECT_EQ(p.quality, k.quality);
    EXPECT_STREQ(p.name, "MotionWavelets v3.0.5");
  }
}

TEST_F(Calls, BufferSizeFallsBackToFourPicturesWhenTheEngineCannotTell) {
  reset_(kFailMinBuffer);
  CodecParams p = testsupport::MakeParams(KVX_FMT_YUY2, 320, 240, 1, 100);
  ASSERT_EQ(KVX_SetParam(handle_, &p), CODEC_OK);
  EXPECT_EQ(p.imageSize, 153600u);
  EXPECT_EQ(p.compressedSize, 614400u);
}

TEST_F(Calls, QualityIsKeptWhenTheRecordDoesNotGiveOne) {
  reset_(0);
  CodecParams p = testsupport::MakeParams(KVX_FMT_YUY2, 320, 240, 0, 7);
  ASSERT_EQ(KVX_SetParam(handle_, &p), CODEC_OK);
  EXPECT_EQ(p.quality, 0xFFFFFFCEu);  // the acquisition default, -50
  EXPECT_NE(Log().find("InitC 240 320 0 5 687194"), std::string::npos) << Log();  // 16 x 4294967246 x 0.001
}

TEST_F(Calls, FailedCreationUpdatesTheStateButNotTheRecord) {
  for (int fail : {kFailInitCompressor, kFailInitDecompressor}) {
    reset_(fail);
    CodecParams p = testsupport::MakeParams(KVX_FMT_RGB3, 64, 32, 1, 300);
    p.compressedSize = 0xDEAD;
    EXPECT_EQ(KVX_SetParam(handle_, &p), CODEC_E_FAIL);
    EXPECT_EQ(p.compressedSize, 0xDEADu);
    EXPECT_EQ(p.name, nullptr);
    CodecParams got = testsupport::MakeParams(0, 0, 0, 0, 0);
    ASSERT_EQ(KVX_GetParam(handle_, &got), CODEC_OK);
    EXPECT_EQ(got.pixelFormat, KVX_FMT_RGB3);
    EXPECT_EQ(got.width, 64);
    EXPECT_EQ(got.bitsPerPixel, 24);
    EXPECT_EQ(got.quality, 300u);
    // A compressor made before the failure stays until the next SetParam.
    reset_(0);
    CodecParams again = testsupport::MakeParams(KVX_FMT_YUY2, 16, 16, 1, 100);
    ASSERT_EQ(KVX_SetParam(handle_, &again), CODEC_OK);
    EXPECT_EQ(Log().find("ReleaseC") != std::string::npos, fail == kFailInitDecompressor) << Log();
    EXPECT_EQ(Log().find("ReleaseD"), std::string::npos) << Log();
  }
}

TEST_F(Calls, EncodeGivesTheCapacityAndReportsKeyFrames) {
  uint8_t picture[16] = {}, data[64] = {};
  reset_(0);
  uint32_t size = 64, flags = 0;
  ASSERT_EQ(KVX_EncodeFrame(handle_, picture, data, &size, &flags), CODEC_OK);
  EXPECT_NE(Log().find("Compress c1 1 0 0 cap 64"), std::string::npos) << Log();
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(flags, 1u);

  reset_(kFailCompress);
  size = 64;
  flags = 1;
  EXPECT_EQ(KVX_EncodeFrame(handle_, picture, data, &size, &flags), CODEC_E_FAIL);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(size, 3u);  // what the engine left
}

TEST_F(Calls, DecodeTellsTheEngineHowManyBytesThereAre) {
  uint8_t picture[16] = {}, data[64] = {};
  reset_(0);
  uint32_t size = 37, flags = 0xF00D;
  ASSERT_EQ(KVX_DecodeFrame(handle_, picture, data, &size, &flags), CODEC_OK);
  EXPECT_NE(Log().find("Decompress d2 1 bytes 37 1 0 0"), std::string::npos) << Log();
  EXPECT_EQ(size, 153600u);  // the picture's bytes
  EXPECT_EQ(flags, 0xF00Du);

  reset_(kFailDecompress);
  size = 37;
  EXPECT_EQ(KVX_DecodeFrame(handle_, picture, data, &size, &flags), CODEC_E_FAIL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(flags, 0xF00Du);
}

// A format without a bit count would make the engine write a 16-bit picture
// into a buffer the caller was told is 0 bytes: the family refuses it and
// the sides that give no 32-bit size, and no frame reaches the engine.
TEST_F(Calls, SizesTheFamilyCannotTellReachNoEngine) {
  using testsupport::MakeParams;
  for (const CodecParams& refused : {MakeParams(KVX_FOURCC('A', 'B', 'C', 'D'), 8, 8, 1, 100),
                                     MakeParams(KVX_FMT_RGB3, 16, 89478486, 1, 100),
                                     MakeParams(KVX_FMT_YUY2, -64, 48, 1, 100)}) {
    reset_(0);
    CodecParams p = refused;
    EXPECT_EQ(KVX_SetParam(handle_, &p), CODEC_E_FORMAT);
    EXPECT_EQ(p.imageSize, 0u);
    EXPECT_EQ(p.compressedSize, 0u);
    uint8_t picture[16] = {}, data[64] = {};
    uint32_t size = 37, flags = 1;
    EXPECT_EQ(KVX_DecodeFrame(handle_, picture, data, &size, &flags), CODEC_E_FORMAT);
    EXPECT_EQ(size, 0u);
    size = 64;
    EXPECT_EQ(KVX_EncodeFrame(handle_, picture, data, &size, &flags), CODEC_E_FORMAT);
    // The old instances go, and nothing else happens in the engine.
    const std::string log = Log();
    EXPECT_EQ(log.find("ReleaseC c"), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("\nReleaseD d"), std::string::npos) << log;
    CodecParams got = MakeParams();
    ASSERT_EQ(KVX_GetParam(handle_, &got), CODEC_OK);
    EXPECT_EQ(got.imageSize, 0u);
    EXPECT_EQ(got.width, refused.width);  // the record keeps the refused sides
    // The next accepted SetParam makes instances again.
    CodecParams ok = MakeParams(KVX_FMT_YUY2, 320, 240, 1, 100);
    ASSERT_EQ(KVX_SetParam(handle_, &ok), CODEC_OK);
  }
}

TEST_F(Calls, ReleaseFreesCompressorThenDecompressor) {
  reset_(0);
  ASSERT_EQ(KVX_ReleaseCodec(handle_), CODEC_OK);
  EXPECT_EQ(Log(), "ReleaseC c1\nReleaseD d2\n");
}

}  // namespace
