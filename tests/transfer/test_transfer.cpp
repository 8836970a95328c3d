// The transfer driver end to end: rvfgen recordings through the real codec
// library, drawing layer and AVI writer, checked with our own AVI parser and
// with ffprobe / ffmpeg as independent readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "tests/support/AviParser.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/Files.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"
#include "tests/support/RecordingFixture.h"
#include "KvxCodec.h"
#include "TransferTestUtil.h"
#include "archive/RecordingFile.h"
#include "pipeline/Transfer.h"

namespace {

namespace fs = std::filesystem;
using e2e::RecordingHost;
using testsupport::TempDir;

// The codec library is set up once per process, as the program does.
class CodecLibrary : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(KVX_CodecInit(), 0); }
  void TearDown() override { KVX_CodecClose(); }
};
testing::Environment* const g_codecs = testing::AddGlobalTestEnvironment(new CodecLibrary);

struct Converted {
  TransferResult result;
  RecordingHost host;
};

// Reads the first frame record (and its text) of a recording.
struct FirstFrame {
  rvf::FrameRecord frame{};
  rvf::TextRecord text{};
  std::string textString;
};
FirstFrame ReadFirstFrame(const std::string& recording) {
  FirstFrame f;
  rvf::CRecordingFile reader;
  reader.Initialize(CameraFromPath(recording), 0, GetArchiveRoot(recording), win::FALSE);
  reader.OpenRecording(ParseFileHour(FileNameOfPath(recording)));
  reader.ReadFirstFrame(&f.frame, nullptr, 0);
  reader.ReadFrameText(f.frame, &f.text, &f.textString);
  return f;
}

// ---------------------------------------------------------------------------

struct ConversionCase {
  const char* name;
  const char* options;
  int frames;
  int width, height;  // of the AVI's pictures
};

class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, EveryFrameAtSixPerSecondInTheRightSize) {
  const ConversionCase& c = GetParam();
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", std::string(c.options) + " --frames " +
                                                       std::to_string(c.frames) + " --text-every 4");
  ASSERT_TRUE(rec.ok) << rec.path;
  std::string avi = dir.Path() + "/out.avi";

  RecordingHost host;
  CTransferDriver driver(host);
  driver.SetCompressorIndex(1);
  driver.SetThreads(1);
  TransferResult r = driver.OnTransferStart(rec.path, avi);

  EXPECT_EQ(r.status, TransferStatus::Completed);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.frameCount, c.frames);
  EXPECT_EQ(r.framesWritten, c.frames);
  EXPECT_EQ(r.decodeFailures, 0);
  EXPECT_EQ(r.framesSkipped, 0);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.rangeLow, 0);
  EXPECT_EQ(host.rangeHigh, c.frames);
  EXPECT_EQ(host.step, 1);
  EXPECT_EQ(host.position, c.frames);
  EXPECT_EQ(host.pumps, c.frames);
  EXPECT_EQ(host.pauses, c.frames);

  testsupport::AviFile file = testsupport::ParseAviFile(avi);
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(static_cast<int>(file.chunks.size()), c.frames);
  EXPECT_EQ(file.strh.fccType, testsupport::FourCC("vids"));
  EXPECT_EQ(file.strh.scale, 100u);
  EXPECT_EQ(file.strh.rate, 600u);
  EXPECT_EQ(file.bih.width, c.width);
  EXPECT_EQ(file.bih.height, c.height);
  EXPECT_EQ(file.bih.compression, testsupport::FourCC("MP42"));
  ASSERT_FALSE(file.Index().empty());
  EXPECT_TRUE(file.Index()[0].key);

  testsupport::ProbeResult probe = testsupport::ProbeVideo(avi);
  ASSERT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.codec, "msmpeg4v2");
  EXPECT_EQ(probe.width, c.width);
  EXPECT_EQ(probe.height, c.height);
  EXPECT_EQ(probe.frameRate, "6/1");
  EXPECT_EQ(probe.readFrames, c.frames);

  // On two threads: the same bytes, the same counts, a progress step for
  // every frame; the dialog's loop pumps and pauses once per pass of its own.
  RecordingHost host2;
  CTransferDriver driver2(host2);
  driver2.SetCompressorIndex(1);
  driver2.SetThreads(2);
  const std::string avi2 = dir.Path() + "/out2.avi";
  TransferResult r2 = driver2.OnTransferStart(rec.path, avi2);
  EXPECT_EQ(r2.status, TransferStatus::Completed);
  EXPECT_EQ(r2.framesWritten, c.frames);
  EXPECT_EQ(r2.decodeFailures, 0);
  EXPECT_EQ(r2.framesSkipped, 0);
  EXPECT_EQ(host2.steps, c.frames);
  EXPECT_EQ(host2.position, c.frames);
  EXPECT_GE(host2.pumps, 1);
  EXPECT_EQ(host2.pauses, host2.pumps);
  EXPECT_TRUE(testsupport::ReadFile(avi2) == testsupport::ReadFile(avi));
}

