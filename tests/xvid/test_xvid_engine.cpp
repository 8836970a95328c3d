// The engine's own interface, called directly as the family calls it:
// arguments it must refuse, and an output capacity it must respect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/module/Module.h"
#include "xvid09.h"

namespace {

// Loads the engine module from the build's lib folder, resolves its three entry points and runs
// init, so every test body starts with a ready engine.
class XvidEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KVX_ENGINE_DIR", RVF_BINARY_DIR "/lib", 1);
    module_ = platform::LoadModule("XviD.dll");
    ASSERT_NE(module_, nullptr);
    init_ = platform::ResolveEntryAs<XVID_INIT_FN>(module_, "xvid_init");
    encore_ = platform::ResolveEntryAs<XVID_ENCORE_FN>(module_, "xvid_encore");
    decore_ = platform::ResolveEntryAs<XVID_DECORE_FN>(module_, "xvid_decore");
    // A fatal failure in `SetUp` skips the test body, which can therefore call the three pointers
    // unchecked.
    ASSERT_TRUE(init_ && encore_ && decore_);
    XVID_INIT_PARAM init{};
    ASSERT_EQ(init_(nullptr, XVID_INIT_INIT, &init, nullptr), XVID_ERR_OK);
    EXPECT_EQ(init.api_version, XVID_API_VERSION);
    EXPECT_GT(init.core_build, 0);
  }
  void TearDown() override { platform::FreeModule(module_); }

  // Returns the handle the engine wrote; uses EXPECT because gtest's ASSERT macros only work in
  // functions returning void. `fincr`/`fbase` 1/25 gives 25 frames per second, with quantizers
  // 1..31 and a key frame at least every 10 frames.
  void* NewEncoder(int w, int h) {
    XVID_ENC_PARAM p{};
    p.width = w;
    p.height = h;
    p.fincr = 1;
    p.fbase = 25;
    p.rc_bitrate = 900000;
    p.max_quantizer = 31;
    p.min_quantizer = 1;
    p.max_key_interval = 10;
    EXPECT_EQ(encore_(nullptr, XVID_ENC_CREATE, &p, nullptr), XVID_ERR_OK);
    return p.handle;
  }

  platform::ModuleHandle module_ = nullptr;
  XVID_INIT_FN init_ = nullptr;
  XVID_ENCORE_FN encore_ = nullptr;
  XVID_DECORE_FN decore_ = nullptr;
};

