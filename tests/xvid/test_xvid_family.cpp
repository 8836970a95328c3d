// The XviD family over a stand-in engine that records every record the
// family hands it: parameters, presets, lazy instances, direction checks and
// the mapping of engine results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KvxCodec.h"
#include "platform/module/Module.h"
#include "spy/SpyEngine.h"
#include "tests/support/CodecParams.h"

namespace {

constexpr uint32_t kXvid = KVX_FOURCC('X', 'V', 'I', 'D');

// Each test starts from a freshly initialised codec library and holds the spy's record, so the
// counters it reads start from that library's initialisation.
class XvidFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine directory must be set before KVX_CodecInit, because initialisation is what leads
    // to the spy's init record; the final 1 overwrites any value already in the environment.
    setenv("KVX_ENGINE_DIR", XVID_SPY_DIR, 1);
    ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
    // The same library the codec library loaded: its record of the calls.
    module_ = platform::LoadModule("XviD.dll");
    ASSERT_NE(module_, nullptr);
    // The resolved entry is a function that returns the spy's record; the tests read and change
    // that record directly to steer later engine calls.
    auto state = platform::ResolveEntryAs<SpyEngineFn>(module_, "spy_engine");
    ASSERT_NE(state, nullptr);
    spy_ = state();
  }
  // Closes the codec library before freeing the fixture's own handle to the module.
  void TearDown() override {
    KVX_CodecClose();
    platform::FreeModule(module_);
  }

  // Static because it needs no fixture state; it uses EXPECT rather than ASSERT because gtest's
  // ASSERT macros only work in functions returning void. The returned copy holds what SetParam
  // wrote back into it.
  static CodecParams Set(KVX_HANDLE h, uint32_t format, int width, int height,
                         uint32_t flags = 0, uint32_t quality = 0, int expected = CODEC_OK) {
    CodecParams p = testsupport::MakeParams(format, width, height, flags, quality);
    EXPECT_EQ(KVX_SetParam(h, &p), expected);
    return p;
  }

  // Encodes one frame into a fresh buffer; returns the status.
  int Encode(KVX_HANDLE h, uint32_t* size, uint32_t* flags) {
    return KVX_EncodeFrame(h, picture_.data(), data_.data(), size, flags);
  }
  // picture_ receives the decoded picture and data_ is the bitstream read, so the spy can compare
  // the pointers it was given with these buffers.
  int Decode(KVX_HANDLE h, uint32_t* size, uint32_t* flags) {
    return KVX_DecodeFrame(h, picture_.data(), data_.data(), size, flags);
  }

  platform::ModuleHandle module_ = nullptr;
  SpyEngine* spy_ = nullptr;
  // Both buffers are 1 MiB, which is more than the largest accepted picture size in these tests
  // (614400 bytes for 640x480 RGB2).
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(1 << 20);
  std::vector<uint8_t> data_ = std::vector<uint8_t>(1 << 20);
};

TEST_F(XvidFamily, RegistersFirstAfterInitialisingTheEngine) {
  EXPECT_EQ(spy_->inits, 1);
  EXPECT_EQ(spy_->init.cpu_flags, 0);
  EXPECT_EQ(spy_->init.api_version, 0x00020001);
  EXPECT_EQ(spy_->init.core_build, 0);

  std::vector<std::string> names;
  // A lambda with no captures converts to a plain function pointer; the vector is reached through
  // the user pointer.
  KVX_EnumCodec([](const char* name, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(name);
    return 1;
  }, &names);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "XviD");

  KVX_HANDLE byName = KVX_AcquireCodec("XviD", CODEC_MODE_DECODE);
  KVX_HANDLE byFourCC = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_ENCODE);
  ASSERT_NE(byName, nullptr);
  ASSERT_NE(byFourCC, nullptr);
  EXPECT_EQ(KVX_GetFourCC(byName), 0x44495658u);
  // Acquisition applies the defaults but makes no engine instance.
  EXPECT_EQ(spy_->encCreates + spy_->decCreates, 0);
  EXPECT_EQ(KVX_ReleaseCodec(byName), CODEC_OK);
  EXPECT_EQ(KVX_ReleaseCodec(byFourCC), CODEC_OK);
  // Handles that never encoded or decoded have no instance, so releasing them destroys nothing.
  EXPECT_EQ(spy_->encDestroys + spy_->decDestroys, 0);
}