INSTANTIATE_TEST_SUITE_P(
    Rvfgen, Conversion,
    testing::Values(ConversionCase{"Mjpg320", "--codec MJPG --width 320", 18, 320, 240},
                    ConversionCase{"Mjpg640", "--codec MJPG --width 640", 18, 640, 480},
                    ConversionCase{"Mp42GroupsOf5", "--codec MP42 --width 640 --gop 5", 18, 640, 480},
                    ConversionCase{"Code201", "--codec 201 --width 320", 18, 320, 240}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------

double Luma(int r, int g, int b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// The first written frame, decoded by ffmpeg, against the overlay drawn on a
// blank picture: where the caption is white the frame is near white, where
// only its grey outline lies it is near grey, and the text lines are in
// their colour where the layout puts them.
TEST(TransferPixels, CaptionAndTextLinesInTheWrittenFrame) {
  for (int width : {320, 640}) {
    SCOPED_TRACE(width);
    TempDir dir;
    auto rec = testsupport::Rvfgen(dir.Path() + "/archive",
                           "--codec MJPG --width " + std::to_string(width) + " --frames 3 --text-every 1");
    ASSERT_TRUE(rec.ok) << rec.path;
    std::string avi = dir.Path() + "/out.avi";
    RecordingHost host;
    CTransferDriver driver(host);
    driver.SetCompressorIndex(1);
    ASSERT_TRUE(driver.OnTransferStart(rec.path, avi).Succeeded());

    const int height = width == 640 ? 480 : 240;
    std::vector<std::uint8_t> rgb = e2e::DecodeFrameRgb(avi, 0, width, height);
    ASSERT_FALSE(rgb.empty());

    // The overlay alone on a blank 24-bit picture of the DIB's size.
    FirstFrame first = ReadFirstFrame(rec.path);
    ASSERT_FALSE(first.textString.empty());
    win::BITMAPINFOHEADER f{};
    f.biSize = sizeof f;
    f.biWidth = width;
    f.biHeight = height;
    f.biPlanes = 1;
    f.biBitCount = 24;
    gdi::MemoryDC dc;
    gdi::DibSection dib(dc, f);
    gdi::SelectedBitmap selected(dc, dib);
    auto* bits = static_cast<std::uint8_t*>(dib.bits());
    std::memset(bits, 0, static_cast<size_t>(width) * height * 3);
    // The caption text itself, as it must read for the first frame.
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    gdi::SetTextColor(dc, 0x808080);
    const char caption[] = "[1] 1/15/03 09:00:00";
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dy) gdi::TextOutA(dc, 25 + dx, 4 + dy, caption, sizeof caption - 1);
    gdi::SetTextColor(dc, 0xFFFFFF);
    gdi::TextOutA(dc, 25, 4, caption, sizeof caption - 1);
    CCaptionOverlay lines;
    lines.m_nWidth = width;
    lines.m_nHeight = 240;  // the record's height
    lines.m_textColor = first.text.textColor;
    lines.SetTextLines(first.text.lineBase, first.textString);
    lines.DrawTextLines(dc);

    const std::uint8_t textB = (first.text.textColor >> 16) & 0xFF,
                       textG = (first.text.textColor >> 8) & 0xFF, textR = first.text.textColor & 0xFF;
    double white = 0, grey = 0, textDiff = 0;
    int whiteN = 0, greyN = 0, textN = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* o = bits + (static_cast<size_t>(height - 1 - y) * width + x) * 3;
        const std::uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
        double luma = (p[0] + p[1] + p[2]) / 3.0;
        if (y < 24) {  // the caption's band
          if (o[0] == 0xFF && o[1] == 0xFF && o[2] == 0xFF) white += luma, ++whiteN;
          else if (o[0] == 0x80) grey += luma, ++greyN;
        } else if (o[0] == textB && o[1] == textG && o[2] == textR) {
          // Luma: the stream's chroma has half the resolution of a 1-pixel stroke.
          textDiff += std::abs(Luma(p[0], p[1], p[2]) - Luma(textR, textG, textB));
          ++textN;
        }
      }
    ASSERT_GT(whiteN, 100);
    ASSERT_GT(greyN, 100);
    ASSERT_GT(textN, 50);
    EXPECT_GT(white / whiteN, 200) << "no white caption at (25, 4)";
    EXPECT_GT(grey / greyN, 80);
    EXPECT_LT(grey / greyN, 180) << "no grey outline";
    EXPECT_LT(textDiff / textN, 40) << "text lines not in their colour where the layout puts them";
  }
}

// Code 201 frames decode to 24 bits; written as the 16-bit stream they would
// come out garbled. The same scene recorded as "MJPG" and as 201 must give
// nearly the same pictures.
TEST(TransferPixels, Code201FramesMatchTheStreamFormat) {
  TempDir dir;
  auto mjpg = testsupport::Rvfgen(dir.Path() + "/a", "--codec MJPG --width 320 --frames 2 --seed 7");
  auto code201 = testsupport::Rvfgen(dir.Path() + "/b", "--codec 201 --width 320 --frames 2 --seed 7");
  ASSERT_TRUE(mjpg.ok && code201.ok);
  RecordingHost host;
  CTransferDriver driver(host);
  driver.SetCompressorIndex(1);
  ASSERT_TRUE(driver.OnTransferStart(mjpg.path, dir.Path() + "/a.avi").Succeeded());
  ASSERT_TRUE(driver.OnTransferStart(code201.path, dir.Path() + "/b.avi").Succeeded());
  auto a = e2e::DecodeFrameRgb(dir.Path() + "/a.avi", 1, 320, 240);
  auto b = e2e::DecodeFrameRgb(dir.Path() + "/b.avi", 1, 320, 240);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  double diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff += std::abs(a[i] - b[i]);
  EXPECT_LT(diff / a.size(), 12.0);
}

// ---------------------------------------------------------------------------

// The caption lines seen at the top of each frame's pass: those of the
// frame before.
std::vector<std::vector<std::string>> LinesPerFrame(const std::string& recording,
                                                    const std::string& avi) {
  RecordingHost host;
  CTransferDriver driver(host);
  driver.SetCompressorIndex(1);
  // The lines are read between frames, which only one thread has.
  driver.SetThreads(1);
  std::vector<std::vector<std::string>> seen;
  host.onPump = [&](int) { seen.push_back(driver.Caption().m_textLines); };
  TransferResult r = driver.OnTransferStart(recording, avi);
  EXPECT_TRUE(r.Succeeded());
  seen.push_back(driver.Caption().m_textLines);
  seen.erase(seen.begin());  // now seen[k] = the lines drawn on frame k
  return seen;
}

TEST(TransferText, ANonTextChunkKeepsThePreviousLinesAndNoTextClearsThem) {
  TempDir dir;
  // Text on frames 0, 2, 4; none on 1, 3, 5.
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--codec MJPG --frames 6 --text-every 2");
  ASSERT_TRUE(rec.ok);
  auto plain = LinesPerFrame(rec.path, dir.Path() + "/plain.avi");
  ASSERT_EQ(plain.size(), 6u);
  EXPECT_FALSE(plain[0].empty());
  EXPECT_TRUE(plain[1].empty());
  EXPECT_FALSE(plain[2].empty());
  EXPECT_NE(plain[2], plain[0]);

  // Frame 1 is made to point at frame 0's text chunk, and frame 2's chunk
  // gets another tag: frame 2 then keeps frame 1's lines.
  rvf::CRecordingFile reader;
  reader.Initialize(1, 0, dir.Path() + "/archive", win::FALSE);
  ASSERT_TRUE(reader.OpenRecording(ParseFileHour(FileNameOfPath(rec.path))));
  rvf::FrameRecord f0{};
  ASSERT_TRUE(reader.ReadFirstFrame(&f0, nullptr, 0));
  rvf::FrameRecord f1 = reader.ReadNextFrame(nullptr, 0, f0, 1);
  rvf::FrameRecord f2 = reader.ReadNextFrame(nullptr, 0, f1, 1);
  ASSERT_NE(f0.textOffset, 0u);
  ASSERT_NE(f2.textOffset, 0u);
  reader.Close();
  win::DWORD textOffset = f0.textOffset;
  ASSERT_TRUE(testsupport::Patch(rec.path, f1.chunk.offset + offsetof(rvf::FrameRecord, textOffset),
                         &textOffset, 4));
  ASSERT_TRUE(testsupport::Patch(rec.path, f2.textOffset, "AUDX", 4));

  auto patched = LinesPerFrame(rec.path, dir.Path() + "/patched.avi");
  ASSERT_EQ(patched.size(), 6u);
  EXPECT_EQ(patched[1], plain[0]);
  EXPECT_EQ(patched[2], plain[0]) << "a chunk of another kind must keep the previous lines";
  EXPECT_TRUE(patched[3].empty());
  EXPECT_EQ(patched[4], plain[4]);
}

// ---------------------------------------------------------------------------

TEST(TransferControl, StopFromThePumpClosesAValidShorterFile) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--codec MP42 --width 640 --gop 6 --frames 20");
  ASSERT_TRUE(rec.ok);
  std::string avi = dir.Path() + "/out.avi";
  RecordingHost host;
  CTransferDriver driver(host);
  driver.SetCompressorIndex(1);
  driver.SetThreads(1);
  host.onPump = [&](int frame) {
    if (frame == 5) driver.OnStop();  // the frame in progress is still finished
  };
  TransferResult r = driver.OnTransferStart(rec.path, avi);
  EXPECT_EQ(r.status, TransferStatus::Stopped);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.framesWritten, 5);
  EXPECT_FALSE(driver.IsTransferring());

  testsupport::AviFile file = testsupport::ParseAviFile(avi);
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(file.chunks.size(), 5u);
  EXPECT_EQ(file.strh.rate, 600u);
  testsupport::ProbeResult probe = testsupport::ProbeVideo(avi);
  EXPECT_EQ(probe.readFrames, 5);

  // A transfer after a Stop runs normally.
  host.onPump = nullptr;
  EXPECT_EQ(driver.OnTransferStart(rec.path, avi).framesWritten, 20);
}

