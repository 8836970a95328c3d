// The frame decoder adapter over counting codec families registered ahead of
// the real ones: which decodes a frame costs and with which flags, when
// decoders are acquired, what a group replay reads from a real recording
// file, and that hostile records are refused before anything is decoded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "CodecBackend.h"
#include "KvxCodec.h"
#include "archive/RecordingFile.h"
#include "archive/RecordingWriter.h"
#include "pipeline/FrameDecoder.h"
#include "tests/support/Files.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using rvf::FrameRecord;
using win::BYTE;
using win::DWORD;
using win::WORD;

namespace {

constexpr DWORD kMJPG = rvf::kCodecMJPG;
constexpr DWORD kMP42 = rvf::kCodecMP42;
constexpr DWORD k201 = rvf::kCodecJpeg201;

struct DecodeCall {
  std::uint32_t fourcc;
  std::uint32_t id;  // first four bytes of the compressed data
  std::uint32_t flags;
  bool operator==(const DecodeCall&) const = default;
};

std::ostream& operator<<(std::ostream& os, const DecodeCall& c) {
  return os << "{id " << c.id << ", flags " << c.flags << "}";
}

struct CodecLog {
  std::vector<DecodeCall> decodes;
  std::vector<CodecParams> sets;  // SetParam calls, acquisition defaults included
  int contexts = 0;
  int destroyed = 0;
  int starts = 0;
  int ends = 0;
  std::set<std::uint32_t> failIds;  // DecodeFrame fails for these
};

// Writes the whole picture its parameters describe, as a real decoder does:
// 240 rows of the DIB stride, row r (top line first) starting with r as a
// 16-bit number, the rest filled with the frame id's low byte.
class CountingDecoder : public kvx::CodecBackend {
 public:
  CountingDecoder(CodecLog& log, std::uint32_t fourcc) : log_(log), fourcc_(fourcc) {}
  const char* GetName() override { return fourcc_ == kMP42 ? "counting MP42" : "counting MJPG"; }
  int CreateContext(void** context, uint32_t) override {
    ++log_.contexts;
    *context = new CodecParams{};
    return CODEC_OK;
  }
  int DestroyContext(void* context) override {
    ++log_.destroyed;
    delete static_cast<CodecParams*>(context);
    return CODEC_OK;
  }
  int GetParam(CodecParams* p, void* context) override {
    const auto* own = static_cast<CodecParams*>(context);
    p->pixelFormat = own->pixelFormat;
    p->width = own->width;
    p->height = own->height;
    return CODEC_OK;
  }
  int SetParam(CodecParams* p, void* context) override {
    *static_cast<CodecParams*>(context) = *p;
    log_.sets.push_back(*p);
    return CODEC_OK;
  }
  int DecodeStart(void*) override {
    ++log_.starts;
    return CODEC_OK;
  }
  int DecodeEnd(void*) override {
    ++log_.ends;
    return CODEC_OK;
  }
  int EncodeFrame(void*, const void*, void*, uint32_t*, uint32_t*) override { return 1; }
  int DecodeFrame(void* context, void* picture, const void* data, uint32_t* size,
                  uint32_t* flags) override {
    std::uint32_t id = 0;
    if (*size >= 4) std::memcpy(&id, data, 4);
    log_.decodes.push_back({fourcc_, id, *flags});
    if (log_.failIds.count(id)) {
      *size = 0;
      return 1;
    }
    const auto* own = static_cast<CodecParams*>(context);
    const std::size_t row = win::DibStride(own->width, KVX_BitsPerPixel(own->pixelFormat));
    auto* out = static_cast<BYTE*>(picture);
    for (int r = 0; r < own->height; ++r) {
      BYTE* line = out + row * r;
      std::memset(line, static_cast<BYTE>(id), row);
      line[0] = static_cast<BYTE>(r);
      line[1] = static_cast<BYTE>(r >> 8);
    }
    *size = static_cast<uint32_t>(row * own->height);
    return CODEC_OK;
  }
  uint16_t GetPixelFormats(uint32_t*, uint16_t) override { return 0; }
  uint32_t GetFourCC() override { return fourcc_; }