TEST_F(XvidFamily, FreshHandleReportsTheAcquisitionDefaults) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_DECODE);
  ASSERT_NE(h, nullptr);
  CodecParams p = testsupport::MakeParams();
  p.flags = 0xFFFFFFFE;  // bits 1-4 are cleared, bit 0 set, the rest kept
  ASSERT_EQ(KVX_GetParam(h, &p), CODEC_OK);
  EXPECT_STREQ(p.name, "XviD");
  EXPECT_EQ(p.pixelFormat, KVX_FMT_YUY2);
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_EQ(p.bitsPerPixel, 16);
  // 320 * 240 * 16 bits / 8 = 153600 bytes.
  EXPECT_EQ(p.imageSize, 153600u);
  EXPECT_EQ(p.compressedSize, 153600u);
  // From 0xFFFFFFFE, clearing bits 1-4 gives 0xFFFFFFE0, and then setting bit 0 gives 0xFFFFFFE1.
  EXPECT_EQ(p.flags, 0xFFFFFFE1u);
  // Read as a signed 32-bit value, this is -50.
  EXPECT_EQ(p.quality, 0xFFFFFFCEu);
}

// SetParam writes back the requested format's bit count and the picture size
// of the colour space it maps to; GetParam reports the format of that colour
// space; the engine gets the colour-space code and the size.
TEST_F(XvidFamily, SetParamAndGetParamTable) {
  // setBits is the bit count SetParam writes back for the requested format, reported and
  // reportedBits are what GetParam returns, and code is the colour-space code the engine receives.
  struct Case {
    uint32_t format;
    int width, height;
    uint16_t setBits;
    uint32_t size;
    uint32_t reported;
    uint16_t reportedBits;
    int code;
  };
  // The planar 4:2:0 sizes are width * height * 2, for example 352 * 288 * 2 = 202752, even though
  // 12 bits per pixel is reported. YVU9 and the unknown format fall back to the RGB3 colour space,
  // so 352 * 288 * 3 = 304128 and 16 * 16 * 3 = 768. In the 321x10 case, 963-byte rows round up to
  // 964, and 964 * 10 = 9640. The size 100000 * 100000 * 3 overflows 32 bits.
  const Case cases[] = {
      {KVX_FMT_YV12, 352, 288, 12, 202752, KVX_FMT_YV12, 12, 1},
      {KVX_FMT_YVU9, 352, 288, 9, 304128, KVX_FMT_RGB3, 24, 0},
      {KVX_FMT_RGB3, 320, 240, 24, 230400, KVX_FMT_RGB3, 24, 0},
      {KVX_FMT_RGB3, 321, 10, 24, 9640, KVX_FMT_RGB3, 24, 0},  // rows rounded up to 4 bytes
      {KVX_FMT_YUY2, 320, 240, 16, 153600, KVX_FMT_YUY2, 16, 2},
      {KVX_FMT_I420, 176, 144, 12, 50688, KVX_FMT_I420, 12, 4},
      {KVX_FMT_RGB2, 640, 480, 16, 614400, KVX_FMT_RGB2, 16, 10},
      {0x12345678, 16, 16, 0, 768, KVX_FMT_RGB3, 24, 0},
      // Sizes that do not fit the 32-bit fields, or are negative, report 0
      // and are refused.
      {KVX_FMT_RGB3, 100000, 100000, 24, 0, KVX_FMT_RGB3, 24, 0},
      {KVX_FMT_YUY2, 320, -240, 16, 0, KVX_FMT_YUY2, 16, 2},
  };
  for (const Case& c : cases) {
    // Labels each failure with the format's four bytes read as characters.
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.format), 4));
    KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_DECODE);
    ASSERT_NE(h, nullptr);
    // Only the cases whose expected size is 0 expect CODEC_E_FORMAT.
    CodecParams set =
        Set(h, c.format, c.width, c.height, 0, 0, c.size != 0 ? CODEC_OK : CODEC_E_FORMAT);
    EXPECT_EQ(set.bitsPerPixel, c.setBits);
    EXPECT_EQ(set.imageSize, c.size);
    EXPECT_EQ(set.compressedSize, c.size);

    CodecParams got = testsupport::MakeParams();
    ASSERT_EQ(KVX_GetParam(h, &got), CODEC_OK);
    EXPECT_EQ(got.pixelFormat, c.reported);
    EXPECT_EQ(got.bitsPerPixel, c.reportedBits);
    // GetParam returns the refused sides unchanged, so the -240 case reads back -240.
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
    EXPECT_EQ(got.imageSize, c.size);
    EXPECT_EQ(got.compressedSize, c.size);

    // 100 is the bitstream length handed to the decoder; the spy sees it as decFrame.length.
    uint32_t size = 100, flags = 0;
    if (c.size == 0) {
      // The record keeps the refused sides; no frame reaches the engine.
      const int calls = spy_->decCreates + spy_->decDecodes;
      EXPECT_EQ(Decode(h, &size, &flags), CODEC_E_FORMAT);
      // A refused decode sets the caller's size word to 0.
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(spy_->decCreates + spy_->decDecodes, calls);
      KVX_ReleaseCodec(h);
      continue;
    }
    ASSERT_EQ(Decode(h, &size, &flags), CODEC_OK);
    EXPECT_EQ(spy_->decParam.width, c.width);
    EXPECT_EQ(spy_->decParam.height, c.height);
    EXPECT_EQ(spy_->decFrame.colorspace, c.code);
    // The stride is the width in pixels, not bytes: 320-wide RGB3 gets a stride of 320 although
    // its rows hold 960 bytes.
    EXPECT_EQ(spy_->decFrame.stride, c.width);
    EXPECT_EQ(spy_->decFrame.length, 100);
    EXPECT_EQ(spy_->decFrame.general, 0);
    EXPECT_EQ(spy_->decFrame.image, picture_.data());
    EXPECT_EQ(spy_->decFrame.bitstream, data_.data());
    KVX_ReleaseCodec(h);
  }
}