// On two threads a Stop ends the reading side before its next frame; the
// frames it made already are still written (a few), and the file is whole.
TEST(TransferControl, StopOnTwoThreadsWritesTheFramesMadeAndClosesAValidFile) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--codec MP42 --width 640 --gop 6 --frames 30");
  ASSERT_TRUE(rec.ok);
  std::string avi = dir.Path() + "/out.avi";
  RecordingHost host;
  CTransferDriver driver(host);
  driver.SetCompressorIndex(1);
  driver.SetThreads(2);
  host.onStep = [&](int written) {
    if (written == 5) driver.OnStop();
  };
  TransferResult r = driver.OnTransferStart(rec.path, avi);
  EXPECT_EQ(r.status, TransferStatus::Stopped);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_GE(r.framesWritten, 5);
  EXPECT_LE(r.framesWritten, 10);  // at most the few frames in flight
  EXPECT_EQ(host.steps, r.framesWritten);

  testsupport::AviFile file = testsupport::ParseAviFile(avi);
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(static_cast<int>(file.chunks.size()), r.framesWritten);
  EXPECT_EQ(file.strh.rate, 600u);
  EXPECT_EQ(testsupport::ProbeVideo(avi).readFrames, r.framesWritten);
}

TEST(TransferControl, ASecondStartWhileRunningIsIgnored) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--frames 4");
  ASSERT_TRUE(rec.ok);
  RecordingHost host;
  CTransferDriver driver(host);
  driver.SetCompressorIndex(1);
  std::vector<TransferStatus> nested;
  host.onPump = [&](int frame) {
    if (frame == 2) nested.push_back(driver.OnTransferStart(rec.path, dir.Path() + "/nested.avi").status);
  };
  TransferResult r = driver.OnTransferStart(rec.path, dir.Path() + "/out.avi");
  EXPECT_EQ(r.status, TransferStatus::Completed);
  EXPECT_EQ(r.framesWritten, 4);
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0], TransferStatus::Busy);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_FALSE(fs::exists(dir.Path() + "/nested.avi"));
}

