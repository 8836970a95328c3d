// The Video for Windows codec family through the library's exports, on the
// real compression manager drivers. The manager's trace hook shows the
// messages and flags that reach the drivers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CodecBackend.h"
#include "KvxCodec.h"
#include "VfwTestUtil.h"
#include "platform/vfw/VfwTrace.h"
#include "tests/support/CodecParams.h"

using namespace vfwtest;
using vfw::TraceEvent;

namespace {

// Drives the Video for Windows codec family through the KVX exports and checks what reaches the
// compression manager drivers. The trace hook installed in SetUp records the message, flags and
// frame number of every event into the fixture's seen list. Tests clear that list just before the
// calls they examine, then filter it by kind or by message with Messages. Each test runs between
// KVX_CodecInit and KVX_CodecClose with the drivers setting unset, so all three codecs are
// registered unless a test narrows them with SetDrivers. Formats are copied when the event
// arrives, so later changes to those headers do not alter what a test reads.
const uint32_t kMP42 = KVX_FOURCC('M', 'P', '4', '2');
const uint32_t kIV50 = KVX_FOURCC('i', 'v', '5', '0');
const char* const kMP42Name = "MS-MPEG-4 Video V2 (libavcodec)";
const char* const kMP43Name = "MS-MPEG-4 Video V3 (libavcodec)";
const char* const kIV50Name = "Indeo Video 5";

// A null value unsets the variable instead of setting it. Unlike the manager tests'
// DriversSetting, this does not restore a value the environment had before; SetUp and TearDown
// both unset it.
void SetDrivers(const char* value) {
  if (value != nullptr) {
    setenv("RVF_VFW_DRIVERS", value, 1);
  } else {
    unsetenv("RVF_VFW_DRIVERS");
  }
}

// What reached a driver, with copies of the formats as they were then.
struct Seen {
  TraceEvent::Kind kind;
  win::UINT msg;
  win::DWORD flags;
  // Filled only for events that carry formats: every non-message event, and the four messages
  // named in SetUp. For any other message both stay empty.
  std::optional<win::BITMAPINFOHEADER> in, out;
  // Copied from every event, but the encode tests read it only from Compress events.
  win::LONG frameNumber;
};

class VfwFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDrivers(nullptr);
    ASSERT_EQ(KVX_CodecInit(), 0);
    // Installed after KVX_CodecInit and removed first in TearDown, so the hook, which captures
    // this, runs only while the fixture exists.
    vfw::SetTraceHook([this](const TraceEvent& e) {
      Seen s{e.kind, e.msg, e.flags, std::nullopt, std::nullopt, e.frameNumber};
      // A message event carries its formats in the two message parameters, dw1 as input and dw2 as
      // output; other events carry them in their own in and out fields.
      const auto* in = e.kind == TraceEvent::Kind::Message
                           ? reinterpret_cast<const win::BITMAPINFOHEADER*>(e.dw1)
                           : e.in;
      const auto* out = e.kind == TraceEvent::Kind::Message
                            ? reinterpret_cast<const win::BITMAPINFOHEADER*>(e.dw2)
                            : e.out;
      // Message parameters are copied as headers only for these four messages; for any other
      // message dw1 and dw2 are never read as BITMAPINFOHEADER pointers.
      bool formats = e.kind != TraceEvent::Kind::Message ||
                     e.msg == vfw::ICM_COMPRESS_GET_FORMAT || e.msg == vfw::ICM_DECOMPRESS_QUERY ||
                     e.msg == vfw::ICM_COMPRESS_BEGIN || e.msg == vfw::ICM_DECOMPRESS_BEGIN;
      if (formats && in != nullptr) s.in = *in;
      if (formats && out != nullptr) s.out = *out;
      seen.push_back(s);
    });
  }
  void TearDown() override {
    vfw::SetTraceHook(nullptr);
    KVX_CodecClose();
    SetDrivers(nullptr);
  }


  // Returns the recorded message events with this number, in arrival order. Compress and other
  // non-message events are skipped even if their msg field matches.
  std::vector<Seen> Messages(win::UINT msg) const {
    std::vector<Seen> out;
    for (const Seen& s : seen) {
      if (s.kind == TraceEvent::Kind::Message && s.msg == msg) out.push_back(s);
    }
    return out;
  }

  std::vector<Seen> seen;
};

