// Walking real recordings written by rvfgen: frames forward and back across
// index blocks, groups, caption texts, times, the version check, empty and
// truncated recordings, and the hour log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ArchiveTestSupport.h"
#include "archive/RecordingFile.h"

namespace rvftest {
namespace {

using rvf::CRecordingFile;
using rvf::FrameRecord;

constexpr std::size_t kBufferSize = 230400;  // the converter's frame buffer

struct Walked {
  std::vector<FrameRecord> records;
  std::vector<std::uint32_t> sums;  // a checksum of each frame's data
};

std::uint32_t Sum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Every frame from the first on, with data, as the transfer driver walks.
Walked WalkForward(CRecordingFile& reader) {
  Walked w;
  std::vector<std::uint8_t> buf(kBufferSize);
  FrameRecord rec{};
  if (!reader.ReadFirstFrame(&rec, buf.data(), buf.size())) return w;
  while (rec.chunk.sequence != -1 && w.records.size() < 100000) {
    w.records.push_back(rec);
    w.sums.push_back(Sum(buf.data(), rec.dataSize));
    rec = reader.ReadNextFrame(buf.data(), buf.size(), rec, 1);
  }
  return w;
}

Walked WalkBackward(CRecordingFile& reader) {
  Walked w;
  std::vector<std::uint8_t> buf(kBufferSize);
  FrameRecord rec{};
  if (!reader.ReadLastFrame(&rec, buf.data(), buf.size())) return w;
  while (rec.chunk.sequence != -1 && w.records.size() < 100000) {
    w.records.push_back(rec);
    w.sums.push_back(Sum(buf.data(), rec.dataSize));
    rec = reader.ReadPrevFrame(buf.data(), buf.size(), rec, 1);
  }
  std::reverse(w.records.begin(), w.records.end());
  std::reverse(w.sums.begin(), w.sums.end());
  return w;
}

platform::TimeValue ExpectedTime(platform::TimeValue hour, std::size_t frame) {
  return hour + static_cast<platform::TimeValue>(frame * 1000 / kFps / 1000);
}

TEST(RecordingWalk, ForwardAndBackAcrossIndexBlocks) {
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, DataRoot(), 3, kHour14));
  EXPECT_EQ(reader.GetFrameCount(kHour14), 1100u);
  EXPECT_EQ(reader.GetFrameCount(0), 1100u);
  // Opening positions at the last frame: slot 75 of the third block.
  EXPECT_EQ(reader.CurrentFrame().chunk.offset, reader.VideoStream().lastChunk);
  EXPECT_EQ(reader.CurrentSlot(), 1100 - 2 * 512 - 1);

  std::vector<std::uint32_t> blockAt;  // the video block held after each step
  Walked fwd;
  {
    std::vector<std::uint8_t> buf(kBufferSize);
    FrameRecord rec{};
    ASSERT_TRUE(reader.ReadFirstFrame(&rec, buf.data(), buf.size()));
    EXPECT_EQ(reader.CurrentVideoIndex().chunk.offset,
              static_cast<std::uint32_t>(reader.VideoStream().firstIndex));
    while (rec.chunk.sequence != -1 && fwd.records.size() < 5000) {
      fwd.records.push_back(rec);
      fwd.sums.push_back(Sum(buf.data(), rec.dataSize));
      // Every frame holds a whole JPEG picture.
      EXPECT_TRUE(rec.dataSize > 4 && buf[0] == 0xFF && buf[1] == 0xD8 &&
                  buf[rec.dataSize - 2] == 0xFF && buf[rec.dataSize - 1] == 0xD9)
          << "frame " << fwd.records.size() - 1;
      blockAt.push_back(reader.CurrentVideoIndex().chunk.offset);
      rec = reader.ReadNextFrame(buf.data(), buf.size(), rec, 1);
    }
  }
  ASSERT_EQ(fwd.records.size(), 1100u);
  for (std::size_t i = 0; i < fwd.records.size(); ++i) {
    const FrameRecord& r = fwd.records[i];
    ASSERT_EQ(r.indexSlot, static_cast<int>(i % 512)) << i;
    ASSERT_EQ(r.codec, rvf::kCodecMJPG);
    ASSERT_EQ(r.width, 320);
    ASSERT_EQ(r.height, 240);
    ASSERT_EQ(reader.GetFrameTime(r), ExpectedTime(kHour14, i)) << i;
    if (i > 0) {
      ASSERT_GT(r.chunk.sequence, fwd.records[i - 1].chunk.sequence);
    }
  }
  // The walk held a new block from slot 0 of the second and third blocks on.
  EXPECT_NE(blockAt[511], blockAt[512]);
  EXPECT_EQ(blockAt[512], blockAt[1023]);
  EXPECT_NE(blockAt[1023], blockAt[1024]);
  EXPECT_EQ(blockAt[1099], reader.VideoStream().lastIndex);