// ---------------------------------------------------------------------------

TEST(TransferMessages, EachFailureShowsItsMessage) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--frames 3");
  ASSERT_TRUE(rec.ok);
  const std::string dayFolder = fs::path(rec.path).parent_path().string();

  struct Case {
    const char* what;
    std::string recording;
    std::string avi;
    int compressor;
    TransferStatus status;
    const char* message;
  };
  const std::string out = dir.Path() + "/out.avi";
  const Case cases[] = {
      {"no recording chosen", "", out, 1, TransferStatus::NoRecording, kMsgSelectRecording},
      {"no such recording", dayFolder + "/2003011510_01.rvf", out, 1, TransferStatus::RecordingError,
       kMsgRecordingError},
      {"a folder", dayFolder, out, 1, TransferStatus::RecordingError, kMsgRecordingError},
      {"file name of 260 bytes", dayFolder + "/2003011509" + std::string(246, 'x') + "_01.rvf", out, 1,
       TransferStatus::RecordingError, kMsgRecordingError},
      {"archive root of 260 bytes",
       dir.Path() + "/" + std::string(259 - dir.Path().size(), 'r') + "/Camera1/20030115/2003011509_01.rvf",
       out, 1, TransferStatus::RecordingError, kMsgRecordingError},
      {"no Indeo compressor installed", rec.path, out, 0, TransferStatus::CodecError, kMsgCodecError},
      {"output folder missing", rec.path, dir.Path() + "/none/out.avi", 1, TransferStatus::CodecError,
       kMsgCodecError},
      {"no output path", rec.path, "", 1, TransferStatus::CodecError, kMsgCodecError},
  };
  const char* drivers = std::getenv("RVF_VFW_DRIVERS");
  const std::string savedDrivers = drivers ? drivers : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    CTransferDriver driver(host);
    driver.SetCompressorIndex(c.compressor);
    // Indeo on a system whose drivers list leaves it out.
    if (c.compressor == 0) ::setenv("RVF_VFW_DRIVERS", "MP42", 1);
    TransferResult r = driver.OnTransferStart(c.recording, c.avi);
    if (drivers != nullptr) {
      ::setenv("RVF_VFW_DRIVERS", savedDrivers.c_str(), 1);
    } else {
      ::unsetenv("RVF_VFW_DRIVERS");
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.framesWritten, 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], c.message);
    EXPECT_EQ(host.pumps, 0);
    if (c.status == TransferStatus::CodecError) {
      EXPECT_NE(r.writerOpenError, 0);
    }
    // A failed open leaves no file with frames behind.
    if (fs::exists(c.avi)) {
      EXPECT_TRUE(testsupport::ParseAviFile(c.avi).chunks.empty());
    }
  }
}