 private:
  CodecLog& log_;
  std::uint32_t fourcc_;
};

FrameRecord Record(DWORD codec, WORD width, WORD height = 240, DWORD groupOffset = 0) {
  FrameRecord r{};
  r.chunk.tag = rvf::kTagVideo;
  r.chunk.sequence = 10;
  r.dataOffset = 68;
  r.width = width;
  r.height = height;
  r.codec = codec;
  r.dataSize = 4;
  r.groupOffset = groupOffset;
  return r;
}

class FrameDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the counting families: no engine, no installed compressor.
    setenv("KVX_ENGINE_DIR", "/nonexistent-engine-dir", 1);
    setenv("RVF_VFW_DRIVERS", "", 1);
    kvx::SetTestRegistration([this](kvx::CodecTable& t) {
      t.push_back(std::make_unique<CountingDecoder>(log, kMP42));
      t.push_back(std::make_unique<CountingDecoder>(log, kMJPG));
      return 2;
    });
    ASSERT_EQ(KVX_CodecInit(), 0);
    picture.assign(kPictureBytes, 0x5A);
  }
  void TearDown() override {
    decoder.Release();
    KVX_CodecClose();
    kvx::SetTestRegistration({});
  }

  int DecodeAlone(const FrameRecord& r, std::uint32_t id, std::vector<BYTE>& into) {
    return decoder.Decode(&id, into.data(), &r, nullptr, &bih, into.size());
  }

  CodecLog log;
  CFrameDecoder decoder;
  std::vector<BYTE> picture;
  win::BITMAPINFOHEADER bih{};
};

TEST_F(FrameDecoderTest, KeyFrameDecodesAloneWithFlags1) {
  // No reader: a frame without a group never needs one, nor the group buffer.
  EXPECT_EQ(DecodeAlone(Record(kMP42, 320), 77, picture), 0);
  EXPECT_EQ(log.decodes, (std::vector<DecodeCall>{{kMP42, 77, 1}}));
  EXPECT_EQ(decoder.GroupOffset(), 0u);
  EXPECT_EQ(picture[2], 77);
}

TEST_F(FrameDecoderTest, SlotsFormatsAndReacquisition) {
  struct Step {
    DWORD codec;
    WORD width;
    int newContexts;  // decoders acquired by this frame
    WORD bitCount;
    DWORD compression;
    DWORD rawFormat;  // of the decoder serving the frame
  };
  const Step steps[] = {
      {kMJPG, 320, 1, 16, KVX_FMT_YUY2, KVX_FMT_YUY2},
      {kMJPG, 320, 0, 16, KVX_FMT_YUY2, KVX_FMT_YUY2},
      {kMJPG, 640, 1, 16, KVX_FMT_YUY2, KVX_FMT_YUY2},  // width changed
      {kMP42, 640, 1, 16, win::BI_RGB, KVX_FMT_RGB2},  // its own slot
      {kMJPG, 640, 0, 16, KVX_FMT_YUY2, KVX_FMT_YUY2},  // the JPEG slot was kept
      {kMJPG, 320, 1, 16, KVX_FMT_YUY2, KVX_FMT_YUY2},
      {kMP42, 640, 0, 16, win::BI_RGB, KVX_FMT_RGB2},
      {k201, 320, 1, 24, win::BI_RGB, KVX_FMT_RGB3},   // same width, other kind
      {kMJPG, 320, 1, 16, KVX_FMT_YUY2, KVX_FMT_YUY2},
      {kMP42, 320, 1, 16, win::BI_RGB, KVX_FMT_RGB2},
      {kMP42, 640, 1, 16, win::BI_RGB, KVX_FMT_RGB2},
  };
  int contexts = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "codec " << s.codec << " width " << s.width);
    bih.biBitCount = 0;
    bih.biCompression = 12345;
    std::vector<BYTE> target(s.codec == kMJPG ? kMjpgWorkBytes : kPictureBytes);
    ASSERT_EQ(DecodeAlone(Record(s.codec, s.width, 240), 1, target), 0);
    contexts += s.newContexts;
    EXPECT_EQ(log.contexts, contexts);
    EXPECT_EQ(bih.biBitCount, s.bitCount);
    EXPECT_EQ(bih.biCompression, s.compression);
    if (s.newContexts) {
      const CodecParams& set = log.sets.back();
      EXPECT_EQ(set.pixelFormat, s.rawFormat);
      EXPECT_EQ(set.width, s.width);
      EXPECT_EQ(set.height, 240);
    }
  }
  // Every replaced decoder was ended and released; two remain.
  EXPECT_EQ(log.destroyed, contexts - 2);
  EXPECT_EQ(log.ends, contexts - 2);
  EXPECT_EQ(log.starts, contexts);
}