// Lists codec names in the order KVX_EnumCodec reports them. The callback appends each name to the
// vector passed as user and returns 1.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  KVX_EnumCodec(
      [](const char* name, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
        return 1;
      },
      &names);
  return names;
}

// Keeps only the three family names, in enumeration order, so other codecs the library registers
// do not change the comparisons.
std::vector<std::string> VfwNames() {
  std::vector<std::string> names;
  for (const std::string& n : Names()) {
    if (n == kMP42Name || n == kMP43Name || n == kIV50Name) names.push_back(n);
  }
  return names;
}

}  // namespace

TEST_F(VfwFamily, RegistersOneEntryPerInstalledCodecInEnumerationOrder) {
  EXPECT_EQ(VfwNames(), (std::vector<std::string>{kMP42Name, kMP43Name, kIV50Name}));
  // Acquiring by name must reach the MP43 driver, which the FourCC reported by the handle shows.
  KVX_HANDLE byName = KVX_AcquireCodec(kMP43Name, CODEC_MODE_DECODE);
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(KVX_GetFourCC(byName), KVX_FOURCC('M', 'P', '4', '3'));
  KVX_ReleaseCodec(byName);

  struct Case {
    const char* drivers;
    std::vector<std::string> names;
  } cases[] = {{"", {}}, {"iv50", {kIV50Name}}, {"MP43,MP42", {kMP42Name, kMP43Name}}};
  for (const Case& c : cases) {
    // Each case closes and re-initialises the library after changing the setting, so the
    // registration follows the new list.
    KVX_CodecClose();
    SetDrivers(c.drivers);
    KVX_CodecInit();
    EXPECT_EQ(VfwNames(), c.names) << "drivers \"" << c.drivers << "\"";
    KVX_HANDLE h = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_DECODE);
    // An MP42 decoder is expected only in the case with two names, the only one that lists MP42.
    EXPECT_EQ(h != nullptr, c.names.size() == 2) << "drivers \"" << c.drivers << "\"";
    KVX_ReleaseCodec(h);
  }
}

