// Without the XviD engine (no library, or a library under its name that lacks
// entry points) the codec table has no "XviD" entry and the other families
// work as before. The other family here is a small test family
// registered ahead of the rest, so the test does not depend on which real
// engines a build has.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CodecBackend.h"
#include "tests/support/CodecParams.h"
#include "tests/support/TempDir.h"

namespace {

constexpr uint32_t kFake = KVX_FOURCC('F', 'A', 'K', 'E');

class FakeBackend final : public kvx::CodecBackend {
 public:
  const char* GetName() override { return "Fake"; }
  uint32_t GetFourCC() override { return kFake; }
  int CreateContext(void** context, uint32_t) override {
    *context = new int(0);
    return CODEC_OK;
  }
  int DestroyContext(void* context) override {
    delete static_cast<int*>(context);
    return CODEC_OK;
  }
  int GetParam(CodecParams* p, void* context) override {
    p->width = *static_cast<int*>(context);
    return CODEC_OK;
  }
  int SetParam(CodecParams* p, void* context) override {
    *static_cast<int*>(context) = p->width;
    return CODEC_OK;
  }
  int EncodeFrame(void*, const void*, void*, uint32_t* size, uint32_t*) override {
    *size = 1;
    return CODEC_OK;
  }
  int DecodeFrame(void*, void*, const void*, uint32_t* size, uint32_t*) override {
    *size = 2;
    return CODEC_OK;
  }
  uint16_t GetPixelFormats(uint32_t*, uint16_t) override { return 0; }
};

void ExpectNoXvidAndTheRestWorking(const char* engineDir) {
  SCOPED_TRACE(engineDir);
  setenv("KVX_ENGINE_DIR", engineDir, 1);
  kvx::SetTestRegistration([](kvx::CodecTable& table) {
    table.push_back(std::make_unique<FakeBackend>());
    return 1;
  });

  ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  std::vector<std::string> names;
  const int count = KVX_EnumCodec([](const char* name, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(name);
    return 1;
  }, &names);
  EXPECT_EQ(count, int(names.size()));
  for (const auto& n : names) EXPECT_NE(n, "XviD");
  EXPECT_EQ(KVX_AcquireCodec4CC(KVX_FOURCC('X', 'V', 'I', 'D'), CODEC_MODE_DECODE), nullptr);
  EXPECT_EQ(KVX_AcquireCodec("XviD", CODEC_MODE_ENCODE), nullptr);

  KVX_HANDLE h = KVX_AcquireCodec4CC(kFake, CODEC_MODE_DECODE);
  ASSERT_NE(h, nullptr);
  std::int32_t status = -1;
  const CodecParams p = testsupport::GetParams(h, &status);
  ASSERT_EQ(status, CODEC_OK);
  EXPECT_EQ(p.width, 320);  // the acquisition defaults reached it
  uint32_t size = 0, flags = 0;
  EXPECT_EQ(KVX_DecodeFrame(h, nullptr, nullptr, &size, &flags), CODEC_OK);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(KVX_ReleaseCodec(h), CODEC_OK);

  EXPECT_EQ(KVX_CodecClose(), CODEC_OK);
  kvx::SetTestRegistration({});
}

TEST(XvidAbsent, NoEngineLibrary) {
  const testsupport::TempDir empty("xvid-absent");
  ExpectNoXvidAndTheRestWorking(empty.Path().c_str());
}

TEST(XvidAbsent, EngineLibraryWithoutItsEntryPoints) {
  ExpectNoXvidAndTheRestWorking(XVID_NOENTRY_DIR);
}

}  // namespace
