// The AVIFile layer on real files: layout, counters and index, reference
// counts, skipped samples, OpenDML segments past the RIFF limit, and write
// errors that must surface.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/avifile/AviFile.h"
#include "tests/avi/AviTestUtil.h"
#include "tests/support/AviParser.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/TempDir.h"

using namespace avifile;
using testsupport::FourCC;

namespace {

// All pictures here are 64×48.
constexpr int kW = 64, kH = 48;

// dwSuggestedBufferSize is set to 1234, yet the layout test expects the frame size in both
// headers. This shows the writer sets that value itself.
AVISTREAMINFOA VideoInfo(DWORD scale, DWORD rate) {
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.dwScale = scale;
  info.dwRate = rate;
  info.dwSuggestedBufferSize = 1234;
  return info;
}

// An uncompressed 24-bit stream in a new file.
struct RawFile {
  // Both pointers come from Open and are set to null by Release.
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  win::BITMAPINFOHEADER bih = avitest::PictureFormat(kW, kH, 24);

  // Creates the file, one video stream at 3000/100 = 30 fps and the 24-bit format, in that order.
  // The first failure is returned and the later steps are left undone.
  HRESULT Open(const std::string& path) {
    HRESULT hr = AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr);
    if (hr != AVIERR_OK) return hr;
    AVISTREAMINFOA info = VideoInfo(100, 3000);
    if ((hr = AVIFileCreateStreamA(file, &stream, &info)) != AVIERR_OK) return hr;
    return AVIStreamSetFormat(stream, 0, &bih, sizeof bih);
  }
  // Writes one uncompressed picture as a single sample at index, which may be -1. The frame number
  // chooses the picture.
  HRESULT Write(LONG index, bool key, int frame) {
    auto pic = avitest::MakePicture(kW, kH, 24, frame);
    return AVIStreamWrite(stream, index, 1, pic.data(), static_cast<LONG>(pic.size()),
                          key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
  }
  // Releases in the writer's order; returns the three remaining counts.
  std::vector<ULONG> Release() {
    // The stream is released before the file, and both counts are returned in that order.
    std::vector<ULONG> counts = {AVIStreamRelease(stream), AVIFileRelease(file)};
    stream = nullptr;
    file = nullptr;
    return counts;
  }
};

// Ten frames with key frames at 0 and 5, then checked through the header bytes, a parse and
// ffprobe.
TEST(AviFile, PlainFileLayoutCountersAndIndex) {
  testsupport::TempDir dir;
  const std::string path = dir / "raw.avi";
  RawFile f;
  ASSERT_EQ(f.Open(path), AVIERR_OK);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(f.Write(i, i % 5 == 0, i), AVIERR_OK) << i;
  EXPECT_EQ(f.Release(), (std::vector<ULONG>{0, 0}));

  auto bytes = testsupport::ReadFile(path);
  // The stream header's dwScale and dwRate at the bytes a frame-rate patch relies on.
  EXPECT_EQ(testsupport::GetU32(bytes, 100), FourCC("strh"));
  // The offsets 100, 128 and 132 hold for this layout with a single stream.
  EXPECT_EQ(testsupport::GetU32(bytes, 128), 100u);
  EXPECT_EQ(testsupport::GetU32(bytes, 132), 3000u);

  testsupport::AviFile avi = testsupport::ParseAvi(bytes);
  ASSERT_TRUE(avi.ok) << avi.error;
  const std::uint32_t frameBytes = win::DibStride(kW, 24) * kH;
  EXPECT_EQ(avi.riffCount, 1);
  EXPECT_FALSE(avi.odml);
  EXPECT_EQ(avi.avih.totalFrames, 10u);
  EXPECT_EQ(avi.avih.streams, 1u);
  // 100 / 3000 s per frame is 33333 µs after truncation.
  EXPECT_EQ(avi.avih.microSecPerFrame, 33333u);
  EXPECT_EQ(avi.avih.width, static_cast<unsigned>(kW));
  EXPECT_EQ(avi.avih.height, static_cast<unsigned>(kH));
  EXPECT_EQ(avi.avih.suggestedBufferSize, frameBytes);
  EXPECT_NE(avi.avih.flags & AVIF_HASINDEX, 0u);
  EXPECT_EQ(avi.strh.fccType, FourCC("vids"));
  EXPECT_EQ(avi.strh.length, 10u);
  EXPECT_EQ(avi.strh.suggestedBufferSize, frameBytes);
  EXPECT_EQ(avi.strh.frame[2], kW);
  EXPECT_EQ(avi.strh.frame[3], kH);
  EXPECT_EQ(avi.bih.width, kW);
  EXPECT_EQ(avi.bih.bitCount, 24);
  ASSERT_EQ(avi.chunks.size(), 10u);
  EXPECT_EQ(avi.chunks[0].id, FourCC("00db"));
  ASSERT_EQ(avi.idx1.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(avi.idx1[i].key, i % 5 == 0) << i;
    EXPECT_EQ(avi.idx1[i].offset, avi.chunks[i].offset);
    EXPECT_EQ(avi.idx1[i].size, frameBytes);
  }

  testsupport::ProbeResult probe = testsupport::ProbeVideo(path);
  ASSERT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.codec, "rawvideo");
  EXPECT_EQ(probe.readFrames, 10);
  // The rate of 3000/100 reduces to 30/1.
  EXPECT_EQ(probe.frameRate, "30/1");
}