TEST_F(VfwFamily, SetParamReopensAndNegotiatesTheFormats) {
  KVX_HANDLE h = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_DECODE);
  ASSERT_NE(h, nullptr);
  // Cleared after acquisition, so only the traffic caused by SetParam is counted.
  seen.clear();
  CodecParams p = testsupport::MakeParams(KVX_FMT_RGB3, 352, 288);
  ASSERT_EQ(KVX_SetParam(h, &p), CODEC_OK);
  EXPECT_STREQ(p.name, kMP42Name);
  EXPECT_EQ(p.bitsPerPixel, 24);
  // 352 x 288 x 3 = 304128, used for both the compressed size and the picture size on the decode
  // side.
  EXPECT_EQ(p.compressedSize, 304128u);
  EXPECT_EQ(p.imageSize, 304128u);
  EXPECT_EQ(p.flags, 0u);
  EXPECT_EQ(p.quality, 0xFFFFFFCEu);  // the acquisition's default, kept
  // SetParam reopens the driver and asks it once, with DECOMPRESS_QUERY, whether it can decode the
  // coded format into the raw one. The hook's copies give both headers.
  auto queries = Messages(vfw::ICM_DECOMPRESS_QUERY);
  ASSERT_EQ(queries.size(), 1u);
  const win::BITMAPINFOHEADER& coded = *queries[0].in;
  const win::BITMAPINFOHEADER& raw = *queries[0].out;
  EXPECT_EQ(raw.biCompression, win::BI_RGB);
  EXPECT_EQ(raw.biBitCount, 24);
  EXPECT_EQ(raw.biSizeImage, 304128u);
  EXPECT_EQ(raw.biXPelsPerMeter, 10000);
  EXPECT_EQ(coded.biCompression, kMP42);
  EXPECT_EQ(coded.biBitCount, 24);
  EXPECT_EQ(coded.biSizeImage, 304128u);

  seen.clear();
  p = testsupport::MakeParams(KVX_FMT_YUY2, 320, 240);
  // Flags and quality are given this time and replace the stored values; the later MakeParams
  // leaves quality unset, so 1234 survives.
  p.flags = 1;
  p.quality = 1234;
  ASSERT_EQ(KVX_SetParam(h, &p), CODEC_OK);
  queries = Messages(vfw::ICM_DECOMPRESS_QUERY);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].out->biCompression, KVX_FMT_YUY2);
  EXPECT_EQ(queries[0].out->biBitCount, 16);
  p = testsupport::MakeParams(KVX_FMT_RGB2, 320, 240);  // quality not given: kept
  ASSERT_EQ(KVX_SetParam(h, &p), CODEC_OK);
  EXPECT_EQ(p.quality, 1234u);

  // A format the codec refuses: 22, and the codec stays open with it.
  p = testsupport::MakeParams(KVX_FMT_I420, 320, 240);
  EXPECT_EQ(KVX_SetParam(h, &p), CODEC_E_FORMAT);
  // GetParam still reports the refused I420 format with its 12 bits per pixel, so SetParam stores
  // the parameters even when the driver refuses them.
  CodecParams got = testsupport::MakeParams();
  ASSERT_EQ(KVX_GetParam(h, &got), CODEC_OK);
  EXPECT_EQ(got.pixelFormat, KVX_FMT_I420);
  EXPECT_EQ(got.bitsPerPixel, 12);

  // The encoder side takes the size the codec asks for.
  KVX_HANDLE e = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_ENCODE);
  p = testsupport::MakeParams(KVX_FMT_RGB2, 352, 288);
  ASSERT_EQ(KVX_SetParam(e, &p), CODEC_OK);
  // 352 x 288 x 2 = 202752 for the 16-bit picture.
  EXPECT_EQ(p.imageSize, 352u * 288u * 2u);
  // The driver's compressed capacity, 352 x 288 x 3 + 1024 = 305152, is the same whatever the
  // input depth.
  EXPECT_EQ(p.compressedSize, 352u * 288u * 3u + 1024u);
  p = testsupport::MakeParams(KVX_FMT_YV12, 352, 288);
  // The encoder refuses YV12, as the decoder refused I420.
  EXPECT_EQ(KVX_SetParam(e, &p), CODEC_E_FORMAT);
}

TEST_F(VfwFamily, PictureSizeCountsPaddedRowsAndEitherRowOrder) {
  // Rows of a DIB are padded to 4 bytes and a top-down picture has a
  // negative height: the size reported is what the codec writes.
  struct Case {
    uint32_t format;
    int32_t width, height;
    uint32_t imageSize;
  } cases[] = {
      {KVX_FMT_RGB3, 322, 240, 968u * 240u},  // 966 bytes of pixels per row
      {KVX_FMT_RGB2, 321, 240, 644u * 240u},
      {KVX_FMT_YUY2, 320, -240, 640u * 240u},
      {KVX_FMT_RGB3, 352, 288, 304128u},
  };
  KVX_HANDLE e = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_ENCODE);
  KVX_HANDLE d = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_DECODE);
  // Worked sizes: 321 RGB2 pixels are 642 bytes per row, padded to 644, times 240 gives 154560.
  // The YUY2 case has a negative height but uses its magnitude: 640 x 240.
  for (const Case& c : cases) {
    CodecParams p = testsupport::MakeParams(c.format, c.width, c.height);
    ASSERT_EQ(KVX_SetParam(e, &p), CODEC_OK) << c.width;
    EXPECT_EQ(p.imageSize, c.imageSize) << c.width << "x" << c.height;
    CodecParams q = testsupport::MakeParams(c.format, c.width, c.height);
    ASSERT_EQ(KVX_SetParam(d, &q), CODEC_OK) << c.width;

    // One frame each way, in buffers exactly as large as reported.
    Kind kind = c.format == KVX_FMT_RGB3 ? Kind::Bgr24 : c.format == KVX_FMT_RGB2 ? Kind::Rgb555 : Kind::Yuy2;
    Dib picture = SceneDib(kind, c.width, c.height, 0);
    // The helper's buffer must match the reported size, so any disagreement in padding shows here
    // before any coding.
    ASSERT_EQ(picture.bits.size(), c.imageSize);
    std::vector<std::uint8_t> data(p.compressedSize);
    // Flags 1 asks for a key frame.
    uint32_t size = p.compressedSize, flags = 1;
    ASSERT_EQ(KVX_EncodeFrame(e, picture.bits.data(), data.data(), &size, &flags), CODEC_OK);
    // Shrunk to the bytes written, so the decoder is given exactly the compressed frame.
    data.resize(size);
    Dib decoded = EmptyDib(kind, c.width, c.height);
    flags = 1;
    ASSERT_EQ(KVX_DecodeFrame(d, decoded.bits.data(), data.data(), &size, &flags), CODEC_OK);
    // On decode the size word comes back as the picture bytes written, here the padded image size.
    EXPECT_EQ(size, c.imageSize);
    EXPECT_GT(Psnr(decoded, picture), 30.0) << c.width << "x" << c.height;
  }
}

