// CAviWriter on real files through the AVIFile layer and the installed
// MS-MPEG-4 compressor, read back by our parser and by ffprobe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/AviWriter.h"
#include "platform/time/Time.h"
#include "platform/vfw/Vfw.h"
#include "platform/vfw/VfwTrace.h"
#include "tests/avi/AviTestUtil.h"
#include "tests/support/AviParser.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::FourCC;

// White-box access for what only the writer's insides show.
struct AviWriterTestAccess {
  static const std::uint8_t* IndeoState(const CAviWriter& w) { return w.m_abIndeoState; }
  static const std::uint8_t* Mpeg4State(const CAviWriter& w) { return w.m_abMpeg4State; }
  static avifile::PAVISTREAM Compressed(const CAviWriter& w) { return w.m_pAviCompressedStream; }
  static avifile::PAVIFILE File(const CAviWriter& w) { return w.m_pAVIFileInterface; }
};

namespace {

constexpr int kMpeg4 = 1;  // "MS_MEPG4_v3" in the codec list: handler "MP42"
constexpr int kIndeo = 0;  // "INDEO_v51": handler "iv50"

// A clock the test moves by hand.
class ManualClock {
 public:
  explicit ManualClock(platform::TimeValue start) : now_(start) {
    platform::SetClock([this] { return now_; });
  }
  ~ManualClock() { platform::SetClock({}); }
  void Advance(int seconds) { now_ += seconds; }

 private:
  platform::TimeValue now_;
};

// Key frames: first frame key, and never more than 15 frames without one.
void ExpectKeyFrameSpacing(const std::vector<testsupport::AviIndexEntry>& index) {
  ASSERT_FALSE(index.empty());
  EXPECT_TRUE(index[0].key);
  std::size_t last = 0;
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (index[i].key) last = i;
    EXPECT_LT(i - last, 15u) << "frame " << i << " is more than 15 frames after key frame " << last;
  }
}

struct Case {
  int width, height, bits;
  int compressor = kMpeg4;
};

struct Expected {
  std::uint32_t handler;
  std::uint32_t compression;
  const char* codec;  // as ffprobe names it
};

Expected ExpectedFor(int compressor) {
  return compressor == kIndeo ? Expected{FourCC("iv50"), FourCC("IV50"), "indeo5"}
                              : Expected{FourCC("MP42"), FourCC("MP42"), "msmpeg4v2"};
}

class AviWriterFiles : public ::testing::TestWithParam<Case> {};