TEST(AviFile, ReferenceCountsFinishTheFileWhenTheLastGoes) {
  testsupport::TempDir dir;
  const std::string path = dir / "refs.avi";
  RawFile f;
  ASSERT_EQ(f.Open(path), AVIERR_OK);
  ASSERT_EQ(f.Write(0, true, 0), AVIERR_OK);
  // The stream keeps the file alive: releasing the file first leaves it open.
  EXPECT_EQ(AVIFileAddRef(f.file), 3u);
  EXPECT_EQ(AVIFileRelease(f.file), 2u);
  EXPECT_EQ(AVIFileRelease(f.file), 1u);
  // While the stream lives, the file is not yet finished, so the parse fails.
  EXPECT_FALSE(testsupport::ParseAviFile(path).ok);  // not finished yet
  EXPECT_EQ(AVIStreamRelease(f.stream), 0u);
  testsupport::AviFile avi = testsupport::ParseAviFile(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.chunks.size(), 1u);
  // Releasing a null pointer is allowed and gives 0.
  EXPECT_EQ(AVIStreamRelease(nullptr), 0u);
  EXPECT_EQ(AVIFileRelease(nullptr), 0u);
}

// A second AVIFileFinish also succeeds. Writes after finishing return AVIERR_READONLY, and the
// length stays at the 1 frame written before.
TEST(AviFile, FinishReportsOnceAndRefusesLaterWrites) {
  testsupport::TempDir dir;
  RawFile f;
  ASSERT_EQ(f.Open(dir / "finish.avi"), AVIERR_OK);
  ASSERT_EQ(f.Write(0, true, 0), AVIERR_OK);
  EXPECT_EQ(AVIFileFinish(f.file), AVIERR_OK);
  EXPECT_EQ(AVIFileFinish(f.file), AVIERR_OK);
  EXPECT_EQ(f.Write(1, false, 1), AVIERR_READONLY);
  EXPECT_EQ(f.Release(), (std::vector<ULONG>{0, 0}));
  testsupport::AviFile avi = testsupport::ParseAviFile(dir / "finish.avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.strh.length, 1u);
}

TEST(AviFile, SkippedSamplesStayAsEmptyChunks) {
  testsupport::TempDir dir;
  RawFile f;
  ASSERT_EQ(f.Open(dir / "gap.avi"), AVIERR_OK);
  ASSERT_EQ(f.Write(0, true, 0), AVIERR_OK);
  // Jumping from index 0 to 3 leaves samples 1 and 2 as empty, non-key index entries.
  ASSERT_EQ(f.Write(3, true, 3), AVIERR_OK);
  EXPECT_EQ(f.Write(2, true, 2), AVIERR_BADPARAM);  // no rewriting of earlier samples
  // The append lands at index 4, which makes 5 entries in all.
  ASSERT_EQ(f.Write(-1, false, 4), AVIERR_OK);     // -1 appends
  f.Release();
  testsupport::AviFile avi = testsupport::ParseAviFile(dir / "gap.avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  ASSERT_EQ(avi.idx1.size(), 5u);
  EXPECT_EQ(avi.strh.length, 5u);
  EXPECT_EQ(avi.idx1[1].size, 0u);
  EXPECT_EQ(avi.idx1[2].size, 0u);
  EXPECT_FALSE(avi.idx1[1].key);
  EXPECT_TRUE(avi.idx1[3].key);
}

TEST(AviFile, RefusesWhatItCannotWrite) {
  testsupport::TempDir dir;
  PAVIFILE file = nullptr;
  // The missing directory makes the open fail, and the out pointer stays null.
  EXPECT_EQ(AVIFileOpenA(&file, (dir / "missing/x.avi").c_str(), OF_WRITE | OF_CREATE, nullptr),
            AVIERR_FILEOPEN);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(AVIFileOpenA(&file, (dir / "r.avi").c_str(), OF_READ, nullptr), AVIERR_UNSUPPORTED);
  EXPECT_EQ(AVIFileOpenA(&file, "", OF_WRITE | OF_CREATE, nullptr), AVIERR_BADPARAM);

  ASSERT_EQ(AVIFileOpenA(&file, (dir / "x.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  PAVISTREAM stream = nullptr, second = nullptr;
  AVISTREAMINFOA bad = VideoInfo(0, 30);
  // dwScale 0 is refused.
  EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &bad), AVIERR_BADPARAM);
  AVISTREAMINFOA info = VideoInfo(1, 30);
  ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), AVIERR_OK);
  // Only one stream per file is accepted.
  EXPECT_EQ(AVIFileCreateStreamA(file, &second, &info), AVIERR_UNSUPPORTED);
  std::uint8_t pic[16] = {};
  // A write before any format is refused.
  EXPECT_EQ(AVIStreamWrite(stream, 0, 1, pic, sizeof pic, 0, nullptr, nullptr), AVIERR_BADFORMAT);
  win::BITMAPINFOHEADER bih = avitest::PictureFormat(4, 4, 8);
  // A size of 20 is smaller than the header.
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, &bih, 20), AVIERR_BADFORMAT);
  bih.biSize = 400;  // claims more than given
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, &bih, sizeof bih), AVIERR_BADFORMAT);
  EXPECT_EQ(AVIStreamRelease(stream), 0u);
  EXPECT_EQ(AVIFileRelease(file), 0u);
  // A file whose stream never got a format still ends as a readable RIFF.
  testsupport::AviFile avi = testsupport::ParseAviFile(dir / "x.avi");
  EXPECT_EQ(avi.riffCount, 1) << avi.error;
  EXPECT_EQ(avi.avih.streams, 0u);
}