TEST_F(VfwFamily, EncodesWithKeyFrameRestartsAndDecodesWithTheFlags) {
  KVX_HANDLE e = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_ENCODE);
  CodecParams p = testsupport::MakeParams(KVX_FMT_RGB2, 320, 240);
  ASSERT_EQ(KVX_SetParam(e, &p), CODEC_OK);
  ASSERT_EQ(KVX_EncodeStart(e), CODEC_OK);
  // Cleared after EncodeStart, so the begin message it sent is not among the events checked below.
  seen.clear();
  std::vector<Coded> coded;
  for (int t = 0; t < 10; ++t) {
    Dib picture = SceneDib(Kind::Rgb555, 320, 240, t);
    std::vector<std::uint8_t> data(p.compressedSize);
    uint32_t size = p.compressedSize;
    // Key frames are requested at 0 and 6. The flags word comes back 1 only when the frame was
    // coded as a key frame.
    uint32_t flags = (t == 0 || t == 6) ? 1 : 0;
    ASSERT_EQ(KVX_EncodeFrame(e, picture.bits.data(), data.data(), &size, &flags), CODEC_OK);
    ASSERT_GT(size, 0u);
    data.resize(size);
    coded.push_back({data, flags == 1});
  }
  ASSERT_EQ(KVX_EncodeEnd(e), CODEC_OK);
  for (int t = 0; t < 10; ++t) EXPECT_EQ(coded[t].key, t == 0 || t == 6) << "frame " << t;

  // What the driver saw: end and begin before each key frame asked for, the
  // key-frame flag on it, and frame numbers counting every frame.
  std::vector<std::string> order;
  std::vector<win::LONG> numbers;
  // Compress events become K or c according to the key-frame flag they carry. Of the messages,
  // only compress begin and end are recorded, in their order.
  for (const Seen& s : seen) {
    if (s.kind == TraceEvent::Kind::Compress) {
      order.push_back(s.flags == vfw::ICCOMPRESS_KEYFRAME ? "K" : "c");
      numbers.push_back(s.frameNumber);
    } else if (s.msg == vfw::ICM_COMPRESS_END) {
      order.push_back("end");
    } else if (s.msg == vfw::ICM_COMPRESS_BEGIN) {
      order.push_back("begin");
    }
  }
  // An end and begin pair comes before frame 0 as well as before frame 6, since each requested key
  // frame restarts the driver. The last end comes from KVX_EncodeEnd.
  EXPECT_EQ(order, (std::vector<std::string>{"end", "begin", "K", "c", "c", "c", "c", "c", "end",
                                             "begin", "K", "c", "c", "c", "end"}));
  // The count runs 0 to 9 straight through the restart at frame 6, so restarting does not reset
  // the frame number.
  EXPECT_EQ(numbers, (std::vector<win::LONG>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  KVX_HANDLE d = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_DECODE);
  p = testsupport::MakeParams(KVX_FMT_RGB2, 320, 240);
  ASSERT_EQ(KVX_SetParam(d, &p), CODEC_OK);
  ASSERT_EQ(KVX_DecodeStart(d), CODEC_OK);
  seen.clear();
  Dib picture = EmptyDib(Kind::Rgb555, 320, 240);
  double worst = 99;
  for (int t = 0; t < 10; ++t) {
    uint32_t size = static_cast<uint32_t>(coded[t].bytes.size());
    // On decode, 1 also marks a key frame. The driver then sees flags 0 for a key frame and
    // ICDECOMPRESS_NOTKEYFRAME for any other.
    uint32_t flags = coded[t].key ? 1 : 0;
    ASSERT_EQ(KVX_DecodeFrame(d, picture.bits.data(), coded[t].bytes.data(), &size, &flags),
              CODEC_OK);
    EXPECT_EQ(size, p.imageSize);
    EXPECT_EQ(flags, coded[t].key ? 1u : 0u);  // not written
    worst = std::min(worst, Psnr(picture, SceneDib(Kind::Rgb555, 320, 240, t)));
  }
  EXPECT_GT(worst, 31.0);
  // Ten events for ten frames: the decode loop sends no other traced traffic.
  ASSERT_EQ(seen.size(), 10u);
  for (int t = 0; t < 10; ++t) {
    EXPECT_EQ(seen[t].flags, coded[t].key ? 0u : vfw::ICDECOMPRESS_NOTKEYFRAME) << "frame " << t;
  }

  // Flags 2: not a key frame, hurried: the picture stays as it is.
  seen.clear();
  // Filled with 0x3C, so any write made by the hurried decode would show.
  Dib untouched = EmptyDib(Kind::Rgb555, 320, 240, 0x3C);
  // Frame 0 is decoded first, so frame 1 has its reference.
  uint32_t size = static_cast<uint32_t>(coded[0].bytes.size()), flags = 1;
  ASSERT_EQ(KVX_DecodeFrame(d, picture.bits.data(), coded[0].bytes.data(), &size, &flags),
            CODEC_OK);
  size = static_cast<uint32_t>(coded[1].bytes.size());
  flags = 2;
  ASSERT_EQ(KVX_DecodeFrame(d, untouched.bits.data(), coded[1].bytes.data(), &size, &flags),
            CODEC_OK);
  EXPECT_TRUE(std::all_of(untouched.bits.begin(), untouched.bits.end(), [](auto b) { return b == 0x3C; }));
  ASSERT_EQ(seen.size(), 2u);
  // seen[0] is frame 0's decode; seen[1] shows flags 2 turned into NOTKEYFRAME plus HURRYUP.
  EXPECT_EQ(seen[1].flags, vfw::ICDECOMPRESS_NOTKEYFRAME | vfw::ICDECOMPRESS_HURRYUP);

  // Size word 0: a null frame, which gives the last picture again.
  seen.clear();
  Dib again = EmptyDib(Kind::Rgb555, 320, 240);
  size = 0;
  flags = 0;
  ASSERT_EQ(KVX_DecodeFrame(d, again.bits.data(), nullptr, &size, &flags), CODEC_OK);
  // A null source with size 0 reaches the driver as NOTKEYFRAME together with NULLFRAME.
  EXPECT_EQ(seen.at(0).flags, vfw::ICDECOMPRESS_NOTKEYFRAME | vfw::ICDECOMPRESS_NULLFRAME);
  ASSERT_EQ(KVX_DecodeEnd(d), CODEC_OK);
  // KVX_DecodeEnd sends decompress end exactly once.
  EXPECT_EQ(Messages(vfw::ICM_DECOMPRESS_END).size(), 1u);
}

