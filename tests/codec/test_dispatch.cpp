// The dispatch core with families registered by the test: table order,
// handle validation, default parameters, release and close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CodecBackend.h"
#include "KvxCodec.h"
#include "tests/support/CodecParams.h"

namespace {

// One Log is shared by the fixture and every fake backend. calls records "name:create<mode>" and
// "name:set" in order, lastSet keeps the last record passed to SetParam, and destroyed counts
// DestroyContext calls.
struct Log {
  std::vector<std::string> calls;
  CodecParams lastSet{};
  int destroyed = 0;
};

// A codec family that records into the shared Log. Several instances with different names can
// share one FourCC.
class FakeBackend : public kvx::CodecBackend {
 public:
  // With contextFails set, CreateContext returns CODEC_E_NOMEMORY and allocates nothing.
  FakeBackend(Log& log, std::string name, uint32_t fourcc, bool contextFails = false)
      : log_(log), name_(std::move(name)), fourcc_(fourcc), contextFails_(contextFails) {}
  const char* GetName() override { return name_.c_str(); }
  // The mode is logged as a number; for example, a decode acquisition logs "first:create2".
  int CreateContext(void** context, uint32_t mode) override {
    log_.calls.push_back(name_ + ":create" + std::to_string(mode));
    if (contextFails_) return CODEC_E_NOMEMORY;
    *context = new int(42);
    return CODEC_OK;
  }
  int DestroyContext(void* context) override {
    ++log_.destroyed;
    delete static_cast<int*>(context);
    return CODEC_OK;
  }
  // Hands back the format and sides of the last SetParam, so a caller sees the defaults set at
  // acquisition.
  int GetParam(CodecParams* p, void*) override {
    p->pixelFormat = log_.lastSet.pixelFormat;
    p->width = log_.lastSet.width;
    p->height = log_.lastSet.height;
    return CODEC_OK;
  }
  int SetParam(CodecParams* p, void*) override {
    log_.lastSet = *p;
    log_.calls.push_back(name_ + ":set");
    return CODEC_OK;
  }
  int EncodeFrame(void*, const void*, void*, uint32_t*, uint32_t*) override { return 1; }
  // Writing 123 lets a test tell that the call reached the backend.
  int DecodeFrame(void*, void*, const void*, uint32_t* size, uint32_t*) override {
    *size = 123;
    return CODEC_OK;
  }
  // Reports one format, YUY2, when there is room for it, and 0 when capacity is 0.
  uint16_t GetPixelFormats(uint32_t* formats, uint16_t capacity) override {
    if (capacity > 0) formats[0] = KVX_FMT_YUY2;
    return capacity > 0 ? 1 : 0;
  }
  uint32_t GetFourCC() override { return fourcc_; }