// What the transfer driver does: 3 bytes per pixel, quality 6750, limit 300,
// its picture format; then 30 pictures with keyFrame false. With either
// compressor of the codec list.
TEST_P(AviWriterFiles, ThirtyPicturesPlayAtSixFramesPerSecond) {
  const Case c = GetParam();
  const Expected expected = ExpectedFor(c.compressor);
  testsupport::TempDir dir;
  const std::string path = dir / "out.avi";
  win::BITMAPINFOHEADER bih = avitest::PictureFormat(c.width, c.height, c.bits);
  CAviWriter writer;
  writer.m_nCompressorIndex = c.compressor;
  ASSERT_EQ(writer.Open(path.c_str(), 3, 6750, c.width, c.height, 300, &bih), AVIW_OK);
  EXPECT_EQ(writer.State(), WRITER_OPEN);
  for (int i = 0; i < 30; ++i) {
    // Exactly the picture's bytes: a 16-bit picture is shorter than the
    // writer's frame size (width × height × 3), and nothing may read past it.
    std::vector<std::uint8_t> pic = avitest::MakePicture(c.width, c.height, c.bits, i);
    ASSERT_EQ(writer.WriteFrame(pic.data(), false), AVIW_OK) << i;
  }
  ASSERT_EQ(writer.Close(), AVIW_OK);
  EXPECT_EQ(writer.State(), WRITER_CLOSED);
  EXPECT_STREQ(writer.FileName(), "");

  const std::vector<std::uint8_t> bytes = testsupport::ReadFile(path);
  EXPECT_EQ(testsupport::GetU32(bytes, 128), 100u);  // dwScale
  EXPECT_EQ(testsupport::GetU32(bytes, 132), 600u);  // dwRate, patched on close

  testsupport::AviFile avi = testsupport::ParseAvi(bytes);
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.avih.totalFrames, 30u);
  EXPECT_EQ(avi.strh.length, 30u);
  EXPECT_EQ(avi.strh.fccHandler, expected.handler);
  EXPECT_EQ(avi.bih.compression, expected.compression);
  EXPECT_EQ(avi.bih.width, c.width);
  EXPECT_EQ(avi.bih.height, c.height);
  EXPECT_EQ(avi.avih.width, static_cast<unsigned>(c.width));
  EXPECT_EQ(avi.avih.height, static_cast<unsigned>(c.height));
  ASSERT_EQ(avi.chunks.size(), 30u);
  ASSERT_EQ(avi.idx1.size(), 30u);
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(avi.chunks[i].id, FourCC("00dc"));
    EXPECT_EQ(avi.idx1[i].offset, avi.chunks[i].offset);
    EXPECT_GT(avi.idx1[i].size, 0u);
    largest = std::max(largest, avi.idx1[i].size);
  }
  EXPECT_EQ(avi.strh.suggestedBufferSize, largest);
  EXPECT_EQ(avi.avih.suggestedBufferSize, largest);
  ExpectKeyFrameSpacing(avi.idx1);

  testsupport::ProbeResult probe = testsupport::ProbeVideo(path);
  ASSERT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.codec, expected.codec);
  EXPECT_EQ(probe.readFrames, 30) << probe.output;
  EXPECT_EQ(probe.frameRate, "6/1");
  EXPECT_EQ(probe.width, c.width);
  EXPECT_EQ(probe.height, c.height);
  std::vector<bool> keys = testsupport::ProbeKeyFlags(path);
  ASSERT_EQ(keys.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(keys[i], avi.idx1[i].key) << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, AviWriterFiles,
                         ::testing::Values(Case{640, 480, 16}, Case{320, 240, 24}, Case{640, 480, 16, kIndeo},
                                           Case{320, 240, 24, kIndeo}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "_" +
                                  std::to_string(info.param.bits) + "bit" +
                                  (info.param.compressor == kIndeo ? "_Indeo" : "");
                         });

TEST(AviWriter, StateBlocksReachTheCompressorByteForByte) {
  CAviWriter writer;
  std::uint8_t indeo[48] = {0x11, 0x81, 0x55, 0x26};
  indeo[16] = 1;
  indeo[28] = 1;
  std::uint8_t mpeg4[120] = {0x03, 0x00, 0x4D, 0x53};
  const std::uint8_t tag[4] = {0x45, 0x9B, 0x64, 0x66};
  std::memcpy(mpeg4 + 13, tag, 4);
  mpeg4[20] = 1;
  mpeg4[28] = 0x58;
  mpeg4[29] = 0x1B;
  mpeg4[100] = 0x88;
  mpeg4[101] = 0x13;
  EXPECT_EQ(std::memcmp(AviWriterTestAccess::IndeoState(writer), indeo, sizeof indeo), 0);
  EXPECT_EQ(std::memcmp(AviWriterTestAccess::Mpeg4State(writer), mpeg4, sizeof mpeg4), 0);

  // Each compressor keeps the block it was handed; read it back from there.
  for (int compressor : {kMpeg4, kIndeo}) {
    vfw::HIC seen = nullptr;
    vfw::SetTraceHook([&](const vfw::TraceEvent& e) {
      if (e.kind == vfw::TraceEvent::Kind::Message && e.msg == vfw::ICM_SETSTATE) seen = e.hic;
    });
    testsupport::TempDir dir;
    writer.m_nCompressorIndex = compressor;
    win::BITMAPINFOHEADER bih = avitest::PictureFormat(64, 48, 24);
    ASSERT_EQ(writer.Open((dir / "state.avi").c_str(), 3, 6750, 64, 48, 0, &bih), AVIW_OK);
    vfw::SetTraceHook({});
    ASSERT_NE(seen, nullptr);
    std::uint8_t kept[200] = {};
    const std::uint8_t* block = compressor == kIndeo ? indeo : mpeg4;
    const vfw::LRESULT size = compressor == kIndeo ? 48 : 120;
    EXPECT_EQ(vfw::ICSendMessage(seen, vfw::ICM_GETSTATE, reinterpret_cast<std::uintptr_t>(kept), sizeof kept), size);
    EXPECT_EQ(std::memcmp(kept, block, static_cast<std::size_t>(size)), 0);
    writer.Close();
  }
}