TEST_F(FrameDecoderTest, HeightIsAlways240AndUnknownCodecsAreRefused) {
  ASSERT_EQ(DecodeAlone(Record(kMP42, 320, 480), 1, picture), 0);
  EXPECT_EQ(log.sets.back().height, 240);

  bih.biBitCount = 7;
  bih.biCompression = 9;
  for (DWORD codec : {DWORD(0), DWORD(200), DWORD(202), win::MakeFourCC("mjpg"),
                      win::MakeFourCC("MP43")}) {
    EXPECT_EQ(DecodeAlone(Record(codec, 320), 1, picture), kDecodeBadRecord) << codec;
  }
  EXPECT_EQ(bih.biBitCount, 7);
  EXPECT_EQ(bih.biCompression, 9u);
  EXPECT_EQ(log.decodes.size(), 1u);
}

TEST_F(FrameDecoderTest, NoCodecForTheFourCCGives1AndIsRetried) {
  decoder.Release();
  KVX_CodecClose();
  kvx::SetTestRegistration([this](kvx::CodecTable& t) {
    t.push_back(std::make_unique<CountingDecoder>(log, kMJPG));
    return 1;
  });
  ASSERT_EQ(KVX_CodecInit(), 0);
  EXPECT_EQ(DecodeAlone(Record(kMP42, 320), 1, picture), kDecodeNoCodec);
  EXPECT_EQ(DecodeAlone(Record(kMP42, 320), 1, picture), kDecodeNoCodec);
  EXPECT_EQ(bih.biBitCount, 16);
  EXPECT_TRUE(log.decodes.empty());
}

TEST_F(FrameDecoderTest, Code201PictureIsBottomUp) {
  ASSERT_EQ(DecodeAlone(Record(k201, 322), 9, picture), 0);
  // The decoder wrote row r top line first; in a bottom-up DIB the top line
  // is stored last.
  const std::size_t row = win::DibStride(322, 24);
  for (int r = 0; r < 240; ++r) {
    const BYTE* line = picture.data() + row * (239 - r);
    ASSERT_EQ(line[0] | line[1] << 8, r);
    ASSERT_EQ(line[row - 1], 9);
  }
  EXPECT_EQ(picture[row * 240], 0x5A);  // nothing written past the picture

  // Other codecs come out as their decoders wrote them.
  std::vector<BYTE> yuyv(kMjpgWorkBytes);
  ASSERT_EQ(DecodeAlone(Record(kMJPG, 320), 9, yuyv), 0);
  EXPECT_EQ(yuyv[0], 0);
  EXPECT_EQ(yuyv[640 * 239], 239);
  ASSERT_EQ(DecodeAlone(Record(kMP42, 320), 9, picture), 0);
  EXPECT_EQ(picture[640 * 239], 239);
}