 private:
  // The Log is a reference, so it must outlive the backend; the fixture's log member supplies it.
  Log& log_;
  std::string name_;
  uint32_t fourcc_;
  bool contextFails_;
};

class Dispatch : public ::testing::Test {
 protected:
  // Points the engine directory at a path that does not exist and empties the driver list. The
  // table then holds only what Register adds.
  void SetUp() override {
    // No real engine, no installed compressor: only the test families.
    setenv("KVX_ENGINE_DIR", "/nonexistent-engine-dir", 1);
    setenv("RVF_VFW_DRIVERS", "", 1);
  }
  // Closes the library first, then clears the hook so the next test starts with an empty table.
  void TearDown() override {
    KVX_CodecClose();
    kvx::SetTestRegistration({});
  }
  // Installs a hook that appends 1 to 3 fakes and returns how many it added. The first two share
  // the TEST FourCC, and the third (BRKN) fails context creation.
  void Register(int entries) {
    kvx::SetTestRegistration([this, entries](kvx::CodecTable& t) {
      t.push_back(std::make_unique<FakeBackend>(log, "first", KVX_FOURCC('T', 'E', 'S', 'T')));
      if (entries > 1)
        t.push_back(std::make_unique<FakeBackend>(log, "second", KVX_FOURCC('T', 'E', 'S', 'T')));
      if (entries > 2)
        t.push_back(std::make_unique<FakeBackend>(log, "broken", KVX_FOURCC('B', 'R', 'K', 'N'), true));
      return entries;
    });
  }
  Log log;
};

// Without registration, init reports no codec and enumeration counts 0. Acquisition gives null,
// yet close still succeeds.
TEST_F(Dispatch, EmptyTableGives21AndNothingAcquires) {
  EXPECT_EQ(KVX_CodecInit(), CODEC_E_NOCODEC);
  EXPECT_EQ(KVX_EnumCodec(nullptr, nullptr), 0);
  EXPECT_EQ(KVX_AcquireCodec4CC(KVX_FOURCC('M', 'J', 'P', 'G'), CODEC_MODE_DECODE), nullptr);
  EXPECT_EQ(KVX_CodecClose(), CODEC_OK);
}

TEST_F(Dispatch, FirstRegisteredWinsAndBadModesFail) {
  Register(2);
  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  // Modes 0 and 3 are refused before any backend is called, so the log stays empty.
  for (uint32_t mode : {0u, 3u}) EXPECT_EQ(KVX_AcquireCodec4CC(KVX_FOURCC('T', 'E', 'S', 'T'), mode), nullptr);
  EXPECT_TRUE(log.calls.empty());
  // Two families share the FourCC, and each acquisition reaches the first: one create and one
  // default SetParam per handle.
  for (int i = 0; i < 2; ++i) {
    KVX_HANDLE h = KVX_AcquireCodec4CC(KVX_FOURCC('T', 'E', 'S', 'T'), CODEC_MODE_DECODE);
    ASSERT_NE(h, nullptr);
    CodecParams p = testsupport::MakeParams();
    ASSERT_EQ(KVX_GetParam(h, &p), CODEC_OK);
    EXPECT_EQ(p.pixelFormat, KVX_FMT_YUY2);
    EXPECT_EQ(KVX_ReleaseCodec(h), CODEC_OK);
  }
  EXPECT_EQ((std::vector<std::string>{"first:create2", "first:set", "first:create2", "first:set"}), log.calls);
  // Lookup by name reaches a family that lookup by FourCC never picks.
  KVX_HANDLE byName = KVX_AcquireCodec("second", CODEC_MODE_ENCODE);
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(KVX_AcquireCodec("Second", CODEC_MODE_ENCODE), nullptr);  // case-sensitive
}

// Checks the record the core passes to SetParam at acquisition. It carries its own size, no name,
// 320×240 and flags 1.
TEST_F(Dispatch, DefaultParametersAtAcquisition) {
  Register(1);
  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  ASSERT_NE(KVX_AcquireCodec4CC(KVX_FOURCC('T', 'E', 'S', 'T'), CODEC_MODE_ENCODE), nullptr);
  const CodecParams& d = log.lastSet;
  EXPECT_EQ(d.size, sizeof(CodecParams));
  EXPECT_EQ(d.name, nullptr);
  EXPECT_EQ(d.pixelFormat, 0x32595559u);
  EXPECT_EQ(d.width, 320);
  EXPECT_EQ(d.height, 240);
  EXPECT_EQ(d.bitsPerPixel, 0);
  EXPECT_EQ(d.flags, 1u);
  EXPECT_EQ(d.quality, 0xFFFFFFCEu);
}

// Counts the call and returns 0, which stops the enumeration.
int StopAtOnce(const char*, void* user) {
  ++*static_cast<int*>(user);
  return 0;
}
// Returns 1, so the enumeration goes on to the next family.
int CollectAll(const char* name, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(name);
  return 1;
}

TEST_F(Dispatch, EnumCodecAlwaysReturnsTableSize) {
  Register(3);
  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  EXPECT_EQ(KVX_EnumCodec(nullptr, nullptr), 3);
  int calls = 0;
  // The result is still the table size even though the callback stopped after the first family.
  EXPECT_EQ(KVX_EnumCodec(StopAtOnce, &calls), 3);
  EXPECT_EQ(calls, 1);
  std::vector<std::string> names;
  EXPECT_EQ(KVX_EnumCodec(CollectAll, &names), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "broken"}));
}