TEST(AviWriter, NoFrameLeavesNoFile) {
  testsupport::TempDir dir;
  const std::string path = dir / "empty.avi";
  CAviWriter writer;
  EXPECT_EQ(writer.Close(), AVIW_OK);  // closed: nothing to do
  writer.m_nCompressorIndex = kMpeg4;
  ASSERT_EQ(writer.Open(path.c_str(), 3, 6750, 320, 240, 300, nullptr), AVIW_OK);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(writer.Close(), AVIW_OK);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(writer.Close(), AVIW_OK);  // twice is harmless
}

// A machine without the chosen compressor: "INDEO_v51" when the drivers
// list leaves "iv50" out, then "MS_MEPG4_v3" without "MP42".
TEST(AviWriter, MissingCompressorGives603AndLeavesNoFile) {
  const char* old = std::getenv("RVF_VFW_DRIVERS");
  std::string saved = old ? old : "";
  ::setenv("RVF_VFW_DRIVERS", "MP42", 1);
  testsupport::TempDir dir;
  win::BITMAPINFOHEADER bih = avitest::PictureFormat(320, 240, 16);
  CAviWriter writer;
  writer.m_nCompressorIndex = kIndeo;
  const std::string path = dir / "indeo.avi";
  EXPECT_EQ(writer.Open(path.c_str(), 3, 6750, 320, 240, 300, &bih), AVIW_E_COMPRESSOR);
  EXPECT_EQ(writer.State(), WRITER_CLOSED);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(writer.WriteFrame(avitest::MakePicture(320, 240, 16, 0).data(), false), AVIW_E_NOTOPEN);
  EXPECT_EQ(writer.Close(), AVIW_OK);

  ::setenv("RVF_VFW_DRIVERS", "iv50", 1);
  writer.m_nCompressorIndex = kMpeg4;
  EXPECT_EQ(writer.Open(path.c_str(), 3, 6750, 320, 240, 300, &bih), AVIW_E_COMPRESSOR);
  if (old) ::setenv("RVF_VFW_DRIVERS", saved.c_str(), 1);
  else ::unsetenv("RVF_VFW_DRIVERS");
  EXPECT_FALSE(fs::exists(path));
}

TEST(AviWriter, OpenRefusesBadArguments) {
  testsupport::TempDir dir;
  const std::string first = dir / "first.avi";
  auto pic = avitest::MakePicture(64, 48, 24, 0);
  CAviWriter writer;
  writer.m_nCompressorIndex = kMpeg4;
  ASSERT_EQ(writer.Open(first.c_str(), 3, 6750, 64, 48, 0, nullptr), AVIW_OK);
  ASSERT_EQ(writer.WriteFrame(pic.data(), false), AVIW_OK);

  // A missing path (or one the writer cannot hold) changes nothing: the
  // open file stays open and takes further frames.
  EXPECT_EQ(writer.Open("", 3, 6750, 64, 48, 0, nullptr), AVIW_E_NOPATH);
  EXPECT_EQ(writer.Open(nullptr, 3, 6750, 64, 48, 0, nullptr), AVIW_E_NOPATH);
  const std::string tooLong = dir / (std::string(300, 'x') + ".avi");
  EXPECT_EQ(writer.Open(tooLong.c_str(), 3, 6750, 64, 48, 0, nullptr), AVIW_E_NOPATH);
  EXPECT_EQ(writer.State(), WRITER_OPEN);
  EXPECT_EQ(writer.WriteFrame(pic.data(), false), AVIW_OK);
  EXPECT_EQ(writer.WriteFrame(nullptr, false), AVIW_E_NODATA);
  EXPECT_EQ(writer.FramesWritten(), 2);

  // Bad sizes or quality 0: the open file is finished first, then 404.
  struct Bad {
    int bpp, quality, width, height;
  } bad[] = {{3, 0, 64, 48}, {0, 6750, 64, 48}, {3, 6750, 0, 48}, {3, 6750, 64, -1},
             {3, 6750, 100000, 100000}};
  for (const Bad& b : bad) {
    EXPECT_EQ(writer.Open((dir / "bad.avi").c_str(), b.bpp, b.quality, b.width, b.height, 0, nullptr),
              AVIW_E_PARAM)
        << b.bpp << " " << b.quality << " " << b.width << "x" << b.height;
    EXPECT_EQ(writer.State(), WRITER_CLOSED);
  }
  EXPECT_FALSE(fs::exists(dir / "bad.avi"));
  testsupport::AviFile avi = testsupport::ParseAviFile(first);
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.chunks.size(), 2u);
  EXPECT_EQ(avi.strh.rate, 600u);

  EXPECT_EQ(writer.WriteFrame(pic.data(), false), AVIW_E_NOTOPEN);
  EXPECT_EQ(writer.Open((dir / "no/such/folder.avi").c_str(), 3, 6750, 64, 48, 0, nullptr),
            AVIW_E_FILEOPEN);
  // A format the compressor cannot take.
  win::BITMAPINFOHEADER odd = avitest::PictureFormat(64, 48, 8);
  EXPECT_EQ(writer.Open((dir / "odd.avi").c_str(), 3, 6750, 64, 48, 0, &odd), AVIW_E_FORMAT);
  EXPECT_FALSE(fs::exists(dir / "odd.avi"));
}