  // The last frame has no successor: the same record comes back marked -1.
  FrameRecord end = reader.ReadNextFrame(nullptr, 0, fwd.records.back(), 1);
  EXPECT_EQ(end.chunk.sequence, -1);
  EXPECT_EQ(end.chunk.offset, fwd.records.back().chunk.offset);

  Walked back = WalkBackward(reader);
  ASSERT_EQ(back.records.size(), 1100u);
  for (std::size_t i = 0; i < back.records.size(); ++i) {
    ASSERT_EQ(back.records[i].chunk.offset, fwd.records[i].chunk.offset) << i;
    ASSERT_EQ(back.sums[i], fwd.sums[i]) << i;
  }
  // ReadFrameData reads the same bytes as the walk.
  std::vector<std::uint8_t> buf(kBufferSize);
  for (std::size_t i : {0u, 511u, 512u, 1099u}) {
    ASSERT_TRUE(reader.ReadFrameData(fwd.records[i], buf.data(), buf.size()));
    EXPECT_EQ(Sum(buf.data(), fwd.records[i].dataSize), fwd.sums[i]);
  }
  reader.Close();
  EXPECT_EQ(reader.GetFrameCount(0), 0u);  // nothing open
}

TEST(RecordingWalk, StepPastTheLastUsedSlotEnds) {
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, DataRoot(), 3, kHour14));
  FrameRecord last{};
  ASSERT_TRUE(reader.ReadLastFrame(&last, nullptr, 0));
  // Even if the record claimed a successor, the slot after the last used one
  // of the last block leads nowhere.
  FrameRecord claimed = last;
  claimed.chunk.nextOffset = 240;
  EXPECT_EQ(reader.ReadNextFrame(nullptr, 0, claimed, 1).chunk.sequence, -1);
  // A step of two from the second-last frame goes past the end too.
  FrameRecord secondLast = reader.ReadPrevFrame(nullptr, 0, last, 1);
  ASSERT_NE(secondLast.chunk.sequence, -1);
  EXPECT_EQ(reader.ReadNextFrame(nullptr, 0, secondLast, 2).chunk.sequence, -1);
  // Stepping back from the first frame ends as well.
  FrameRecord first{};
  ASSERT_TRUE(reader.ReadFirstFrame(&first, nullptr, 0));
  EXPECT_EQ(reader.ReadPrevFrame(nullptr, 0, first, 1).chunk.sequence, -1);
}

TEST(RecordingWalk, GroupStartInThePreviousBlock) {
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, DataRoot(), 3, kHour15));
  Walked all = WalkForward(reader);
  ASSERT_EQ(all.records.size(), 600u);
  for (std::size_t i = 0; i < all.records.size(); ++i) {
    const FrameRecord& r = all.records[i];
    ASSERT_EQ(r.codec, rvf::kCodecMP42);
    ASSERT_EQ(r.groupOffset, i % 12 == 0 ? 0u : all.records[i / 12 * 12].chunk.offset) << i;
  }
  // Frame 512 (slot 0 of the second block) belongs to the group of frame 504.
  FrameRecord rec{};
  ASSERT_TRUE(reader.ReadFirstFrame(&rec, nullptr, 0));
  for (int i = 0; i < 512; ++i) rec = reader.ReadNextFrame(nullptr, 0, rec, 1);
  ASSERT_EQ(rec.indexSlot, 0);
  const std::uint32_t secondBlock = reader.CurrentVideoIndex().chunk.offset;
  FrameRecord key = reader.ReadGroupStart(rec);
  ASSERT_NE(key.chunk.sequence, -1);
  EXPECT_EQ(key.chunk.offset, all.records[504].chunk.offset);
  EXPECT_EQ(key.indexSlot, 504);
  EXPECT_EQ(reader.CurrentVideoIndex().chunk.offset,
            static_cast<std::uint32_t>(reader.VideoStream().firstIndex));
  // Replaying the group from its key frame comes back to frame 512.
  FrameRecord step = key;
  for (int i = 0; i < 8; ++i) step = reader.ReadNextFrame(nullptr, 0, step, 1);
  EXPECT_EQ(step.chunk.offset, rec.chunk.offset);
  EXPECT_EQ(reader.CurrentVideoIndex().chunk.offset, secondBlock);

  // A group inside one block leaves the block alone; a key frame is its own start.
  FrameRecord inBlock = all.records[30];
  FrameRecord start = reader.ReadGroupStart(inBlock);
  EXPECT_EQ(start.chunk.offset, all.records[24].chunk.offset);
  EXPECT_EQ(reader.CurrentVideoIndex().chunk.offset, secondBlock);
  FrameRecord self = reader.ReadGroupStart(all.records[24]);
  EXPECT_EQ(self.chunk.offset, all.records[24].chunk.offset);
}