// The second Set passes flags 0, so its quality of 14 is ignored and the 75 from the first Set
// remains.
TEST_F(XvidFamily, QualityIsAppliedOnlyWithFlagsBit0) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_ENCODE);
  Set(h, KVX_FMT_YV12, 64, 64, 1, 75);
  Set(h, KVX_FMT_YV12, 64, 64, 0, 14);
  CodecParams got = testsupport::MakeParams();
  ASSERT_EQ(KVX_GetParam(h, &got), CODEC_OK);
  EXPECT_EQ(got.quality, 75u);
}

// Presets by quality / 15; qualities outside 0..104 take the nearest preset.
TEST_F(XvidFamily, EncoderPresetsByQuality) {
  struct Case {
    uint32_t quality;
    int motion;
    int general;
  };
  // The preset index is quality / 15 taken as a signed value. 75 / 15 = 5 gives the sixth preset.
  // 104 / 15 = 6 gives the last preset, and 105 (index 7) and 0x7FFFFFFF are clamped to it. 14,
  // -50 (0xFFFFFFCE) and INT32_MIN (0x80000000) all take the first preset.
  const Case cases[] = {
      {14, 0x00000000, 0x10},       {15, 0x00080000, 0x20},
      {30, 0x00080000, 0x10},       {45, 0x000A0000, 0x50},
      {60, 0x000A0000, 0x8050},     {75, 0x0A0A0000, 0x8050},
      {104, 0x0A8E0000, 0x8050},    {105, 0x0A8E0000, 0x8050},
      {0x7FFFFFFF, 0x0A8E0000, 0x8050}, {0xFFFFFFCE, 0x00000000, 0x10},
      {0x80000000, 0x00000000, 0x10},
  };
  // One handle serves every case; each Set passes flags 1, so its quality replaces the previous
  // one before the frame is encoded.
  KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_ENCODE);
  ASSERT_NE(h, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int32_t>(c.quality));
    Set(h, KVX_FMT_YV12, 352, 288, 1, c.quality);
    uint32_t size = 0, flags = 0;
    ASSERT_EQ(Encode(h, &size, &flags), CODEC_OK);
    EXPECT_EQ(spy_->encFrame.motion, c.motion);
    EXPECT_EQ(spy_->encFrame.general, c.general);
  }
}

// The acquisition default quality, -50 as a signed value, takes the first preset, matching the
// 0xFFFFFFCE row of the preset table.
TEST_F(XvidFamily, AcquisitionDefaultQualityEncodesWithTheFirstPreset) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_ENCODE);
  uint32_t size = 0, flags = 0;
  ASSERT_EQ(Encode(h, &size, &flags), CODEC_OK);
  EXPECT_EQ(spy_->encFrame.motion, 0);
  EXPECT_EQ(spy_->encFrame.general, 0x10);
}