TEST(AviWriter, NegativeLimitNeverRollsOver) {
  testsupport::TempDir dir;
  ManualClock clock(platform::MakeLocalTime(2003, 3, 7, 14, 5, 9));
  auto pic = avitest::MakePicture(64, 48, 24, 0);
  CAviWriter writer;
  writer.m_nCompressorIndex = kMpeg4;
  ASSERT_EQ(writer.Open((dir / "long.avi").c_str(), 3, 6750, 64, 48, -5, nullptr), AVIW_OK);
  for (int i = 0; i < 5; ++i) {
    clock.Advance(10000);
    ASSERT_EQ(writer.WriteFrame(pic.data(), false), AVIW_OK);
  }
  EXPECT_STREQ(writer.FileName(), (dir / "long.avi").c_str());
  ASSERT_EQ(writer.Close(), AVIW_OK);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 1);
}

// With the limit 300 the first frame handed over more than 300 seconds after
// the open starts a new file, and is that file's first (key) frame.
TEST(AviWriter, RollOverInDateFolderThroughTheClock) {
  testsupport::TempDir dir;
  ManualClock clock(platform::MakeLocalTime(2003, 3, 7, 14, 5, 9));
  win::BITMAPINFOHEADER bih = avitest::PictureFormat(64, 48, 24);
  CAviWriter writer;
  writer.m_nCompressorIndex = kMpeg4;
  const std::string folder = dir / "rec/";  // created with its date folder
  ASSERT_EQ(writer.OpenInFolder(folder.c_str(), 64, 48, 3, 6750, 7, 300, true, &bih), AVIW_OK);
  const std::string firstFile = dir / "rec/030307/030307140509_07.avi";
  EXPECT_STREQ(writer.FileName(), firstFile.c_str());
  int frame = 0;
  for (; frame < 3; ++frame)
    ASSERT_EQ(writer.WriteFrame(avitest::MakePicture(64, 48, 24, frame).data(), false), AVIW_OK);
  clock.Advance(300);  // not yet: the limit must be passed
  ASSERT_EQ(writer.WriteFrame(avitest::MakePicture(64, 48, 24, frame++).data(), false), AVIW_OK);
  EXPECT_STREQ(writer.FileName(), firstFile.c_str());
  clock.Advance(1);
  ASSERT_EQ(writer.WriteFrame(avitest::MakePicture(64, 48, 24, frame++).data(), false), AVIW_OK);
  const std::string secondFile = dir / "rec/030307/030307141010_07.avi";
  EXPECT_STREQ(writer.FileName(), secondFile.c_str());
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(writer.WriteFrame(avitest::MakePicture(64, 48, 24, frame++).data(), false), AVIW_OK);
  ASSERT_EQ(writer.Close(), AVIW_OK);

  // A chain of complete files.
  testsupport::AviFile a = testsupport::ParseAviFile(firstFile);
  testsupport::AviFile b = testsupport::ParseAviFile(secondFile);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(a.idx1.size(), 4u);
  EXPECT_EQ(b.idx1.size(), 5u);
  EXPECT_EQ(a.strh.rate, 600u);
  EXPECT_EQ(b.strh.rate, 600u);
  EXPECT_TRUE(b.idx1[0].key);
  EXPECT_EQ(b.bih.width, 64);
  EXPECT_EQ(testsupport::ProbeVideo(secondFile).readFrames, 5);
}