TEST(RecordingWalk, CaptionTexts) {
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, DataRoot(), 3, kHour14));
  Walked all = WalkForward(reader);
  ASSERT_EQ(all.records.size(), 1100u);
  int texts = 0;
  for (std::size_t i = 0; i < all.records.size(); ++i) {
    rvf::TextRecord out{};
    std::string text = "unchanged";
    ASSERT_TRUE(reader.ReadFrameText(all.records[i], &out, &text)) << i;
    if (i % 7 != 0) {
      // No text: TRUE, the record marked -1, the string left as it was.
      EXPECT_EQ(out.chunk.sequence, -1);
      EXPECT_EQ(text, "unchanged");
      continue;
    }
    ++texts;
    EXPECT_EQ(out.chunk.tag, rvf::kTagText);
    EXPECT_NE(out.chunk.sequence, -1);
    EXPECT_EQ(out.textLength, text.size());
    auto lines = std::count(text.begin(), text.end(), '\n') + 1;
    EXPECT_TRUE(lines == 2 || lines == 3) << text;
    EXPECT_LE(out.lineBase, 2);
    EXPECT_EQ((out.textColor >> 24), 0u);
    EXPECT_EQ(reader.CurrentText().chunk.offset, all.records[i].textOffset);
  }
  EXPECT_EQ(texts, (1100 + 6) / 7);
  EXPECT_EQ(reader.TextStream().chunkCount, static_cast<std::uint32_t>(texts));
  // Without a string only the record is read.
  rvf::TextRecord out{};
  EXPECT_TRUE(reader.ReadFrameText(all.records[7], &out, nullptr));
  EXPECT_EQ(out.chunk.tag, rvf::kTagText);
}

TEST(RecordingWalk, HourSwitchFollowsTheRecordsHour) {
  CRecordingFile at14, at15;
  ASSERT_TRUE(OpenAsDriver(at14, DataRoot(), 3, kHour14));
  ASSERT_TRUE(OpenAsDriver(at15, DataRoot(), 3, kHour15));
  FrameRecord rec{};
  std::vector<std::uint8_t> expected(kBufferSize), got(kBufferSize);
  ASSERT_TRUE(at15.ReadFirstFrame(&rec, expected.data(), expected.size()));
  // A record of another hour makes the reader open that hour's recording.
  ASSERT_TRUE(at14.ReadFrameData(rec, got.data(), got.size()));
  EXPECT_EQ(at14.HourTime(), kHour15);
  EXPECT_NE(at14.FilePath().find("2024031515_03.rvf"), std::string::npos);
  EXPECT_EQ(std::memcmp(got.data(), expected.data(), rec.dataSize), 0);
}

TEST(RecordingFileHeader, VersionCheck) {
  struct Case {
    std::uint32_t version;
    bool opens;
  } cases[] = {{0x04000003, true}, {0x04000000, true}, {0x04FFFFFF, true},
               {0x05000003, false}, {0x03000003, false}, {0x00000000, false}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = CopyRecording(dir.Path(), 5, "2024031509_05");
    auto bytes = ReadFile(path);
    PutU32(bytes, 28, c.version);
    // The maker text and the stream offset fields are never checked.
    std::memset(bytes.data() + 32, 'x', 32);
    PutU32(bytes, 72, 0xDEADBEEF);
    PutU32(bytes, 76, 0);
    PutU32(bytes, 80, 0xFFFFFFFF);
    WriteFile(path, bytes);
    CRecordingFile reader;
    EXPECT_EQ(OpenAsDriver(reader, dir.Path(), 5, kHour09), c.opens) << std::hex << c.version;
    EXPECT_EQ(reader.IsRecordingOpen(), c.opens);
  }
}