TEST_F(Dispatch, InvalidHandlesAndRecords) {
  Register(1);
  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  CodecParams p{};
  p.size = 0xDEAD;  // would be 7 if looked at
  // A null handle gives CODEC_E_HANDLE from calls returning a status. It gives 6 from the
  // format-list and FourCC calls.
  EXPECT_EQ(KVX_GetParam(nullptr, &p), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_ReleaseCodec(nullptr), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_GetPixelFormats(nullptr, nullptr, 0), 6);
  EXPECT_EQ(KVX_GetFourCC(nullptr), 6u);
  uint32_t size = 0, flags = 0;
  EXPECT_EQ(KVX_DecodeFrame(nullptr, nullptr, nullptr, &size, &flags), CODEC_E_HANDLE);

  KVX_HANDLE h = KVX_AcquireCodec4CC(KVX_FOURCC('T', 'E', 'S', 'T'), CODEC_MODE_DECODE);
  ASSERT_NE(h, nullptr);
  // The sizes tried are one byte short, one byte long and 48. Each is refused, and the 0xAB-filled
  // record must come back unchanged byte for byte.
  for (uint32_t badSize : {uint32_t(sizeof(CodecParams) - 1), uint32_t(sizeof(CodecParams) + 1), 48u}) {
    CodecParams q;
    std::memset(&q, 0xAB, sizeof q);
    q.size = badSize;
    CodecParams before = q;
    EXPECT_EQ(KVX_GetParam(h, &q), CODEC_E_PARAM);
    EXPECT_EQ(KVX_SetParam(h, &q), CODEC_E_PARAM);
    EXPECT_EQ(std::memcmp(&q, &before, sizeof q), 0);
  }
  EXPECT_EQ(KVX_GetParam(h, nullptr), CODEC_E_PARAM);
  // A valid handle reaches the backend, which writes 123.
  EXPECT_EQ(KVX_DecodeFrame(h, nullptr, nullptr, &size, &flags), CODEC_OK);
  EXPECT_EQ(size, 123u);
  uint32_t formats[4];
  EXPECT_EQ(KVX_GetPixelFormats(h, formats, 4), 1);
  EXPECT_EQ(KVX_GetFourCC(h), KVX_FOURCC('T', 'E', 'S', 'T'));
}

// A failed CreateContext still yields a handle, but with no default SetParam. Its context calls
// give CODEC_E_HANDLE, while GetFourCC and release still work.
TEST_F(Dispatch, FailedContextStillGivesAHandleThatRefusesOperations) {
  Register(3);
  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  KVX_HANDLE h = KVX_AcquireCodec4CC(KVX_FOURCC('B', 'R', 'K', 'N'), CODEC_MODE_DECODE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"broken:create2"}));  // no default SetParam
  CodecParams p = testsupport::MakeParams();
  uint32_t size = 10, flags = 0;
  EXPECT_EQ(KVX_GetParam(h, &p), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_SetParam(h, &p), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_DecodeStart(h), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_DecodeFrame(h, nullptr, nullptr, &size, &flags), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_GetFourCC(h), KVX_FOURCC('B', 'R', 'K', 'N'));
  EXPECT_EQ(KVX_ReleaseCodec(h), CODEC_OK);
}