// After Open by full path, roll-over continues in the folder of that file
// (in its date folder), counting the sequence number up from the last one.
TEST(AviWriter, RollOverAfterOpenByPathContinuesBesideTheFile) {
  testsupport::TempDir dir;
  ManualClock clock(platform::MakeLocalTime(2003, 3, 7, 23, 59, 0));
  auto pic = avitest::MakePicture(64, 48, 24, 0);
  CAviWriter writer;
  writer.m_nCompressorIndex = kMpeg4;
  ASSERT_EQ(writer.Open((dir / "clip.avi").c_str(), 3, 6750, 64, 48, 300, nullptr), AVIW_OK);
  ASSERT_EQ(writer.WriteFrame(pic.data(), false), AVIW_OK);
  clock.Advance(301);
  ASSERT_EQ(writer.WriteFrame(pic.data(), false), AVIW_OK);
  EXPECT_STREQ(writer.FileName(), (dir / "030308/030308000401_01.avi").c_str());
  clock.Advance(301);
  ASSERT_EQ(writer.WriteFrame(pic.data(), false), AVIW_OK);
  EXPECT_STREQ(writer.FileName(), (dir / "030308/030308000902_02.avi").c_str());
  ASSERT_EQ(writer.Close(), AVIW_OK);
  for (const char* name : {"clip.avi", "030308/030308000401_01.avi", "030308/030308000902_02.avi"}) {
    testsupport::AviFile avi = testsupport::ParseAviFile(dir / name);
    ASSERT_TRUE(avi.ok) << name << ": " << avi.error;
    EXPECT_EQ(avi.idx1.size(), 1u) << name;
    EXPECT_EQ(avi.strh.rate, 600u) << name;
  }
}

// Roll-over keeps the format of the file being written, not that of an
// earlier open.
TEST(AviWriter, RollOverKeepsTheCurrentFormat) {
  testsupport::TempDir dir;
  ManualClock clock(platform::MakeLocalTime(2003, 3, 7, 14, 5, 9));
  CAviWriter writer;
  writer.m_nCompressorIndex = kMpeg4;
  win::BITMAPINFOHEADER big = avitest::PictureFormat(640, 480, 16);
  ASSERT_EQ(writer.Open((dir / "big.avi").c_str(), 3, 6750, 640, 480, 300, &big), AVIW_OK);
  ASSERT_EQ(writer.WriteFrame(avitest::MakePicture(640, 480, 16, 0).data(), false), AVIW_OK);
  ASSERT_EQ(writer.Close(), AVIW_OK);
  ASSERT_EQ(writer.Open((dir / "small.avi").c_str(), 3, 6750, 64, 48, 300, nullptr), AVIW_OK);
  clock.Advance(301);
  ASSERT_EQ(writer.WriteFrame(avitest::MakePicture(64, 48, 24, 0).data(), false), AVIW_OK);
  const std::string next = writer.FileName();
  ASSERT_EQ(writer.Close(), AVIW_OK);
  testsupport::AviFile avi = testsupport::ParseAviFile(next);
  ASSERT_TRUE(avi.ok) << next << ": " << avi.error;
  EXPECT_EQ(avi.bih.width, 64);
  EXPECT_EQ(avi.bih.height, 48);
  EXPECT_EQ(avi.idx1.size(), 1u);
}