TEST(RecordingFileHeader, InvalidHeadersDoNotOpen) {
  for (std::size_t tagAt : {std::size_t{0}, kVideoStream, kAudioStream, std::size_t{188}}) {
    TempDir dir;
    std::string path = CopyRecording(dir.Path(), 5, "2024031509_05");
    auto bytes = ReadFile(path);
    bytes[tagAt] = 'X';
    WriteFile(path, bytes);
    CRecordingFile reader;
    EXPECT_FALSE(OpenAsDriver(reader, dir.Path(), 5, kHour09)) << tagAt;
  }
  // A file shorter than its headers.
  TempDir dir;
  std::string path = CopyRecording(dir.Path(), 5, "2024031509_05");
  auto bytes = ReadFile(path);
  bytes.resize(200);
  WriteFile(path, bytes);
  CRecordingFile reader;
  EXPECT_FALSE(OpenAsDriver(reader, dir.Path(), 5, kHour09));
}

TEST(RecordingWalk, EmptyVideoStream) {
  TempDir dir;
  std::string path = RunRvfgen("--out " + dir.Path() + " --camera 4 --hour 2024031510 --frames 0").path;
  ASSERT_FALSE(path.empty());
  // The log of an hour without video and audio is written and deleted at once;
  // the day folder stays because the recording is in it.
  EXPECT_FALSE(fs::exists(path.substr(0, path.size() - 4) + ".log"));
  EXPECT_TRUE(fs::exists(path));

  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 4, Hour(2024, 3, 15, 10)));
  EXPECT_EQ(reader.VideoStream().firstChunk, -1);
  EXPECT_EQ(reader.GetFrameCount(0), 0u);
  FrameRecord out;
  std::memset(&out, 0xAB, sizeof out);
  FrameRecord before = out;
  std::uint8_t buf[16];
  EXPECT_FALSE(reader.ReadFirstFrame(&out, buf, sizeof buf));
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);  // left untouched
  EXPECT_FALSE(reader.ReadLastFrame(&out, nullptr, 0));
  EXPECT_FALSE(reader.IsLogOpen());
  reader.Close();
  EXPECT_TRUE(fs::exists(path));  // read-only: an empty recording is never deleted
}

TEST(RecordingWalk, TruncatedLastFrameEndsTheWalk) {
  TempDir dir;
  std::string path = CopyRecording(dir.Path(), 5, "2024031509_05");
  auto bytes = ReadFile(path);
  std::uint32_t last = GetU32(bytes, kVideoStream + kStreamLastChunk);
  std::uint32_t size = GetU32(bytes, last + kFrameDataSizeField);
  bytes.resize(last + 68 + size - 100);
  WriteFile(path, bytes);

  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 5, kHour09));
  Walked w = WalkForward(reader);
  EXPECT_EQ(w.records.size(), 39u);
  std::vector<std::uint8_t> buf(kBufferSize);
  FrameRecord rec{};
  EXPECT_FALSE(reader.ReadLastFrame(&rec, buf.data(), buf.size()));
  EXPECT_EQ(rec.chunk.sequence, -1);
  // Without data the last record itself is still there.
  EXPECT_TRUE(reader.ReadLastFrame(&rec, nullptr, 0));
}

// The hour log built from the index chains, byte by byte.
std::vector<std::uint8_t> ExpectedLog(const std::vector<std::uint8_t>& rvf) {
  std::vector<std::uint8_t> log(8);
  for (std::size_t stream : {kVideoStream, kAudioStream}) {
    std::size_t table = log.size();
    PutU32(log, stream == kVideoStream ? 0 : 4, static_cast<std::uint32_t>(table));
    log.resize(table + 4);
    PutU32(log, table, GetU32(rvf, stream + kStreamCount));
    std::uint32_t block = GetU32(rvf, stream + kStreamFirstIndex);
    while (block != 0xFFFFFFFF && block != 0) {
      std::uint32_t count = GetU32(rvf, block + kEntryCountField);
      std::size_t at = log.size();
      log.resize(at + 12);
      PutU32(log, at, GetU32(rvf, block + 48));
      PutU32(log, at + 4, GetU32(rvf, block + 48 + 4 * (count - 1)));
      PutU32(log, at + 8, block);
      block = GetU32(rvf, block + kNextField);
    }
  }
  return log;
}