TEST_F(FrameDecoderTest, PicturesThatDoNotFitAreNotDecoded) {
  struct Case {
    DWORD codec;
    WORD width, height;
    std::size_t bytes;  // the picture buffer; 0 = the size the decode stage gives the codec
    bool decoded;
  };
  const Case cases[] = {
      {kMP42, 1920, 240, 0, true},     // 3840 x 240 = 921,600: exactly fits
      {kMP42, 1922, 240, 0, false},
      {k201, 1280, 240, 0, true},      // 3840 x 240
      {k201, 1281, 240, 0, false},     // row padded to 3844
      {kMJPG, 640, 240, 0, true},
      {kMJPG, 1280, 160, 0, true},     // 204,800 pixels: both work buffers full
      {kMJPG, 640, 480, 0, false},     // 307,200 pixels do not fit the 24-bit work buffer
      {kMJPG, 1282, 100, 0, false},    // the YUY2 picture (240 lines) does not fit
      {kMJPG, 321, 240, 0, false},     // odd width
      {kMP42, 65535, 65535, 0, false},
      {kMJPG, 65534, 2, 0, false},
      {kMP42, 0, 240, 0, false},
      {kMP42, 320, 240, 320 * 2 * 240 - 1, false},  // a smaller buffer given by the caller
      {kMP42, 320, 240, 320 * 2 * 240, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.codec << " " << c.width << "x" << c.height);
    // Exactly the given size, so that a write past it is caught.
    std::size_t size = c.bytes ? c.bytes : c.codec == kMJPG ? kMjpgWorkBytes : kPictureBytes;
    std::vector<BYTE> target(size, 0x5A);
    log.decodes.clear();
    bih.biBitCount = 1;
    bih.biCompression = 2;
    FrameRecord r = Record(c.codec, c.width, c.height);
    std::uint32_t id = 3;
    const int result = decoder.Decode(&id, target.data(), &r, nullptr, &bih, size);
    if (c.decoded) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(log.decodes.size(), 1u);
    } else {
      EXPECT_EQ(result, kDecodeBadRecord);
      EXPECT_TRUE(log.decodes.empty());
      EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](BYTE b) { return b == 0x5A; }));
      EXPECT_EQ(bih.biBitCount, 1);
      EXPECT_EQ(bih.biCompression, 2u);
    }
  }
}

TEST_F(FrameDecoderTest, ReleaseEndsBothDecodersAndCanBeRepeated) {
  std::vector<BYTE> yuyv(kMjpgWorkBytes);
  ASSERT_EQ(DecodeAlone(Record(kMJPG, 320), 1, yuyv), 0);
  ASSERT_EQ(DecodeAlone(Record(kMP42, 320), 1, picture), 0);
  decoder.Release();
  EXPECT_EQ(log.ends, 2);
  EXPECT_EQ(log.destroyed, 2);
  EXPECT_EQ(decoder.JpegDecoder(), nullptr);
  EXPECT_EQ(decoder.Mpeg4Decoder(), nullptr);
  decoder.Release();
  EXPECT_EQ(log.destroyed, 2);
  // A later frame acquires afresh.
  ASSERT_EQ(DecodeAlone(Record(kMP42, 320), 1, picture), 0);
  EXPECT_EQ(log.contexts, 3);
}

// ---- Groups, on recordings written the way the recorder writes them.

struct FrameSpec {
  DWORD codec = kMP42;
  rvf::GroupRole role = rvf::GroupRole::Alone;
  std::uint32_t id = 0;
  std::size_t bytes = 64;
};

// Frames in groups: a size of 1 is a frame that decodes alone, n > 1 a key
// frame followed by n - 1 frames of its group. Ids count from `firstId`.
std::vector<FrameSpec> Groups(std::initializer_list<int> sizes, std::uint32_t firstId = 1) {
  std::vector<FrameSpec> frames;
  std::uint32_t id = firstId;
  for (int n : sizes) {
    for (int k = 0; k < n; ++k) {
      FrameSpec f;
      f.role = n == 1 ? rvf::GroupRole::Alone : k == 0 ? rvf::GroupRole::Key : rvf::GroupRole::Delta;
      f.id = id++;
      frames.push_back(f);
    }
  }
  return frames;
}

// An archive of hand-made recordings of camera 1 on 2024-01-02.
class TempArchive {
 public:
  static platform::TimeValue Hour(int hour) { return platform::MakeLocalTime(2024, 1, 2, hour, 0, 0); }

  // Writes camera 1's recording of that hour; returns its path.
  std::string Write(int hour, const std::vector<FrameSpec>& frames) {
    std::vector<std::vector<BYTE>> data;
    std::vector<rvf::FrameInput> inputs;
    for (const FrameSpec& f : frames) {
      data.emplace_back(f.bytes, static_cast<BYTE>(f.id));
      std::memcpy(data.back().data(), &f.id, 4);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
      rvf::FrameInput spec;
      spec.width = 320;
      spec.height = 240;
      spec.codec = frames[i].codec;
      spec.role = frames[i].role;
      spec.data = data[i];
      inputs.push_back(spec);
    }
    const std::string path = testsupport::WriteRecording(dir_.Path(), 1, Hour(hour), inputs);
    EXPECT_FALSE(path.empty());
    return path;
  }