// Past the RIFF limit the file continues as OpenDML; a lowered limit shows it
// with a few frames.
TEST(AviFile, LargeFileContinuesInOpenDmlSegments) {
  testsupport::TempDir dir;
  const std::string path = dir / "odml.avi";
  const std::uint64_t limit = 64 * 1024;
  // The limit is 64 KiB, so 40 frames of 64×48×3 bytes need more than three RIFF segments.
  SetRiffSegmentLimit(limit);
  RawFile f;
  ASSERT_EQ(f.Open(path), AVIERR_OK);
  constexpr int kFrames = 40;
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(f.Write(i, i % 10 == 0, i), AVIERR_OK) << i;
  EXPECT_EQ(f.Release(), (std::vector<ULONG>{0, 0}));
  // The limit is global, so it is put back before the checks. 0 restores the default, as the next
  // line confirms.
  SetRiffSegmentLimit(0);
  EXPECT_EQ(RiffSegmentLimit(), kDefaultRiffSegmentLimit);

  auto bytes = testsupport::ReadFile(path);
  testsupport::AviFile avi = testsupport::ParseAvi(bytes);
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_GT(avi.riffCount, 3);
  EXPECT_TRUE(avi.odml);
  EXPECT_EQ(avi.dmlhTotalFrames, static_cast<unsigned>(kFrames));
  EXPECT_EQ(avi.strh.length, static_cast<unsigned>(kFrames));
  EXPECT_EQ(testsupport::GetU32(bytes, 132), 3000u);
  ASSERT_EQ(avi.chunks.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(avi.odmlIndex.size(), static_cast<std::size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(avi.odmlIndex[i].offset, avi.chunks[i].offset) << i;
    EXPECT_EQ(avi.odmlIndex[i].key, i % 10 == 0) << i;
  }
  // The first RIFF keeps a legacy index of its own frames for old readers.
  EXPECT_EQ(avi.avih.totalFrames, avi.idx1.size());
  std::size_t firstSegment = 0;
  for (const auto& c : avi.chunks) firstSegment += c.segment == 0;
  EXPECT_EQ(avi.idx1.size(), firstSegment);
  // No RIFF passes the limit.
  std::uint64_t off = 0;
  // This walks the top-level chunks: an 8-byte id and size, then the body padded to an even
  // length. Every RIFF, header included, must fit within the limit.
  while (off + 8 <= bytes.size()) {
    std::uint64_t size = testsupport::GetU32(bytes, off + 4);
    EXPECT_LE(size + 8, limit);
    off += 8 + size + (size & 1);
  }

  testsupport::ProbeResult probe = testsupport::ProbeVideo(path);
  ASSERT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.readFrames, kFrames) << probe.output;
}

