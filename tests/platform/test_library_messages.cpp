// The channel for the codec libraries' own messages. This test holds the
// compression manager twice, as the program does: its own copy (linked
// statically) and the codec library's (inside libKvxCodec.so). libavcodec's
// complaints about a damaged frame reach the one sink whichever copy
// decodes, and nothing reaches stderr without a sink.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "KvxCodec.h"
#include "platform/messages/LibraryMessages.h"
#include "platform/vfw/Vfw.h"
#include "tests/support/CodecParams.h"

namespace {

using platform::MessageLevel;

struct Message {
  std::string library;
  MessageLevel level;
  std::string text;
};
std::vector<Message> g_messages;

void Capture(const char* library, MessageLevel level, const char* text) {
  g_messages.push_back({library, level, text});
}

constexpr int kWidth = 320, kHeight = 240;
const uint32_t kMP42 = KVX_FOURCC('M', 'P', '4', '2');

class LibraryMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    ASSERT_EQ(KVX_CodecInit(), CODEC_OK);
  }
  void TearDown() override {
    KVX_CodecClose();
    av_log_set_callback(av_log_default_callback);
  }

  // An MS-MPEG-4 v2 key frame of a busy picture, its second half scrambled.
  static std::vector<uint8_t> DamagedFrame() {
    KVX_HANDLE e = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_ENCODE);
    CodecParams p = testsupport::MakeParams(KVX_FMT_RGB3, kWidth, kHeight);
    EXPECT_EQ(KVX_SetParam(e, &p), CODEC_OK);
    std::vector<uint8_t> picture(p.imageSize), data(p.compressedSize);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 13 + i / 960 * 7);
    uint32_t size = static_cast<uint32_t>(data.size()), flags = 1;
    KVX_EncodeStart(e);
    EXPECT_EQ(KVX_EncodeFrame(e, picture.data(), data.data(), &size, &flags), CODEC_OK);
    KVX_EncodeEnd(e);
    KVX_ReleaseCodec(e);
    data.resize(size);
    uint32_t noise = 12345;
    for (size_t i = size / 2; i < size; ++i) {
      noise = noise * 1103515245u + 12345u;
      data[i] = static_cast<uint8_t>(noise >> 16);
    }
    return data;
  }

  // Through the codec library and its copy of the compression manager.
  static void DecodeInTheLibrary(std::vector<uint8_t> data) {
    KVX_HANDLE d = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_DECODE);
    CodecParams p = testsupport::MakeParams(KVX_FMT_RGB3, kWidth, kHeight);
    ASSERT_EQ(KVX_SetParam(d, &p), CODEC_OK);
    std::vector<uint8_t> picture(p.imageSize);
    uint32_t size = static_cast<uint32_t>(data.size()), flags = 1;
    KVX_DecodeStart(d);
    KVX_DecodeFrame(d, picture.data(), data.data(), &size, &flags);
    KVX_DecodeEnd(d);
    KVX_ReleaseCodec(d);
  }

  // Through this program's own copy of the compression manager.
  static void DecodeHere(std::vector<uint8_t> data) {
    win::BITMAPINFOHEADER in{}, out{};
    in.biSize = out.biSize = sizeof in;
    in.biWidth = out.biWidth = kWidth;
    in.biHeight = out.biHeight = kHeight;
    in.biPlanes = out.biPlanes = 1;
    in.biBitCount = out.biBitCount = 24;
    in.biCompression = kMP42;
    in.biSizeImage = static_cast<win::DWORD>(data.size());
    out.biCompression = win::BI_RGB;
    out.biSizeImage = win::DibStride(kWidth, 24) * kHeight;
    vfw::HIC hic = vfw::ICOpen(vfw::ICTYPE_VIDEO, kMP42, vfw::ICMODE_DECOMPRESS);
    ASSERT_NE(hic, nullptr);
    std::vector<uint8_t> picture(out.biSizeImage);
    vfw::ICDecompress(hic, 0, &in, data.data(), &out, picture.data());
    vfw::ICClose(hic);
  }
};

TEST_F(LibraryMessages, ReachTheSinkWhicheverCopyDecodes) {
  const std::vector<uint8_t> damaged = DamagedFrame();
  platform::RouteLibraryMessages(Capture);
  for (auto decode : {DecodeInTheLibrary, DecodeHere}) {
    g_messages.clear();
    decode(damaged);
    ASSERT_FALSE(g_messages.empty());
    for (const Message& m : g_messages) {
      EXPECT_EQ(m.library, "libavcodec") << m.text;
      EXPECT_FALSE(m.text.empty());
      EXPECT_EQ(m.text.find('\n'), std::string::npos) << m.text;
    }
  }
}

TEST_F(LibraryMessages, HiddenWithoutASink) {
  const std::vector<uint8_t> damaged = DamagedFrame();
  platform::RouteLibraryMessages(nullptr);
  char path[] = "/tmp/rvf-stderr-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  DecodeInTheLibrary(damaged);
  DecodeHere(damaged);
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  const off_t written = ::lseek(file, 0, SEEK_END);
  ::close(file);
  ::unlink(path);
  EXPECT_EQ(written, 0);

  // The frame does make messages: the silence is the channel's.
  platform::RouteLibraryMessages(Capture);
  DecodeHere(damaged);
  EXPECT_FALSE(g_messages.empty());
}

// Lines in pieces come out whole; several lines in one piece come apart;
// debug lines never come; the object a line is logged for names the library.
TEST_F(LibraryMessages, WholeLinesWithTheirLibrary) {
  platform::RouteLibraryMessages(Capture);
  av_log(nullptr, AV_LOG_WARNING, "clipping %d dct coefficients", 1);
  av_log(nullptr, AV_LOG_WARNING, " to %d..%d\n", -127, 127);
  av_log(nullptr, AV_LOG_DEBUG, "a debug line\n");
  av_log(nullptr, AV_LOG_ERROR, "first\nsecond\n");
  AVClass scaler{};
  scaler.class_name = "SWScaler";
  scaler.item_name = av_default_item_name;
  scaler.version = LIBAVUTIL_VERSION_INT;
  scaler.category = AV_CLASS_CATEGORY_SWSCALER;
  const AVClass* object = &scaler;
  av_log(&object, AV_LOG_INFO, "scaling\n");
  ASSERT_EQ(g_messages.size(), 4u);
  EXPECT_EQ(g_messages[0].text, "clipping 1 dct coefficients to -127..127");
  EXPECT_EQ(g_messages[0].library, "libavutil");
  EXPECT_EQ(g_messages[0].level, MessageLevel::Warning);
  EXPECT_EQ(g_messages[1].text, "first");
  EXPECT_EQ(g_messages[2].text, "second");
  EXPECT_EQ(g_messages[2].level, MessageLevel::Error);
  EXPECT_EQ(g_messages[3].library, "libswscale");
  EXPECT_EQ(g_messages[3].level, MessageLevel::Info);
}

}  // namespace
