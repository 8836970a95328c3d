// libKvxCodec.so as a whole: without the engine the JPEG family is absent,
// and the library exports the sixteen KVX_ functions and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include "KvxCodec.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

// The engine folder points at a new empty directory and the installed-compressor list is emptied,
// so Init has nothing to load and returns CODEC_E_NOCODEC. Enumeration then counts zero, acquiring
// "MJPG" gives null, and Close still returns CODEC_OK.
TEST(KvxLibrary, EmptyEngineFolderLeavesNoCodec) {
  const testsupport::TempDir empty("kvx-no-engines");
  setenv("KVX_ENGINE_DIR", empty.Path().c_str(), 1);
  setenv("RVF_VFW_DRIVERS", "", 1);  // and no installed compressor
  EXPECT_EQ(KVX_CodecInit(), CODEC_E_NOCODEC);
  EXPECT_EQ(KVX_EnumCodec(nullptr, nullptr), 0);
  EXPECT_EQ(KVX_AcquireCodec4CC(KVX_FOURCC('M', 'J', 'P', 'G'), CODEC_MODE_DECODE), nullptr);
  EXPECT_EQ(KVX_CodecClose(), CODEC_OK);
}

// Same set-up as the empty-folder test, but the engine folder is the build's lib directory, so
// "MJPG" must come from the engine found there.
TEST(KvxLibrary, TheEngineFolderGivesTheJpegFamily) {
  setenv("KVX_ENGINE_DIR", RVF_BINARY_DIR "/lib", 1);
  setenv("RVF_VFW_DRIVERS", "", 1);
  EXPECT_EQ(KVX_CodecInit(), CODEC_OK);
  EXPECT_GE(KVX_EnumCodec(nullptr, nullptr), 1);
  EXPECT_NE(KVX_AcquireCodec4CC(KVX_FOURCC('M', 'J', 'P', 'G'), CODEC_MODE_DECODE), nullptr);
  EXPECT_EQ(KVX_CodecClose(), CODEC_OK);
}

TEST(KvxLibrary, ExportsExactlyTheSixteenFunctions) {
  const std::string command =
      "nm -D --defined-only '" RVF_BINARY_DIR "/lib/libKvxCodec.so' 2>&1";
  // stderr is merged into the pipe, so a failing nm surfaces as a nonzero pclose status.
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    char address[64], type[8], name[400];
    // Only lines that split into address, type and name are kept; any other line is skipped.
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) symbols.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  const std::set<std::string> expected = {
      "KVX_CodecInit",   "KVX_CodecClose",   "KVX_EnumCodec",       "KVX_AcquireCodec4CC",
      "KVX_AcquireCodec", "KVX_ReleaseCodec", "KVX_GetParam",        "KVX_SetParam",
      "KVX_EncodeStart", "KVX_EncodeFrame",  "KVX_EncodeEnd",       "KVX_DecodeStart",
      "KVX_DecodeFrame", "KVX_DecodeEnd",    "KVX_GetPixelFormats", "KVX_GetFourCC",
  };
  // Comparing whole sets fails both when an export is missing and when any extra defined symbol
  // appears.
  EXPECT_EQ(symbols, expected);
}