// ---------------------------------------------------------------------------

TEST(TransferDamage, UndecodableFramesAreCountedAndTheWalkCannotLoop) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--codec MJPG --frames 8");
  ASSERT_TRUE(rec.ok);
  rvf::CRecordingFile reader;
  reader.Initialize(1, 0, dir.Path() + "/archive", win::FALSE);
  ASSERT_TRUE(reader.OpenRecording(ParseFileHour(FileNameOfPath(rec.path))));
  std::vector<rvf::FrameRecord> frames(1);
  ASSERT_TRUE(reader.ReadFirstFrame(&frames[0], nullptr, 0));
  for (int i = 1; i < 8; ++i) frames.push_back(reader.ReadNextFrame(nullptr, 0, frames.back(), 1));
  reader.Close();

  // Frame 2's JPEG data made unreadable.
  std::vector<std::uint8_t> junk(frames[2].dataSize, 0x5A);
  ASSERT_TRUE(testsupport::Patch(rec.path, frames[2].chunk.offset + 68, junk.data(), junk.size()));
  // Frame 5 claims to sit in slot 3: stepping on from it would lead back to
  // frame 4, and from there to frame 5 again, for ever.
  std::int32_t slot = 3;
  ASSERT_TRUE(testsupport::Patch(rec.path, frames[5].chunk.offset + offsetof(rvf::FrameRecord, indexSlot),
                         &slot, 4));

  // The undecodable frame is found on the reading thread and listed in the
  // result all the same, with its place in the output and why.
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    RecordingHost host;
    CTransferDriver driver(host);
    driver.SetCompressorIndex(1);
    driver.SetThreads(threads);
    const std::string avi = dir.Path() + "/out" + std::to_string(threads) + ".avi";
    TransferResult r = driver.OnTransferStart(rec.path, avi);
    EXPECT_EQ(r.status, TransferStatus::Completed);
    EXPECT_EQ(r.decodeFailures, 1);
    ASSERT_EQ(r.undecodable.size(), 1u);
    EXPECT_EQ(r.undecodable[0].outputFrame, 2);
    EXPECT_EQ(r.undecodable[0].recorded.seconds, reader.GetFrameTime(frames[2]));
    EXPECT_NE(r.undecodable[0].reason.find("MJPG decoder could not decode"), std::string::npos)
        << r.undecodable[0].reason;
    EXPECT_EQ(r.framesWritten, 6);  // frames 0..5; the walk ends where it would turn back
    EXPECT_EQ(testsupport::ParseAviFile(avi).chunks.size(), 6u);
  }
}