  // Opens that hour's recording the way the transfer does.
  void Open(rvf::CRecordingFile& reader, int hour) const {
    reader.Initialize(1, 0, "", win::FALSE);
    reader.SetSavePath(dir_.Path() + "/", win::FALSE);
    ASSERT_TRUE(reader.OpenRecording(Hour(hour)));
  }

 private:
  testsupport::TempDir dir_{"decoder-test"};
};

// Overwrites bytes of a file in place.
void Patch(const std::string& path, std::uint64_t offset, const void* bytes, std::size_t n) {
  ASSERT_TRUE(testsupport::Patch(path, offset, bytes, n));
}

// Walks a recording as the transfer does: first frame, decode, next frame.
struct Walked {
  FrameRecord record;
  std::uint32_t id;  // from the data the walk read
  int result;
  std::vector<DecodeCall> decodes;
};

class GroupTest : public FrameDecoderTest {
 protected:
  std::vector<Walked> Walk(rvf::CRecordingFile& reader) {
    std::vector<Walked> out;
    std::vector<BYTE> data(230400);
    FrameRecord rec{};
    if (!reader.ReadFirstFrame(&rec, data.data(), data.size())) return out;
    while (rec.chunk.sequence != -1 && out.size() < 10000) {
      log.decodes.clear();
      Walked w{rec, 0, 0, {}};
      std::memcpy(&w.id, data.data(), 4);
      w.result = decoder.Decode(data.data(), picture.data(), &rec, &reader, &bih, picture.size());
      w.decodes = log.decodes;
      out.push_back(w);
      rec = reader.ReadNextFrame(data.data(), data.size(), rec, 1);
    }
    return out;
  }

  // What decoding the k-th frame (1-based) of a group whose key frame has
  // id `key` must cost: the key frame with flags 1, the frames between with
  // flags 2, the frame itself with flags 0.
  static std::vector<DecodeCall> Replay(std::uint32_t key, int k) {
    if (k == 1) return {{kMP42, key, 1}};
    std::vector<DecodeCall> calls{{kMP42, key, 1}};
    for (int j = 2; j < k; ++j) calls.push_back({kMP42, key + j - 1, 2});
    calls.push_back({kMP42, key + k - 1, 0});
    return calls;
  }

  TempArchive archive;
};

TEST_F(GroupTest, EveryFrameReplaysItsGroupAndTheWalkGoesOn) {
  // Three lone frames, then groups of 7 (one straddles the first index
  // block's end at frame 512), a group of 20 (more than 16 entries), and a
  // last group that runs to the end of the stream.
  std::vector<int> sizes{1, 1, 1};
  for (int g = 0; g < 80; ++g) sizes.push_back(7);
  sizes.push_back(20);
  sizes.push_back(5);
  std::vector<FrameSpec> frames;
  std::uint32_t id = 1;
  for (int n : sizes) {
    auto group = Groups({n}, id);
    id += n;
    frames.insert(frames.end(), group.begin(), group.end());
  }
  archive.Write(3, frames);
  rvf::CRecordingFile reader;
  archive.Open(reader, 3);

  const auto walked = Walk(reader);
  ASSERT_EQ(walked.size(), frames.size());  // the group loads never upset the walk
  std::size_t i = 0;
  for (int n : sizes) {
    const std::uint32_t key = frames[i].id;
    for (int k = 1; k <= n; ++k, ++i) {
      SCOPED_TRACE(::testing::Message() << "frame " << i << ", " << k << " of a group of " << n);
      ASSERT_EQ(walked[i].id, frames[i].id);
      if (k > CFrameDecoder::kGroupEntries) {
        // Only the leading 16 frames of a group are kept; the rest are not
        // decoded at all, so the picture stays as it was.
        EXPECT_EQ(walked[i].result, kDecodeNotInGroup);
        EXPECT_TRUE(walked[i].decodes.empty());
      } else {
        EXPECT_EQ(walked[i].result, 0);
        EXPECT_EQ(walked[i].decodes, Replay(key, k));
      }
    }
  }
}