TEST_F(Dispatch, ReleasedHandlesAreNotDestroyedAgainAtClose) {
  Register(1);
  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  KVX_HANDLE a = KVX_AcquireCodec4CC(KVX_FOURCC('T', 'E', 'S', 'T'), CODEC_MODE_DECODE);
  KVX_HANDLE b = KVX_AcquireCodec4CC(KVX_FOURCC('T', 'E', 'S', 'T'), CODEC_MODE_DECODE);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(KVX_ReleaseCodec(a), CODEC_OK);
  EXPECT_EQ(log.destroyed, 1);
  EXPECT_EQ(KVX_CodecClose(), CODEC_OK);
  // Two acquisitions give two destroys in total: a at release, b at close.
  EXPECT_EQ(log.destroyed, 2);  // b at close, a not again
}

// A released handle is gone: every export answers 6 without reading
// through it, a second release included (under ASan a read of the freed
// handle would end the test).
TEST_F(Dispatch, StaleAndDoubleReleasedHandlesGetTheHandleError) {
  Register(1);
  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  KVX_HANDLE h = KVX_AcquireCodec4CC(KVX_FOURCC('T', 'E', 'S', 'T'), CODEC_MODE_DECODE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KVX_ReleaseCodec(h), CODEC_OK);
  EXPECT_EQ(log.destroyed, 1);

  EXPECT_EQ(KVX_ReleaseCodec(h), CODEC_E_HANDLE);
  CodecParams p = testsupport::MakeParams();
  uint32_t size = 7, flags = 0, formats[2] = {0, 0};
  EXPECT_EQ(KVX_GetParam(h, &p), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_SetParam(h, &p), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_DecodeStart(h), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_DecodeFrame(h, nullptr, nullptr, &size, &flags), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_DecodeEnd(h), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_EncodeStart(h), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_EncodeFrame(h, nullptr, nullptr, &size, &flags), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_EncodeEnd(h), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_GetPixelFormats(h, formats, 2), 6);
  EXPECT_EQ(KVX_GetFourCC(h), 6u);
  // The frame calls left size at 7, so neither wrote through its arguments.
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(log.destroyed, 1);  // nothing destroyed twice
  EXPECT_EQ(log.calls.size(), 2u);  // create and the default SetParam only
}

// A handle value is never handed out again, so a stale handle cannot reach
// the codec acquired after it; handles of a closed library stay invalid in
// the next one.
TEST_F(Dispatch, HandleValuesAreNeverReused) {
  Register(1);
  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  std::vector<KVX_HANDLE> seen;
  // Fifty acquire-and-release rounds; each new handle must differ from every earlier one.
  for (int i = 0; i < 50; ++i) {
    KVX_HANDLE h = KVX_AcquireCodec4CC(KVX_FOURCC('T', 'E', 'S', 'T'), CODEC_MODE_DECODE);
    ASSERT_NE(h, nullptr);
    for (KVX_HANDLE old : seen) ASSERT_NE(h, old);
    seen.push_back(h);
    ASSERT_EQ(KVX_ReleaseCodec(h), CODEC_OK);
  }
  KVX_HANDLE live = KVX_AcquireCodec4CC(KVX_FOURCC('T', 'E', 'S', 'T'), CODEC_MODE_DECODE);
  ASSERT_NE(live, nullptr);
  // The first released handle stays refused while another handle is live.
  EXPECT_EQ(KVX_ReleaseCodec(seen.front()), CODEC_E_HANDLE);
  EXPECT_EQ(KVX_GetFourCC(live), KVX_FOURCC('T', 'E', 'S', 'T'));
  EXPECT_EQ(KVX_CodecClose(), CODEC_OK);

  // After a close and a new init, a handle from before the close is refused.
  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  EXPECT_EQ(KVX_GetFourCC(live), 6u);
  EXPECT_EQ(KVX_ReleaseCodec(live), CODEC_E_HANDLE);
  // The 50 released handles plus the live one destroyed at close make 51.
  EXPECT_EQ(log.destroyed, 51);
}

}  // namespace