TEST(TransferDamage, FirstFrameOfAnUnsupportedSizeIsRefused) {
  for (win::WORD width : {0, 2000}) {
    TempDir dir;
    auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--frames 2");
    ASSERT_TRUE(rec.ok);
    FirstFrame first = ReadFirstFrame(rec.path);
    ASSERT_TRUE(testsupport::Patch(rec.path, first.frame.chunk.offset + offsetof(rvf::FrameRecord, width),
                           &width, 2));
    RecordingHost host;
    CTransferDriver driver(host);
    driver.SetCompressorIndex(1);
    TransferResult r = driver.OnTransferStart(rec.path, dir.Path() + "/out.avi");
    EXPECT_EQ(r.status, TransferStatus::RecordingError) << width;
    EXPECT_EQ(host.messages, std::vector<std::string>{kMsgRecordingError});
    EXPECT_FALSE(fs::exists(dir.Path() + "/out.avi"));
  }
}

// Which file a transfer converts: always the one named, whatever lies at
// the place its name gives in the archive layout, with the camera and hour
// of its own stamps. Only a recording that the layout reaches is opened as
// the recorder software opens it, with its hour log.
struct IdentityCase {
  const char* name;
  const char* named;   // the file named, below the test folder (its stamps: camera 2, 2024-03-15 15:00)
  const char* decoy;   // another recording (5 frames) here; nullptr = none
  bool layout;         // the layout reaches the named file: opened with its hour log
  const char* notice;  // the message telling name and stamps apart; nullptr = none
};
const IdentityCase kIdentityCases[] = {
    {"InItsArchive", "archive/Camera2/20240315/2024031515_02.rvf", nullptr, true, nullptr},
    {"DecoyAtTheLayoutPath", "case/a/b/2024031515_02.rvf",
     "case/Camera2/20240315/2024031515_02.rvf", false, nullptr},
    {"LooseCopyWithAnOddName", "case/exhibit 7.RVF", nullptr, false, nullptr},
    {"UpperCaseSuffixInTheArchive", "archive/Camera2/20240315/2024031515_02.RVF",
     "archive/Camera2/20240315/2024031515_02.rvf", false, nullptr},
    {"NameWithTheYear2000", "archive/Camera2/20240315/2000031515_02.rvf", nullptr, false, nullptr},
    {"NameWithMonth13", "archive/Camera2/20240315/2024131515_02.rvf", nullptr, false, nullptr},
    {"NameSaysAnotherHour", "archive/Camera2/20240315/2024031516_02.rvf", nullptr, false,
     "The file name says hour 2024-03-15 16:00, but the recording's own stamps say hour 2024-03-15 15:00: "
     "the stamps are used."},
    {"NameSaysAnotherCamera", "archive/Camera5/20240315/2024031515_05.rvf", nullptr, false,
     "The file name says camera 5, but the recording's own stamps say camera 2: the stamps are used."},
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class TransferIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(TransferIdentity, TheNamedFileIsConvertedWithItsOwnCameraAndHour) {
  const IdentityCase& c = GetParam();
  TempDir dir;
  testsupport::MjpgRecording shape;  // camera 2, 2024-03-15 15:00, 9 frames
  const std::string named = dir.Path() + "/" + c.named;
  ASSERT_TRUE(testsupport::WriteMjpgRecording(named, shape));
  if (c.decoy != nullptr) {
    testsupport::MjpgRecording decoy = shape;
    decoy.frames = 5;
    decoy.seed = 2;
    ASSERT_TRUE(testsupport::WriteMjpgRecording(dir.Path() + "/" + c.decoy, decoy));
  }
  const std::string log = fs::path(named).replace_extension(".log").string();

  RecordingHost host;
  CTransferDriver driver(host);
  driver.SetCompressorIndex(1);
  TransferResult r = driver.OnTransferStart(named, dir.Path() + "/out.avi");
  EXPECT_EQ(r.status, TransferStatus::Completed);
  EXPECT_EQ(r.framesWritten, 9);
  EXPECT_EQ(r.frameCount, 9);
  EXPECT_EQ(r.identity.camera, 2);
  EXPECT_EQ(r.identity.hour, platform::MakeLocalTime(2024, 3, 15, 15, 0, 0));
  EXPECT_EQ(r.identity.layoutReachesFile, c.layout);
  EXPECT_EQ(host.messages, c.notice ? std::vector<std::string>{c.notice} : std::vector<std::string>{});
  // The hour log beside the recording only where the recorder software keeps it.
  EXPECT_EQ(fs::exists(log), c.layout);
  if (c.decoy != nullptr) {
    EXPECT_FALSE(fs::exists(fs::path(dir.Path() + "/" + c.decoy).replace_extension(".log")));
  }

  // The command line's way: the named file alone, no hour log even in the archive.
  fs::remove(log);
  CTransferDriver readOnly(host);
  readOnly.SetCompressorIndex(1);
  TransferOptions options;
  options.keepHourLog = false;
  readOnly.SetOptions(options);
  EXPECT_EQ(readOnly.OnTransferStart(named, dir.Path() + "/again.avi").framesWritten, 9);
  EXPECT_FALSE(fs::exists(log));
}

INSTANTIATE_TEST_SUITE_P(Transfer, TransferIdentity, testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransferPaths, HourRootCameraAndDefaultOutput) {
  setenv("TZ", "UTC", 1);
  tzset();
  platform::SetClock([] { return platform::TimeValue{1234567890}; });
  struct HourCase {
    const char* name;
    platform::TimeValue hour;
  };
  const HourCase hours[] = {
      {"2003011509_01.rvf", platform::MakeLocalTime(2003, 1, 15, 9, 0, 0)},
      {"2003123123_12.rvf", platform::MakeLocalTime(2003, 12, 31, 23, 0, 0)},
      {"2000011509_01.rvf", 1234567890},   // year 2000: now
      {"2003131509_01.rvf", 1234567890},   // month 13
      {"2003013209_01.rvf", 1234567890},   // day 32
      {"camera.rvf", 1234567890},          // no digits
      {"99999999999999_01.rvf", 1234567890},  // past 32 bits: saturates, month 96
  };
  for (const HourCase& h : hours) EXPECT_EQ(ParseFileHour(h.name), h.hour) << h.name;
  platform::SetClock(nullptr);

  EXPECT_EQ(GetArchiveRoot("/data/REC/Camera1/20030115/2003011509_01.rvf"), "/data/REC/");
  EXPECT_EQ(GetArchiveRoot("REC/Camera1/20030115/x.rvf"), "REC/");
  EXPECT_EQ(GetArchiveRoot("Camera1/20030115/x.rvf"), "");
  EXPECT_EQ(GetArchiveRoot("x.rvf"), "");
  EXPECT_EQ(GetArchiveRoot(""), "");
  EXPECT_EQ(CameraFromPath("/a/2003011509_12.rvf"), 12);
  EXPECT_EQ(CameraFromPath("/a/2003011509_7x.rvf"), 7);
  EXPECT_EQ(CameraFromPath(".rvf"), 0);
  EXPECT_EQ(DefaultAviPath("/rec/X.Y/file.rvf"), "/rec/X.Y/file.avi");
  EXPECT_EQ(DefaultAviPath("/rec/X.Y/file"), "/rec/X.avi");
  EXPECT_EQ(DefaultAviPath("file"), "avi");
}

}  // namespace