TEST_F(XvidFamily, EncoderRecordsAndFrameWords) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_ENCODE);
  const CodecParams p = Set(h, KVX_FMT_I420, 176, 144, 1, 75);

  // intraOut and lengthOut are what the spy reports back as the engine's key-frame decision and
  // output length.
  spy_->intraOut = 0;
  spy_->lengthOut = 1234;
  // Flags 1 on input asks for a key frame; the value 999 in size must be overwritten by the
  // result.
  uint32_t size = 999, flags = 1;
  ASSERT_EQ(Encode(h, &size, &flags), CODEC_OK);
  const XVID_ENC_PARAM& e = spy_->encParam;
  EXPECT_EQ(e.width, 176);
  EXPECT_EQ(e.height, 144);
  EXPECT_EQ(e.fincr, 1);
  // With fincr 1 and fbase 25, the engine is given 25 frames per second.
  EXPECT_EQ(e.fbase, 25);
  EXPECT_EQ(e.rc_bitrate, 900000);
  EXPECT_EQ(e.rc_reaction_delay_factor, 16);
  EXPECT_EQ(e.rc_averaging_period, 100);
  EXPECT_EQ(e.rc_buffer, 10);
  EXPECT_EQ(e.max_quantizer, 31);
  EXPECT_EQ(e.min_quantizer, 1);
  EXPECT_EQ(e.max_key_interval, 10);
  const XVID_ENC_FRAME& f = spy_->encFrame;
  EXPECT_EQ(f.bitstream, data_.data());
  EXPECT_EQ(f.image, picture_.data());
  // 4 is the colour-space code for I420, the same code as in the SetParam table.
  EXPECT_EQ(f.colorspace, 4);
  EXPECT_EQ(f.quant, 0);
  EXPECT_EQ(f.intra, 1);  // flags bit 0 asks for a key frame
  // The capacity the engine may fill is the compressed size SetParam gave.
  EXPECT_EQ(f.length, static_cast<int>(p.compressedSize));
  // The words report what the engine decided.
  EXPECT_EQ(size, 1234u);
  // intraOut 0 means the engine made no key frame, so bit 0 of the flags word comes back clear.
  EXPECT_EQ(flags, 0u);

  spy_->intraOut = 1;
  spy_->lengthOut = 77;
  size = 0;
  flags = 0;
  ASSERT_EQ(Encode(h, &size, &flags), CODEC_OK);
  // With no key frame asked for, intra is -1, which leaves the choice to the engine; intraOut 1
  // then sets the returned flags to 1.
  EXPECT_EQ(spy_->encFrame.intra, -1);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(flags, 1u);
}

TEST_F(XvidFamily, EngineResultsMapToStatusCodes) {
  // Any engine result outside the four named ones, such as 7, maps to CODEC_E_FAIL.
  const std::pair<int, int> cases[] = {
      {XVID_ERR_OK, CODEC_OK},         {XVID_ERR_MEMORY, CODEC_E_NOMEMORY},
      {XVID_ERR_FORMAT, CODEC_E_FORMAT}, {XVID_ERR_FAIL, CODEC_E_FAIL},
      {7, CODEC_E_FAIL},
  };
  KVX_HANDLE enc = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_ENCODE);
  KVX_HANDLE dec = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_DECODE);
  // Nonzero outputs make a successful call visibly write both words, unlike a failure.
  spy_->lengthOut = 55;
  spy_->intraOut = 1;
  for (auto [engine, status] : cases) {
    SCOPED_TRACE(engine);
    spy_->frameResult = engine;
    uint32_t size = 500, flags = 1;
    EXPECT_EQ(Encode(enc, &size, &flags), status);
    // Encoding clears both words before the engine runs.
    EXPECT_EQ(size, engine == XVID_ERR_OK ? 55u : 0u);
    EXPECT_EQ(flags, engine == XVID_ERR_OK ? 1u : 0u);

    size = 500;
    flags = 0xABCD;
    EXPECT_EQ(Decode(dec, &size, &flags), status);
    // A failed decode keeps the caller's size; the flags word is never touched.
    EXPECT_EQ(size, engine == XVID_ERR_OK ? 55u : 500u);
    EXPECT_EQ(flags, 0xABCDu);
  }
}