TEST(HourLog, BytesFollowTheIndexChains) {
  auto rvf = ReadFile(RecordingPath(DataRoot(), 3, "2024031514_03.rvf"));
  auto log = ReadFile(RecordingPath(DataRoot(), 3, "2024031514_03.log"));
  // 3 video blocks and 1 audio block: 8 + (4 + 36) + (4 + 12) bytes.
  ASSERT_EQ(log.size(), 64u);
  EXPECT_EQ(log, ExpectedLog(rvf));
  EXPECT_EQ(GetU32(log, 0), 8u);
  EXPECT_EQ(GetU32(log, 4), 48u);
  EXPECT_EQ(GetU32(log, 8), 1100u);
  EXPECT_EQ(GetU32(log, 48), 184u);  // audio chunks: one per second begun
  // First and last keys of a full block are the clocks of its slots 0 and 511.
  EXPECT_EQ(GetU32(log, 12), rvf::PackClockFields(0, 0, 0));
  EXPECT_EQ(GetU32(log, 16), rvf::PackClockFields(1, 25, 166));

  // A missing log is made on opening, with the same bytes, and loaded.
  TempDir dir;
  std::string path = CopyRecording(dir.Path(), 3, "2024031514_03");
  std::string logPath = path.substr(0, path.size() - 4) + ".log";
  fs::remove(logPath);
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 3, kHour14));
  EXPECT_TRUE(reader.IsLogOpen());
  EXPECT_EQ(ReadFile(logPath), log);
  EXPECT_EQ(reader.LogVideoCount(), 1100u);
  ASSERT_EQ(reader.LogVideoEntries().size(), 3u);
  EXPECT_EQ(reader.LogVideoEntries()[2].blockOffset, reader.VideoStream().lastIndex);
  EXPECT_EQ(reader.LogAudioCount(), 184u);
  EXPECT_EQ(reader.LogAudioEntries().size(), 1u);
  EXPECT_TRUE(reader.CloseLog());
  EXPECT_FALSE(reader.CloseLog());
  EXPECT_TRUE(reader.LogVideoEntries().empty());
}

TEST(HourLog, CutIndexBlockEndsTheChain) {
  TempDir dir;
  std::string path = CopyRecording(dir.Path(), 3, "2024031514_03");
  auto bytes = ReadFile(path);
  // The last video block loses its tag: the log keeps the two blocks before it.
  std::uint32_t lastBlock = GetU32(bytes, kVideoStream + kStreamLastIndex);
  bytes[lastBlock] = 0;
  WriteFile(path, bytes);
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 3, kHour14));
  ASSERT_TRUE(reader.WriteLog(win::TRUE));
  auto log = ReadFile(path.substr(0, path.size() - 4) + ".log");
  ASSERT_EQ(log.size(), 8u + 4 + 2 * 12 + 4 + 12);
  EXPECT_EQ(GetU32(log, 4), 8u + 4 + 2 * 12);
  EXPECT_EQ(GetU32(log, 8), 1100u);  // the count stays the stream's chunk count
}

TEST(HourLog, WrittenOnlyWhenMissingOrForced) {
  TempDir dir;
  std::string path = CopyRecording(dir.Path(), 5, "2024031509_05");
  std::string logPath = path.substr(0, path.size() - 4) + ".log";
  WriteFile(logPath, {1, 2, 3});
  CRecordingFile reader;
  reader.Initialize(5, 0, dir.Path(), win::FALSE);
  EXPECT_FALSE(reader.WriteLog(win::TRUE));  // no recording open
  ASSERT_TRUE(reader.OpenRecording(kHour09));
  EXPECT_FALSE(reader.WriteLog(win::FALSE));
  EXPECT_EQ(ReadFile(logPath).size(), 3u);
  EXPECT_TRUE(reader.WriteLog(win::TRUE));
  EXPECT_EQ(ReadFile(logPath), ExpectedLog(ReadFile(path)));
  // Closing a recording writes its log when it is missing.
  fs::remove(logPath);
  reader.Close();
  EXPECT_TRUE(fs::exists(logPath));
}

}  // namespace
}  // namespace rvftest