TEST_F(VfwFamily, DecodeReadsOnlyTheCompressedBytesGiven) {
  // The compressed frame sits in a buffer of exactly its size, far smaller
  // than the picture size SetParam put into the data format; the driver is
  // told the caller's count (the sanitizer would see any read beyond it).
  KVX_HANDLE e = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_ENCODE);
  CodecParams p = testsupport::MakeParams(KVX_FMT_YUY2, 320, 240);
  ASSERT_EQ(KVX_SetParam(e, &p), CODEC_OK);
  Dib source = SceneDib(Kind::Yuy2, 320, 240, 0);
  std::vector<std::uint8_t> buffer(p.compressedSize);
  uint32_t size = p.compressedSize, flags = 1;
  ASSERT_EQ(KVX_EncodeFrame(e, source.bits.data(), buffer.data(), &size, &flags), CODEC_OK);
  // exact holds only the bytes written, so any read past size would leave this allocation.
  std::vector<std::uint8_t> exact(buffer.begin(), buffer.begin() + size);

  KVX_HANDLE d = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_DECODE);
  CodecParams q = testsupport::MakeParams(KVX_FMT_YUY2, 320, 240);
  ASSERT_EQ(KVX_SetParam(d, &q), CODEC_OK);
  // The decode-side data format carries the full picture size, larger than this frame. A length
  // taken from it would overrun exact.
  ASSERT_LT(exact.size(), q.compressedSize);
  seen.clear();
  Dib picture = EmptyDib(Kind::Yuy2, 320, 240);
  uint32_t dsize = static_cast<uint32_t>(exact.size());
  flags = 1;
  ASSERT_EQ(KVX_DecodeFrame(d, picture.bits.data(), exact.data(), &dsize, &flags), CODEC_OK);
  ASSERT_EQ(seen.size(), 1u);
  // The driver's input header carries the caller's count, not the negotiated size.
  EXPECT_EQ(seen[0].in->biSizeImage, exact.size());
  EXPECT_GT(Psnr(picture, source), 40.0);
}