TEST_F(GroupTest, UnreadableKeyFrameGives22AndIsRetriedOnTheNextFrame) {
  // Two copies of one recording: in the broken one the second group's key
  // frame is not a frame record any more.
  TempArchive intact;
  const auto frames = Groups({3, 4});
  intact.Write(3, frames);
  const std::string broken = archive.Write(3, frames);

  rvf::CRecordingFile good;
  intact.Open(good, 3);
  std::vector<FrameRecord> records;
  std::vector<BYTE> data(230400);
  FrameRecord rec{};
  ASSERT_TRUE(good.ReadFirstFrame(&rec, data.data(), data.size()));
  for (; rec.chunk.sequence != -1; rec = good.ReadNextFrame(data.data(), data.size(), rec, 1)) {
    records.push_back(rec);
  }
  ASSERT_EQ(records.size(), 7u);
  const DWORD secondGroup = records[4].groupOffset;
  ASSERT_EQ(secondGroup, records[3].chunk.offset);
  Patch(broken, secondGroup, "JUNK", 4);

  rvf::CRecordingFile bad;
  archive.Open(bad, 3);
  // The first group loads from the broken copy as well.
  ASSERT_EQ(decoder.Decode(nullptr, picture.data(), &records[1], &bad, &bih, picture.size()), 0);
  EXPECT_EQ(decoder.GroupOffset(), records[1].groupOffset);

  log.decodes.clear();
  EXPECT_EQ(decoder.Decode(nullptr, picture.data(), &records[4], &bad, &bih, picture.size()), kDecodeBadRecord);
  EXPECT_TRUE(log.decodes.empty());
  EXPECT_NE(decoder.GroupOffset(), secondGroup);
  // Not remembered as loaded: the next frame of that group loads it again.
  EXPECT_EQ(decoder.Decode(nullptr, picture.data(), &records[5], &bad, &bih, picture.size()), kDecodeBadRecord);

  // From the intact recording the same group then loads and replays.
  // (`good` was walked to its end; bring it back to the frame.)
  FrameRecord at{};
  ASSERT_TRUE(good.ReadFirstFrame(&at, nullptr, 0));
  while (at.chunk.sequence != records[6].chunk.sequence) at = good.ReadNextFrame(nullptr, 0, at, 1);
  log.decodes.clear();
  EXPECT_EQ(decoder.Decode(nullptr, picture.data(), &records[6], &good, &bih, picture.size()), 0);
  EXPECT_EQ(decoder.GroupOffset(), secondGroup);
  EXPECT_EQ(log.decodes, Replay(4, 4));
}

TEST_F(GroupTest, GroupEntriesThatDoNotFitAreNotLoaded) {
  // Key frame and second frame of 100 KiB fill the 256 KiB group buffer so
  // far that the third does not fit; later frames are not loaded either.
  auto frames = Groups({5, 4, 3});
  frames[0].bytes = frames[1].bytes = frames[2].bytes = 100 * 1024;
  const std::string path = archive.Write(3, frames);

  // In the second group, the third frame claims 4 GiB of data, and in the
  // third group the second frame's data does not follow its record.
  rvf::CRecordingFile scan;
  archive.Open(scan, 3);
  std::vector<FrameRecord> records;
  FrameRecord rec{};
  ASSERT_TRUE(scan.ReadFirstFrame(&rec, nullptr, 0));
  for (; rec.chunk.sequence != -1; rec = scan.ReadNextFrame(nullptr, 0, rec, 1)) records.push_back(rec);
  ASSERT_EQ(records.size(), 12u);
  const DWORD huge = 0xFFFFFFF0u;
  Patch(path, records[7].chunk.offset + 48, &huge, 4);  // dataSize
  const WORD elsewhere = 72;
  Patch(path, records[10].chunk.offset + 28, &elsewhere, 2);  // dataOffset

  rvf::CRecordingFile reader;
  archive.Open(reader, 3);
  // Walk records only: the transfer's own read of the 4 GiB frame would end
  // the walk there, which is the reader's business.
  std::vector<int> results;
  ASSERT_TRUE(reader.ReadFirstFrame(&rec, nullptr, 0));
  for (; rec.chunk.sequence != -1; rec = reader.ReadNextFrame(nullptr, 0, rec, 1)) {
    std::uint32_t none = 0;
    results.push_back(decoder.Decode(&none, picture.data(), &rec, &reader, &bih, picture.size()));
  }
  EXPECT_EQ(results, (std::vector<int>{0, 0, kDecodeNotInGroup, kDecodeNotInGroup, kDecodeNotInGroup,
                                       0, 0, kDecodeNotInGroup, kDecodeNotInGroup,
                                       0, kDecodeBadRecord, kDecodeBadRecord}));
}