// A full disk (here: the file-size limit of a child process) makes the
// write fail visibly; the file is cut back to whole chunks and stays readable.
TEST(AviFile, WriteErrorSurfacesAndLeavesAReadableFile) {
  testsupport::TempDir dir;
  const std::string path = dir / "full.avi";
  const std::uint32_t frameBytes = win::DibStride(kW, 24) * kH;
  // The file-size limit is set only in the child, so the test process itself is not affected.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = 100 * 1024;
    // Exit codes 90–92 mark setup failures, which the parent rules out with code < 90.
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(90);
    RawFile f;
    if (f.Open(path) != AVIERR_OK) ::_exit(91);
    int written = 0;
    for (int i = 0; i < 30; ++i) {
      HRESULT hr = f.Write(-1, i == 0, i);
      if (hr == AVIERR_OK) ++written;
      else if (hr != AVIERR_FILEWRITE) ::_exit(92);
    }
    // The finish writes the index, so it too can hit the limit and return AVIERR_FILEWRITE.
    HRESULT finish = AVIFileFinish(f.file);
    f.Release();
    // Exit code: frames that made it, plus 64 when the finish failed.
    ::_exit(written + (finish == AVIERR_FILEWRITE ? 64 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  ASSERT_LT(code, 90);
  const int written = code & 63;
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 30);  // the limit was reached
  // The file may not exceed the child's 100 KiB limit.
  EXPECT_LE(std::filesystem::file_size(path), 100u * 1024u);

  testsupport::AviFile avi = testsupport::ParseAviFile(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.chunks.size(), static_cast<std::size_t>(written));
  EXPECT_EQ(avi.strh.length, static_cast<unsigned>(written));
  // Every chunk left in the file is a whole frame, with no partly written sample.
  for (const auto& c : avi.chunks) EXPECT_EQ(c.size, frameBytes);
  // The index either made it whole or is missing and the header says so.
  if (code & 64) {
    EXPECT_FALSE(avi.hasIdx1);
    EXPECT_EQ(avi.avih.flags & AVIF_HASINDEX, 0u);
  } else {
    EXPECT_EQ(avi.idx1.size(), static_cast<std::size_t>(written));
  }
  testsupport::ProbeResult probe = testsupport::ProbeVideo(path);
  ASSERT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.readFrames, written);
}

}  // namespace