TEST_F(VfwFamily, FailedFramesLeaveTheFrameNumberAndFlags) {
  KVX_HANDLE e = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_ENCODE);
  CodecParams p = testsupport::MakeParams(KVX_FMT_RGB3, 320, 240);
  ASSERT_EQ(KVX_SetParam(e, &p), CODEC_OK);
  Dib noise = EmptyDib(Kind::Bgr24, 320, 240);
  std::mt19937 rng(3);
  // The fixed seed gives the same noise on every run.
  for (auto& b : noise.bits) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> data(p.compressedSize);
  seen.clear();
  uint32_t size = 0, flags = 1;  // size 0: the negotiated frame size
  ASSERT_EQ(KVX_EncodeFrame(e, noise.bits.data(), data.data(), &size, &flags), CODEC_OK);
  EXPECT_GT(size, 1000u);
  size = 64;  // no noise picture fits in 64 bytes
  flags = 1;
  // When the frame does not fit, the result is E_FAIL, the size word is set to 0, and flags is
  // left as given.
  EXPECT_EQ(KVX_EncodeFrame(e, noise.bits.data(), data.data(), &size, &flags), CODEC_E_FAIL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(flags, 1u);
  size = p.compressedSize;
  flags = 0;
  ASSERT_EQ(KVX_EncodeFrame(e, noise.bits.data(), data.data(), &size, &flags), CODEC_OK);
  EXPECT_EQ(flags, 1u);  // the codec restarts with a key frame after a lost one
  std::vector<win::LONG> numbers;
  for (const Seen& s : seen) {
    if (s.kind == TraceEvent::Kind::Compress) numbers.push_back(s.frameNumber);
  }
  // The failed frame used number 1, and the next frame is numbered 1 again, so a lost frame does
  // not advance the count.
  EXPECT_EQ(numbers, (std::vector<win::LONG>{0, 1, 1}));
}

TEST_F(VfwFamily, AFailedReopenKeepsTheStoredParameters) {
  KVX_HANDLE d = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_DECODE);
  CodecParams p = testsupport::MakeParams(KVX_FMT_RGB2, 320, 240);
  ASSERT_EQ(KVX_SetParam(d, &p), CODEC_OK);
  SetDrivers("MP43");  // the codec is no longer installed
  CodecParams other = testsupport::MakeParams(KVX_FMT_RGB3, 352, 288);
  // The reopen fails because MP42 is no longer listed. GetParam still reports the earlier RGB2
  // 320x240 parameters: 320 x 240 x 2 = 153600 bytes.
  EXPECT_EQ(KVX_SetParam(d, &other), CODEC_E_FAIL);
  CodecParams got = testsupport::MakeParams();
  ASSERT_EQ(KVX_GetParam(d, &got), CODEC_OK);
  EXPECT_EQ(got.pixelFormat, KVX_FMT_RGB2);
  EXPECT_EQ(got.width, 320);
  EXPECT_EQ(got.imageSize, 320u * 240u * 2u);
  // No codec open now: start and end still answer 0, frames fail.
  EXPECT_EQ(KVX_DecodeStart(d), CODEC_OK);
  std::uint8_t byte = 0;
  Dib picture = EmptyDib(Kind::Rgb555, 320, 240);
  uint32_t size = 1, flags = 1;
  // With no codec open the frame fails and its size word is set to 0.
  EXPECT_EQ(KVX_DecodeFrame(d, picture.bits.data(), &byte, &size, &flags), CODEC_E_FAIL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(KVX_DecodeEnd(d), CODEC_OK);
  SetDrivers(nullptr);
  // With the setting restored, the same handle accepts new parameters without being acquired
  // again.
  EXPECT_EQ(KVX_SetParam(d, &other), CODEC_OK);

}