// A roll-over that cannot open its file drops the frame and leaves the
// writer closed until the next open.
TEST(AviWriter, FailedRollOverLeavesTheWriterClosed) {
  testsupport::TempDir dir;
  ManualClock clock(platform::MakeLocalTime(2003, 3, 7, 14, 5, 9));
  auto pic = avitest::MakePicture(64, 48, 24, 0);
  CAviWriter writer;
  writer.m_nCompressorIndex = kMpeg4;
  ASSERT_EQ(writer.OpenInFolder((dir / "rec/").c_str(), 64, 48, 3, 6750, 1, 300, true, nullptr), AVIW_OK);
  ASSERT_EQ(writer.WriteFrame(pic.data(), false), AVIW_OK);
  // The folder goes away and a file takes its name.
  fs::rename(dir / "rec", dir / "moved");
  { std::ofstream(dir / "rec") << "not a folder"; }
  clock.Advance(301);
  EXPECT_EQ(writer.WriteFrame(pic.data(), false), AVIW_E_FOLDER);
  EXPECT_EQ(writer.State(), WRITER_CLOSED);
  EXPECT_EQ(writer.WriteFrame(pic.data(), false), AVIW_E_NOTOPEN);
  // The first file was finished before the attempt.
  testsupport::AviFile avi = testsupport::ParseAviFile(dir / "moved/030307/030307140509_01.avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.idx1.size(), 1u);
}

TEST(AviWriter, ReleaseCountsAboveZeroAreReported) {
  testsupport::TempDir dir;
  std::vector<std::string> shown;
  CAviWriter writer;
  writer.SetMessageBox([&](const char* text) { shown.emplace_back(text); });
  writer.m_nCompressorIndex = kMpeg4;
  ASSERT_EQ(writer.Open((dir / "held.avi").c_str(), 3, 6750, 64, 48, 0, nullptr), AVIW_OK);
  ASSERT_EQ(writer.WriteFrame(avitest::MakePicture(64, 48, 24, 0).data(), false), AVIW_OK);
  // Someone else still holds the compressed stream (and through it the
  // stream and the file).
  avifile::PAVISTREAM held = AviWriterTestAccess::Compressed(writer);
  avifile::AVIStreamAddRef(held);
  EXPECT_EQ(writer.Close(), AVIW_OK);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], "AVIStreamRelease( m_pAviCompressedStream ) != 0 (不該發生的錯誤)");
  EXPECT_EQ(shown[1], "AVIStreamRelease( m_pStreamInterface ) != 0 (不該發生的錯誤)");
  EXPECT_EQ(shown[2], "AVIFileRelease( m_pAVIFileInterface ) != 0 (不該發生的錯誤)");
  EXPECT_EQ(avifile::AVIStreamRelease(held), 0u);
  // The file was finished and patched all the same.
  testsupport::AviFile avi = testsupport::ParseAviFile(dir / "held.avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.strh.rate, 600u);
}