TEST_F(XvidEngine, RefusesBadArguments) {
  EXPECT_EQ(init_(nullptr, XVID_INIT_INIT, nullptr, nullptr), XVID_ERR_FAIL);
  EXPECT_EQ(init_(nullptr, 5, nullptr, nullptr), XVID_ERR_FAIL);
  // Zero, negative and oversized dimensions must each be refused with `XVID_ERR_FORMAT` by both
  // create operations, and the encoder must leave its handle unset.
  for (auto [w, h] : {std::pair{0, 16}, {16, 0}, {-16, 16}, {8192, 16}, {16, 100000}}) {
    XVID_ENC_PARAM e{};
    e.width = w;
    e.height = h;
    EXPECT_EQ(encore_(nullptr, XVID_ENC_CREATE, &e, nullptr), XVID_ERR_FORMAT) << w << "x" << h;
    EXPECT_EQ(e.handle, nullptr);
    XVID_DEC_PARAM d{};
    d.width = w;
    d.height = h;
    EXPECT_EQ(decore_(nullptr, XVID_DEC_CREATE, &d, nullptr), XVID_ERR_FORMAT) << w << "x" << h;
  }
  // A missing parameter block or an unknown operation is `XVID_ERR_FAIL`, not `XVID_ERR_FORMAT`.
  EXPECT_EQ(encore_(nullptr, XVID_ENC_CREATE, nullptr, nullptr), XVID_ERR_FAIL);
  EXPECT_EQ(encore_(nullptr, 9, nullptr, nullptr), XVID_ERR_FAIL);

  void* enc = NewEncoder(32, 32);
  XVID_DEC_PARAM d{};
  d.width = d.height = 32;
  ASSERT_EQ(decore_(nullptr, XVID_DEC_CREATE, &d, nullptr), XVID_ERR_OK);
  void* dec = d.handle;
  // 32*32*4 = 4096 bytes covers a 32x32 picture at up to 4 bytes per pixel; `data` gives 64 KiB of
  // output capacity.
  std::vector<unsigned char> picture(32 * 32 * 4), data(65536);

  XVID_ENC_FRAME f{};
  f.image = picture.data();
  f.bitstream = data.data();
  f.length = int(data.size());
  f.intra = -1;
  f.colorspace = 7;  // no such colour space
  EXPECT_EQ(encore_(enc, XVID_ENC_ENCODE, &f, nullptr), XVID_ERR_FORMAT);
  f.colorspace = XVID_CSP_I420;
  // The engine must tell its own instance kinds apart: a decoder handle passed to the encoder is
  // refused.
  EXPECT_EQ(encore_(dec, XVID_ENC_ENCODE, &f, nullptr), XVID_ERR_FAIL);  // a decoder
  EXPECT_EQ(encore_(nullptr, XVID_ENC_ENCODE, &f, nullptr), XVID_ERR_FAIL);
  f.image = nullptr;
  EXPECT_EQ(encore_(enc, XVID_ENC_ENCODE, &f, nullptr), XVID_ERR_FAIL);

  XVID_DEC_FRAME g{};
  g.bitstream = data.data();
  g.length = 100;
  g.image = picture.data();
  g.colorspace = XVID_CSP_I420;
  g.stride = 31;  // shorter than a row
  // A 31-byte stride cannot hold a 32-pixel row, so the format is refused before any data is read.
  EXPECT_EQ(decore_(dec, XVID_DEC_DECODE, &g, nullptr), XVID_ERR_FORMAT);
  g.stride = 32;
  g.length = 0;
  EXPECT_EQ(decore_(dec, XVID_DEC_DECODE, &g, nullptr), XVID_ERR_FAIL);
  g.length = -5;
  EXPECT_EQ(decore_(dec, XVID_DEC_DECODE, &g, nullptr), XVID_ERR_FAIL);
  EXPECT_EQ(decore_(enc, XVID_DEC_DECODE, &g, nullptr), XVID_ERR_FAIL);  // an encoder

  // A handle destroyed through the wrong entry point is refused; each instance is then released
  // through its own one.
  EXPECT_EQ(decore_(enc, XVID_DEC_DESTROY, nullptr, nullptr), XVID_ERR_FAIL);
  EXPECT_EQ(encore_(enc, XVID_ENC_DESTROY, nullptr, nullptr), XVID_ERR_OK);
  EXPECT_EQ(decore_(dec, XVID_DEC_DESTROY, nullptr, nullptr), XVID_ERR_OK);
}

// `length` in is the capacity: a frame that does not fit fails and writes
// nothing; the next frame that fits is a key frame.
TEST_F(XvidEngine, EncoderKeepsToTheCapacity) {
  void* enc = NewEncoder(64, 64);
  // 64*64*3/2 = 6144 bytes is one YV12 frame (4096 luma plus two 1024-byte chroma planes) in
  // mid-grey; `data` is filled with 0xA5 so any write shows.
  std::vector<unsigned char> picture(64 * 64 * 3 / 2, 128), data(65536, 0xA5);
  XVID_ENC_FRAME f{};
  f.image = picture.data();
  f.bitstream = data.data();
  f.colorspace = XVID_CSP_YV12;
  f.intra = -1;
  f.length = int(data.size());
  ASSERT_EQ(encore_(enc, XVID_ENC_ENCODE, &f, nullptr), XVID_ERR_OK);
  EXPECT_EQ(f.intra, 1);  // the first frame

  // Changing one luma byte makes the second frame differ, so it needs more than the 8 bytes of
  // capacity given below.
  picture[100] = 20;
  std::fill(data.begin(), data.end(), 0xA5);
  f.length = 8;
  f.intra = 0;
  EXPECT_EQ(encore_(enc, XVID_ENC_ENCODE, &f, nullptr), XVID_ERR_FAIL);
  EXPECT_EQ(f.length, 0);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](unsigned char b) { return b == 0xA5; }));

  // `length` is reset before each call because the engine overwrites it with the bytes written.
  f.length = int(data.size());
  f.intra = 0;  // asks for a predicted frame, but the decoder missed the last one
  ASSERT_EQ(encore_(enc, XVID_ENC_ENCODE, &f, nullptr), XVID_ERR_OK);
  EXPECT_EQ(f.intra, 1);
  f.length = int(data.size());
  f.intra = 0;
  // After a frame has been delivered, a predicted frame is granted again.
  ASSERT_EQ(encore_(enc, XVID_ENC_ENCODE, &f, nullptr), XVID_ERR_OK);
  EXPECT_EQ(f.intra, 0);
  EXPECT_EQ(encore_(enc, XVID_ENC_DESTROY, nullptr, nullptr), XVID_ERR_OK);
}

}  // namespace