// Indeo Video 5 both ways through the family, in the buffers it reports:
// the decoder is given the whole buffer, as the family passes no size.
TEST_F(VfwFamily, IndeoEncodesAndDecodes) {
  KVX_HANDLE e = KVX_AcquireCodec4CC(kIV50, CODEC_MODE_ENCODE);
  KVX_HANDLE d = KVX_AcquireCodec4CC(kIV50, CODEC_MODE_DECODE);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(d, nullptr);
  CodecParams p = testsupport::MakeParams(KVX_FMT_RGB2, 320, 240);
  ASSERT_EQ(KVX_SetParam(e, &p), CODEC_OK);
  EXPECT_STREQ(p.name, kIV50Name);
  CodecParams q = testsupport::MakeParams(KVX_FMT_RGB2, 320, 240);
  ASSERT_EQ(KVX_SetParam(d, &q), CODEC_OK);
  ASSERT_EQ(KVX_EncodeStart(e), CODEC_OK);
  ASSERT_EQ(KVX_DecodeStart(d), CODEC_OK);
  for (int t = 0; t < 4; ++t) {
    Dib picture = SceneDib(Kind::Rgb555, 320, 240, t);
    std::vector<std::uint8_t> data(p.compressedSize);
    // Only frame 0 asks for a key frame, and the returned flags are expected to be 1 and then 0,
    // as given.
    uint32_t size = p.compressedSize, flags = t == 0 ? 1 : 0;
    ASSERT_EQ(KVX_EncodeFrame(e, picture.bits.data(), data.data(), &size, &flags), CODEC_OK);
    EXPECT_EQ(flags, t == 0 ? 1u : 0u);
    // Each coded frame must take less than a quarter of the reported capacity.
    EXPECT_LT(size, p.compressedSize / 4);
    Dib decoded = EmptyDib(Kind::Rgb555, 320, 240);
    // The encode's size and flags words, now holding the coded length and the key flag, feed
    // straight into the decode.
    ASSERT_EQ(KVX_DecodeFrame(d, decoded.bits.data(), data.data(), &size, &flags), CODEC_OK) << t;
    EXPECT_GT(Psnr(decoded, picture), 29.0) << t;
  }
  EXPECT_EQ(KVX_EncodeEnd(e), CODEC_OK);
  EXPECT_EQ(KVX_DecodeEnd(d), CODEC_OK);
}

TEST_F(VfwFamily, PixelFormatsAreProbedUpToTheCapacity) {
  KVX_HANDLE e = KVX_AcquireCodec4CC(kMP42, CODEC_MODE_DECODE);
  uint32_t formats[16] = {};
  // All three formats fit in 16 slots, returned in the order RGB2, RGB3, YUY2.
  EXPECT_EQ(KVX_GetPixelFormats(e, formats, 16), 3);
  EXPECT_EQ(formats[0], KVX_FMT_RGB2);
  EXPECT_EQ(formats[1], KVX_FMT_RGB3);
  EXPECT_EQ(formats[2], KVX_FMT_YUY2);
  seen.clear();
  EXPECT_EQ(KVX_GetPixelFormats(e, formats, 2), 2);
  // With capacity 2, probing stops after two formats: exactly two COMPRESS_GET_FORMAT messages are
  // sent, even on a decode handle.
  EXPECT_EQ(Messages(vfw::ICM_COMPRESS_GET_FORMAT).size(), 2u);
  seen.clear();
  EXPECT_EQ(KVX_GetPixelFormats(e, formats, 0), 0);
  // Capacity 0 sends nothing to the driver.
  EXPECT_TRUE(seen.empty());
  KVX_HANDLE indeo = KVX_AcquireCodec4CC(kIV50, CODEC_MODE_DECODE);
  EXPECT_EQ(KVX_GetPixelFormats(indeo, formats, 16), 3);  // the same three kinds
}