TEST_F(XvidFamily, InstanceIsMadeAtTheFirstFrameAndDroppedBySetParam) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_ENCODE);
  Set(h, KVX_FMT_YV12, 160, 120, 1, 75);
  uint32_t size = 0, flags = 0;
  ASSERT_EQ(Encode(h, &size, &flags), CODEC_OK);
  ASSERT_EQ(Encode(h, &size, &flags), CODEC_OK);
  // Two frames but one creation: the instance is kept between frames until SetParam or release.
  EXPECT_EQ(spy_->encCreates, 1);
  void* first = spy_->encInstance;
  EXPECT_NE(first, nullptr);

  // SetParam drops the instance; a second SetParam finds none and still succeeds.
  Set(h, KVX_FMT_YV12, 320, 240);
  EXPECT_EQ(spy_->encDestroys, 1);
  Set(h, KVX_FMT_YV12, 352, 288);
  EXPECT_EQ(spy_->encDestroys, 1);

  ASSERT_EQ(Encode(h, &size, &flags), CODEC_OK);
  EXPECT_EQ(spy_->encCreates, 2);
  // The new instance is created with the parameters of the latest SetParam, not those in force
  // when the first instance was made.
  EXPECT_EQ(spy_->encParam.width, 352);
  EXPECT_EQ(spy_->encParam.height, 288);
  EXPECT_NE(spy_->encInstance, first);

  // Release destroys the live instance.
  EXPECT_EQ(KVX_ReleaseCodec(h), CODEC_OK);
  EXPECT_EQ(spy_->encDestroys, 2);
  EXPECT_EQ(spy_->decDestroys, 0);
}

TEST_F(XvidFamily, FailedCreationIsRetriedByTheNextFrame) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_DECODE);
  spy_->createResult = XVID_ERR_MEMORY;
  uint32_t size = 10, flags = 0;
  // The frame reports the decode operation's result, not the creation's.
  EXPECT_EQ(Decode(h, &size, &flags), CODEC_E_FAIL);
  EXPECT_EQ(spy_->decInstance, nullptr);
  spy_->createResult = XVID_ERR_OK;
  EXPECT_EQ(Decode(h, &size, &flags), CODEC_OK);
  // The count includes the failed attempt: 2 creations for one live instance.
  EXPECT_EQ(spy_->decCreates, 2);
  EXPECT_NE(spy_->decInstance, nullptr);
}

TEST_F(XvidFamily, WrongDirectionIsRefusedWithoutTouchingAnything) {
  KVX_HANDLE dec = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_DECODE);
  KVX_HANDLE enc = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_ENCODE);
  uint32_t size = 123, flags = 0xF00D;
  EXPECT_EQ(Encode(dec, &size, &flags), CODEC_E_HANDLE);
  EXPECT_EQ(size, 123u);
  EXPECT_EQ(flags, 0xF00Du);
  EXPECT_EQ(Decode(enc, &size, &flags), CODEC_E_HANDLE);
  EXPECT_EQ(size, 123u);
  EXPECT_EQ(flags, 0xF00Du);
  // The sum of all four counters stays 0, so neither handle created an instance or ran a frame.
  EXPECT_EQ(spy_->encCreates + spy_->decCreates + spy_->encEncodes + spy_->decDecodes, 0);
}

TEST_F(XvidFamily, PixelFormatList) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(kXvid, CODEC_MODE_DECODE);
  uint32_t formats[10] = {};
  // The return value is the number of entries written, limited by the capacity passed in.
  ASSERT_EQ(KVX_GetPixelFormats(h, formats, 2), 2);
  EXPECT_EQ(formats[0], KVX_FMT_RGB2);
  EXPECT_EQ(formats[1], KVX_FMT_RGB3);
  // The array was zero-filled, so a zero in the slot after the capacity shows nothing was written
  // past it.
  EXPECT_EQ(formats[2], 0u);
  // With room for 10 entries, only the family's 5 formats are written.
  ASSERT_EQ(KVX_GetPixelFormats(h, formats, 10), 5);
  const uint32_t expected[] = {KVX_FMT_RGB2, KVX_FMT_RGB3, KVX_FMT_YUY2, KVX_FMT_YV12, KVX_FMT_I420};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(formats[i], expected[i]) << i;
  EXPECT_EQ(formats[5], 0u);
}

}  // namespace