TEST_F(GroupTest, BadRecordInAGroupAcrossIndexBlocksKeepsTheWalk) {
  // A group of 20 from frame 500 on crosses into the second index block. One
  // of its records (the key frame, or the fourth frame) says its data does
  // not follow it, so every later frame of the group reloads it and gives
  // 22, also from the second block; each time the reader must be brought
  // back to the frame being converted, or the walk would go astray.
  std::vector<int> sizes(500, 1);
  sizes.push_back(20);
  sizes.push_back(3);
  std::vector<FrameSpec> frames;
  std::uint32_t id = 1;
  for (int n : sizes) {
    auto group = Groups({n}, id);
    id += n;
    frames.insert(frames.end(), group.begin(), group.end());
  }
  int hour = 3;
  for (int bad : {500, 503}) {
    SCOPED_TRACE(bad);
    const std::string path = archive.Write(hour, frames);
    {
      rvf::CRecordingFile scan;
      archive.Open(scan, hour);
      FrameRecord rec{};
      ASSERT_TRUE(scan.ReadFirstFrame(&rec, nullptr, 0));
      for (int i = 0; i < bad; ++i) rec = scan.ReadNextFrame(nullptr, 0, rec, 1);
      ASSERT_EQ(rec.indexSlot, bad);
      const WORD elsewhere = 72;
      Patch(path, rec.chunk.offset + 28, &elsewhere, 2);  // dataOffset
    }
    rvf::CRecordingFile reader;
    archive.Open(reader, hour++);
    const auto walked = Walk(reader);
    ASSERT_EQ(walked.size(), frames.size());
    for (std::size_t i = 0; i < walked.size(); ++i) {
      ASSERT_EQ(walked[i].id, frames[i].id) << i;
      const bool inBadGroup = i > 500 && i < 520;
      EXPECT_EQ(walked[i].result, inBadGroup ? kDecodeBadRecord : 0) << i;
    }
  }
}

TEST_F(GroupTest, SameGroupOffsetInAnotherRecordingIsLoadedAfresh) {
  // Two hours with the same layout: their groups lie at the same offsets.
  archive.Write(3, Groups({3}, 1));
  archive.Write(4, Groups({3}, 101));
  std::vector<DecodeCall> seen[2];
  int n = 0;
  for (int hour : {3, 4}) {
    rvf::CRecordingFile reader;
    archive.Open(reader, hour);
    std::vector<BYTE> data(230400);
    FrameRecord rec{};
    ASSERT_TRUE(reader.ReadFirstFrame(&rec, data.data(), data.size()));
    rec = reader.ReadNextFrame(data.data(), data.size(), rec, 1);
    log.decodes.clear();
    ASSERT_EQ(decoder.Decode(data.data(), picture.data(), &rec, &reader, &bih, picture.size()), 0);
    seen[n++] = log.decodes;
  }
  EXPECT_EQ(seen[0], Replay(1, 2));
  EXPECT_EQ(seen[1], Replay(101, 2));
}

TEST_F(GroupTest, FailedReplayStepIsReturnedAtOnce) {
  archive.Write(3, Groups({4}));
  rvf::CRecordingFile reader;
  archive.Open(reader, 3);
  log.failIds = {2};
  const auto walked = Walk(reader);
  ASSERT_EQ(walked.size(), 4u);
  EXPECT_EQ(walked[2].result, 1);
  EXPECT_EQ(walked[2].decodes, (std::vector<DecodeCall>{{kMP42, 1, 1}, {kMP42, 2, 2}}));
  EXPECT_EQ(walked[3].result, 1);
}

}  // namespace