// A full disk (the file-size limit of a child process, lifted again after a
// while) must surface: the frames that failed return 200, keep their place
// as empty chunks, and the next frame that lands is a key frame.
TEST(AviWriter, WriteErrorsSurfaceAndTheFileDecodesOnAfterThem) {
  testsupport::TempDir dir;
  const std::string path = dir / "full.avi";
  constexpr int kFrames = 30, kBlocked = 3;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG
    CAviWriter writer;
    writer.m_nCompressorIndex = kMpeg4;
    if (writer.Open(path.c_str(), 3, 6750, 320, 240, 0, nullptr) != AVIW_OK) ::_exit(90);
    int failed = 0, failedAt = -1;
    for (int i = 0; i < kFrames; ++i) {
      if (i == 12) {
        // The disk fills up: nothing more fits.
        rlimit lim{static_cast<rlim_t>(fs::file_size(path)), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(91);
      }
      if (i == 12 + kBlocked) {
        rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(92);
      }
      int r = writer.WriteFrame(avitest::MakePicture(320, 240, 24, i).data(), false);
      if (r == AVIW_E_WRITE) {
        if (failedAt < 0) failedAt = i;
        ++failed;
      } else if (r != AVIW_OK) {
        ::_exit(93);
      }
    }
    if (writer.Close() != AVIW_OK) ::_exit(94);
    ::_exit(failed == kBlocked && failedAt == 12 ? 0 : 95);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  testsupport::AviFile avi = testsupport::ParseAviFile(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  ASSERT_EQ(avi.idx1.size(), static_cast<std::size_t>(kFrames));
  for (int i = 12; i < 12 + kBlocked; ++i) EXPECT_EQ(avi.idx1[i].size, 0u) << i;
  EXPECT_TRUE(avi.idx1[12 + kBlocked].key);
  EXPECT_EQ(avi.strh.rate, 600u);
  testsupport::ProbeResult probe = testsupport::ProbeVideo(path);
  ASSERT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.readFrames, kFrames - kBlocked) << probe.output;
}

// An index that no longer fits when the file is closed: Close says so, and
// the file still plays (readers find the frames without the index).
TEST(AviWriter, CloseReportsAnEndThatDidNotReachTheDisk) {
  testsupport::TempDir dir;
  const std::string path = dir / "noindex.avi";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    CAviWriter writer;
    writer.m_nCompressorIndex = kMpeg4;
    if (writer.Open(path.c_str(), 3, 6750, 320, 240, 0, nullptr) != AVIW_OK) ::_exit(90);
    for (int i = 0; i < 10; ++i)
      if (writer.WriteFrame(avitest::MakePicture(320, 240, 24, i).data(), false) != AVIW_OK) ::_exit(91);
    rlimit lim{static_cast<rlim_t>(fs::file_size(path)), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(92);
    ::_exit(writer.Close() == AVIW_E_WRITE ? 0 : 93);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  testsupport::AviFile avi = testsupport::ParseAviFile(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_FALSE(avi.hasIdx1);
  EXPECT_EQ(avi.avih.flags & 0x10u, 0u);  // no AVIF_HASINDEX
  EXPECT_EQ(avi.chunks.size(), 10u);
  EXPECT_EQ(avi.strh.length, 10u);
  EXPECT_EQ(avi.strh.rate, 600u);
  EXPECT_EQ(testsupport::ProbeVideo(path).readFrames, 10);
}

// Past the RIFF limit (lowered here) the writer's file goes on in OpenDML
// segments; the rate patch at byte 132 still holds.
TEST(AviWriter, LargeFileStaysPlayable) {
  testsupport::TempDir dir;
  const std::string path = dir / "large.avi";
  avifile::SetRiffSegmentLimit(16 * 1024);
  CAviWriter writer;
  writer.m_nCompressorIndex = kMpeg4;
  ASSERT_EQ(writer.Open(path.c_str(), 3, 6750, 320, 240, 300, nullptr), AVIW_OK);
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(writer.WriteFrame(avitest::MakePicture(320, 240, 24, i).data(), false), AVIW_OK) << i;
  EXPECT_EQ(writer.Close(), AVIW_OK);
  avifile::SetRiffSegmentLimit(0);
  testsupport::AviFile avi = testsupport::ParseAviFile(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_TRUE(avi.odml);
  EXPECT_GT(avi.riffCount, 2);
  EXPECT_EQ(avi.dmlhTotalFrames, 30u);
  ASSERT_EQ(avi.odmlIndex.size(), 30u);
  ExpectKeyFrameSpacing(avi.odmlIndex);
  EXPECT_EQ(avi.strh.rate, 600u);
  testsupport::ProbeResult probe = testsupport::ProbeVideo(path);
  EXPECT_EQ(probe.readFrames, 30) << probe.output;
  EXPECT_EQ(probe.frameRate, "6/1");
}

TEST(AviWriter, MakeFolderAbsoluteAndCreateFolderPath) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/data/rec", "/data/rec/"},
      {"/data/rec/", "/data/rec/"},
      {"rec/day", cwd + "/rec/day/"},
      {"", cwd + "/"},
  };
  for (const Case& c : cases) {
    char folder[win::MAX_PATH] = {};
    std::strcpy(folder, c.in.c_str());
    EXPECT_EQ(CAviWriter::MakeFolderAbsolute(folder), AVIW_OK) << c.in;
    EXPECT_EQ(std::string(folder), c.out) << c.in;
  }
  char longFolder[win::MAX_PATH] = {};
  std::memset(longFolder, 'a', 258);  // fits, but not with the current directory in front
  EXPECT_EQ(CAviWriter::MakeFolderAbsolute(longFolder), AVIW_E_DRIVE);
  EXPECT_EQ(std::strlen(longFolder), 258u);

  testsupport::TempDir dir;
  EXPECT_EQ(CAviWriter::CreateFolderPath((dir / "a/b//c/").c_str()), AVIW_OK);
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_EQ(CAviWriter::CreateFolderPath(dir.Path().c_str()), AVIW_OK);
  { std::ofstream(dir / "file") << "x"; }
  EXPECT_EQ(CAviWriter::CreateFolderPath((dir / "file/sub").c_str()), AVIW_E_FOLDER);
}

}  // namespace
