// Damaged and crafted recordings: every count, slot, offset and length read
// from a file is checked before use. These run under ASan and UBSan.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include <sys/stat.h>

#include "ArchiveTestSupport.h"
#include "archive/RecordingFile.h"

namespace rvftest {
namespace {

using rvf::CRecordingFile;
using rvf::FrameRecord;

// Default capacity for the walks and reads below; the oversized-frame test fills a buffer of this
// size to catch stray writes.
constexpr std::size_t kBufferSize = 230400;

// Frames walked forward from the first; the cap only guards the test itself.
std::size_t CountForward(CRecordingFile& reader, std::size_t capacity = kBufferSize) {
  // The vector is exactly `capacity` long, so the reader is never handed more room than it is told
  // about.
  std::vector<std::uint8_t> buf(capacity);
  FrameRecord rec{};
  // A first frame that cannot be read counts as zero frames, which is what the "firstChunk past
  // the end" case expects.
  if (!reader.ReadFirstFrame(&rec, buf.data(), buf.size())) return 0;
  std::size_t n = 0;
  // A sequence of -1 is the reader's end-or-failure record. The 200000 cap lies far above the 1100
  // real frames, so a looping reader fails the count instead of hanging the test.
  while (rec.chunk.sequence != -1 && n < 200000) {
    ++n;
    // Each step hands back the previous record, and the next one is found from its slot.
    rec = reader.ReadNextFrame(buf.data(), buf.size(), rec, 1);
  }
  return n;
}

// Walks from the last frame with no buffer and zero capacity, so only records are stepped. Reading
// a first frame that way succeeds in the oversized-frame test.
std::size_t CountBackward(CRecordingFile& reader) {
  FrameRecord rec{};
  if (!reader.ReadLastFrame(&rec, nullptr, 0)) return 0;
  std::size_t n = 0;
  while (rec.chunk.sequence != -1 && n < 200000) {
    ++n;
    rec = reader.ReadPrevFrame(nullptr, 0, rec, 1);
  }
  return n;
}

// A copy of the 1100-frame recording with a patch applied.
template <typename Patch>
std::string PatchedMain(const TempDir& dir, Patch patch) {
  // Patches a copy of camera 3's 14h hour (and its log) inside the temporary root, never the
  // build's data.
  std::string path = CopyRecording(dir.Path(), 3, "2024031514_03");
  auto bytes = ReadFile(path);
  patch(bytes);
  WriteFile(path, bytes);
  return path;
}

// Follows the video index chain from the stream header's firstIndex: n = 0 is the first block, 1
// the second, each hop through the block's next field.
std::uint32_t VideoBlock(const std::vector<std::uint8_t>& b, int n) {
  std::uint32_t block = GetU32(b, kVideoStream + kStreamFirstIndex);
  for (int i = 0; i < n; ++i) block = GetU32(b, block + kNextField);
  return block;
}

TEST(HostileRecording, FrameLargerThanTheBufferIsNeverReadIntoIt) {
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, DataRoot(), 3, kHour14));
  FrameRecord first{};
  ASSERT_TRUE(reader.ReadFirstFrame(&first, nullptr, 0));
  // The frame must be large enough that both dataSize - 1 and 100 are real, too-small capacities.
  ASSERT_GT(first.dataSize, 1000u);
  // The buffer is bigger than the capacity given; the part past it must stay.
  std::vector<std::uint8_t> buf(kBufferSize, 0x5A);
  const std::size_t capacity = first.dataSize - 1;
  FrameRecord rec{};
  EXPECT_FALSE(reader.ReadFirstFrame(&rec, buf.data(), capacity));
  // A failed read leaves the output record marked with sequence -1.
  EXPECT_EQ(rec.chunk.sequence, -1);
  EXPECT_FALSE(reader.ReadFrameData(first, buf.data(), capacity));
  // Capacity 100 is below the frame size, so stepping fails rather than reading part of a frame.
  EXPECT_EQ(reader.ReadNextFrame(buf.data(), 100, first, 1).chunk.sequence, -1);
  EXPECT_FALSE(reader.ReadLastFrame(&rec, buf.data(), 100));
  rvf::AudioRecord audio{};
  EXPECT_FALSE(reader.ReadLastAudio(&audio, buf.data(), 100));
  // Every byte is still 0x5A, including those past `capacity`, so none of the failed reads wrote
  // anything.
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::uint8_t b) { return b == 0x5A; }));
  // With a buffer of exactly the size it reads.
  EXPECT_TRUE(reader.ReadFrameData(first, buf.data(), first.dataSize));
  // Audio reads succeed once the capacity is large enough; the generated audio chunk is 8000
  // bytes.
  EXPECT_TRUE(reader.ReadLastAudio(&audio, buf.data(), buf.size()));
  EXPECT_EQ(audio.dataSize, 8000u);
  // A null buffer is no buffer, whatever capacity is claimed.
  EXPECT_FALSE(reader.ReadFrameData(first, nullptr, kBufferSize));
}

TEST(HostileRecording, DataSizePastTheEndOfTheFile) {
  TempDir dir;
  std::string path = PatchedMain(dir, [](std::vector<std::uint8_t>& b) {
    // Slot 1 of the first block's offset table (4 bytes per slot) gives the second frame's record.
    // Its dataSize becomes the whole file length, which cannot fit behind the record.
    std::uint32_t second = GetU32(b, VideoBlock(b, 0) + kSlotOffsetsField + 4);
    PutU32(b, second + kFrameDataSizeField, static_cast<std::uint32_t>(b.size()));
  });
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 3, kHour14));
  // The buffer exceeds the file, so any refusal must come from the file bounds, not the capacity.
  std::vector<std::uint8_t> big(ReadFile(path).size() + 16);
  FrameRecord rec{};
  ASSERT_TRUE(reader.ReadFirstFrame(&rec, big.data(), big.size()));
  EXPECT_EQ(reader.ReadNextFrame(big.data(), big.size(), rec, 1).chunk.sequence, -1);
  // Only the first frame survives the forward walk.
  EXPECT_EQ(CountForward(reader), 1u);
}

TEST(HostileRecording, EntryCountOutsideTheBlock) {
  // Counts of zero, one past the 512 slots of a block, all ones, and both sides of the sign bit.
  for (std::uint32_t count : {0u, 513u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u}) {
    TempDir dir;
    PatchedMain(dir, [&](std::vector<std::uint8_t>& b) { PutU32(b, VideoBlock(b, 0) + kEntryCountField, count); });
    CRecordingFile reader;
    ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 3, kHour14));
    // The first frame is found through the stream header; stepping needs the block.
    EXPECT_EQ(CountForward(reader), 1u) << count;
    // Backwards the walk ends where it would enter the damaged block.
    EXPECT_EQ(CountBackward(reader), 1100u - 512) << count;
    // Rebuilding the log from the index must still succeed. Word 4 is the audio table offset: 8
    // header bytes, a 4-byte video count, then 12 bytes per video entry, so 12 means none.
    ASSERT_TRUE(reader.WriteLog(win::TRUE));
    auto log = ReadFile(RecordingPath(dir.Path(), 3, "2024031514_03.log"));
    EXPECT_EQ(GetU32(log, 4), 8u + 4) << "no video entries behind a damaged first block";
  }
}

TEST(HostileRecording, SlotsAndOffsetsOutOfBounds) {
  struct Case {
    const char* what;
    void (*patch)(std::vector<std::uint8_t>&);
    std::size_t forward;
  } cases[] = {
      {"slot offset past the end",
       [](std::vector<std::uint8_t>& b) { PutU32(b, VideoBlock(b, 0) + kSlotOffsetsField + 4, 0xFFFFFF00u); }, 1},
      {"slot offset into frame data",
       [](std::vector<std::uint8_t>& b) {
         // The second slot is pointed 200 bytes past the first frame's record, into its data.
         PutU32(b, VideoBlock(b, 0) + kSlotOffsetsField + 4, GetU32(b, VideoBlock(b, 0) + kSlotOffsetsField) + 200);
       }, 1},
      {"huge indexSlot",
       [](std::vector<std::uint8_t>& b) {
         // The second frame's own indexSlot is damaged, so it is still reached but stepping from
         // it fails, giving 2.
         PutU32(b, GetU32(b, VideoBlock(b, 0) + kSlotOffsetsField + 4) + kFrameSlotField, 0x7FFFFFFFu);
       }, 2},
      {"most negative indexSlot",
       [](std::vector<std::uint8_t>& b) {
         PutU32(b, GetU32(b, VideoBlock(b, 0) + kSlotOffsetsField + 4) + kFrameSlotField, 0x80000000u);
       }, 2},
      {"indexSlot beyond the next block",
       [](std::vector<std::uint8_t>& b) {
         // 1500 lies beyond the 512 slots of any block.
         PutU32(b, GetU32(b, VideoBlock(b, 0) + kSlotOffsetsField + 4) + kFrameSlotField, 1500);
       }, 2},
      {"firstChunk past the end",
       [](std::vector<std::uint8_t>& b) { PutU32(b, kVideoStream + kStreamFirstChunk, 0xFFFFFFF0u); }, 0},
      {"firstIndex past the end",
       [](std::vector<std::uint8_t>& b) { PutU32(b, kVideoStream + kStreamFirstIndex, 0x7FFFFFF0u); }, 1},
      {"block names another offset as its own",
       [](std::vector<std::uint8_t>& b) { PutU32(b, VideoBlock(b, 1) + 12, 240); }, 512},
  };
  // For each damage the forward count is checked. The backward walk and the log rewrite are only
  // run, and must finish without a fault.
  for (const Case& c : cases) {
    TempDir dir;
    PatchedMain(dir, c.patch);
    CRecordingFile reader;
    ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 3, kHour14)) << c.what;
    EXPECT_EQ(CountForward(reader), c.forward) << c.what;
    // Result unchecked: this walk only has to end without a fault.
    CountBackward(reader);
    reader.WriteLog(win::TRUE);
  }
}

// The caller, not the file, supplies the bad records here.
TEST(HostileRecording, WildRecordsFromTheCaller) {
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, DataRoot(), 3, kHour14));
  FrameRecord rec{};
  ASSERT_TRUE(reader.ReadFirstFrame(&rec, nullptr, 0));
  // Slots far outside any block, in both directions; the arithmetic is wide.
  for (int slot : {INT_MAX, INT_MIN, 100000}) {
    FrameRecord wild = rec;
    // A record taken from a real frame, with only its slot moved out of range.
    wild.indexSlot = slot;
    wild.chunk.prevOffset = 240;
    EXPECT_EQ(reader.ReadNextFrame(nullptr, 0, wild, 1).chunk.sequence, -1) << slot;
    EXPECT_EQ(reader.ReadPrevFrame(nullptr, 0, wild, 1).chunk.sequence, -1) << slot;
  }
  // Extreme steps neither overflow nor leave the block's slots.
  for (int step : {INT_MAX, INT_MIN, -1, 0}) {
    // Whatever an extreme step returns must still name a slot of a block, 0 through 511.
    FrameRecord next = reader.ReadNextFrame(nullptr, 0, rec, step);
    if (next.chunk.sequence != -1) {
      EXPECT_TRUE(next.indexSlot >= 0 && next.indexSlot < 512);
    }
    reader.ReadPrevFrame(nullptr, 0, rec, step);
  }
  FrameRecord group = rec;
  // Group offsets past the end, and inside the headers where no frame record starts, both yield
  // the -1 record.
  group.groupOffset = 0xFFFFFFF0u;
  EXPECT_EQ(reader.ReadGroupStart(group).chunk.sequence, -1);
  group.groupOffset = 100;  // inside the headers: no frame record there
  EXPECT_EQ(reader.ReadGroupStart(group).chunk.sequence, -1);
  rvf::TextRecord text{};
  std::string s = "kept";
  FrameRecord textual = rec;
  textual.textOffset = 0xFFFFFF00u;
  EXPECT_FALSE(reader.ReadFrameText(textual, &text, &s));
  EXPECT_EQ(text.chunk.sequence, -1);
  // A text offset that points at a frame record is refused as not being a text.
  textual.textOffset = rec.chunk.offset;  // a frame, not a text
  EXPECT_FALSE(reader.ReadFrameText(textual, &text, &s));
  // On failure the caller's string is left as it was.
  EXPECT_EQ(s, "kept");
  FrameRecord invalid = rec;
  invalid.chunk.sequence = -1;
  // A record already marked invalid reads no data and has no group start.
  EXPECT_FALSE(reader.ReadFrameData(invalid, std::vector<std::uint8_t>(kBufferSize).data(), kBufferSize));
  EXPECT_EQ(reader.ReadGroupStart(invalid).chunk.sequence, -1);
}

TEST(HostileRecording, TextLongerThanTheFile) {
  TempDir dir;
  std::uint32_t frameOffset = 0;
  PatchedMain(dir, [&](std::vector<std::uint8_t>& b) {
    // A text record at the very end whose textLength runs past it.
    std::uint32_t at = static_cast<std::uint32_t>(b.size());
    // The first 108 bytes from the chunk named at 188 + kStreamFirstChunk are appended; 108 is
    // kTextLengthField plus its two bytes.
    std::uint32_t firstText = GetU32(b, 188 + kStreamFirstChunk);
    b.insert(b.end(), b.begin() + firstText, b.begin() + firstText + 108);
    // The text length becomes 0xFFFF, but only 10 bytes follow the record.
    b[at + kTextLengthField] = 0xFF;
    b[at + kTextLengthField + 1] = 0xFF;
    b.insert(b.end(), 10, 'x');
    frameOffset = GetU32(b, VideoBlock(b, 0) + kSlotOffsetsField + 4);
    // The second frame's text field is redirected to the appended record.
    PutU32(b, frameOffset + kFrameTextField, at);
  });
  CRecordingFile reader;
  ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 3, kHour14));
  FrameRecord rec{};
  ASSERT_TRUE(reader.ReadFirstFrame(&rec, nullptr, 0));
  rec = reader.ReadNextFrame(nullptr, 0, rec, 1);
  ASSERT_EQ(rec.chunk.offset, frameOffset);
  rvf::TextRecord text{};
  std::string s = "kept";
  EXPECT_FALSE(reader.ReadFrameText(rec, &text, &s));
  EXPECT_EQ(text.chunk.sequence, -1);
  EXPECT_EQ(s, "kept");
  // With no string requested only the 108-byte record is read, and that lies wholly in the file.
  EXPECT_TRUE(reader.ReadFrameText(rec, &text, nullptr));  // the record alone is whole
}

TEST(HostileRecording, IndexChainThatLoopsBack) {
  struct Case {
    const char* what;
    void (*patch)(std::vector<std::uint8_t>&);
    std::size_t forward, backward, logEntries;
  } cases[] = {
      {"second block leads back to the first",
       [](std::vector<std::uint8_t>& b) { PutU32(b, VideoBlock(b, 1) + kNextField, VideoBlock(b, 0)); },
       1024, 1100, 2},
      {"first block leads to itself",
       [](std::vector<std::uint8_t>& b) { PutU32(b, VideoBlock(b, 0) + kNextField, VideoBlock(b, 0)); },
       512, 1100, 1},
      {"last block's predecessor is itself",
       [](std::vector<std::uint8_t>& b) { PutU32(b, VideoBlock(b, 2) + kPrevField, VideoBlock(b, 2)); },
       1100, 76, 3},
      {"second block's predecessor lies ahead",
       [](std::vector<std::uint8_t>& b) { PutU32(b, VideoBlock(b, 1) + kPrevField, VideoBlock(b, 2)); },
       1100, 588, 3},
  };
  // Expected counts follow the 512/512/76 split of the 1100 frames. A chain back to the first
  // block stops at 1024; a self-loop stops at 512. A self-predecessor of the last block leaves 76
  // backward, and a predecessor ahead leaves 76 + 512 = 588.
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = PatchedMain(dir, c.patch);
    CRecordingFile reader;
    ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 3, kHour14)) << c.what;
    EXPECT_EQ(CountForward(reader), c.forward) << c.what;
    EXPECT_EQ(CountBackward(reader), c.backward) << c.what;
    ASSERT_TRUE(reader.WriteLog(win::TRUE)) << c.what;
    // The log lies beside the recording, with ".rvf" replaced by ".log".
    auto log = ReadFile(path.substr(0, path.size() - 4) + ".log");
    // The expected entry counts (2, 1, 3) are the blocks the forward chain reaches before it
    // repeats.
    EXPECT_EQ(GetU32(log, 4), 8 + 4 + 12 * c.logEntries) << c.what;
  }
}

TEST(HostileLog, OnlyEntriesPresentAreLoaded) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;
    std::size_t video, audio;
  } cases[] = {
      // videoTableOffset, audioTableOffset, then the tables.
      {"counts far above the entries", {8, 24, 0xFFFFFFFF, 1, 2, 3, 0x7FFFFFFF}, 1, 0},
      {"tables past the end", {0xFFFFFF00, 0x7FFFFFFF}, 0, 0},
      {"audio table first", {24, 8, 5, 7, 8, 9, 3}, 0, 1},
      {"both at one place", {8, 8, 2, 1, 2, 3, 4, 5, 6}, 2, 2},
      {"cut inside an entry", {8, 100, 3, 1, 2, 3, 4}, 1, 0},
      {"offsets only", {8}, 0, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = CopyRecording(dir.Path(), 5, "2024031509_05");
    // Each case's log is built from little 32-bit words: table offsets first, then a count word
    // and 12-byte entries at each table.
    std::vector<std::uint8_t> log(c.words.size() * 4);
    for (std::size_t i = 0; i < c.words.size(); ++i) PutU32(log, 4 * i, c.words[i]);
    WriteFile(path.substr(0, path.size() - 4) + ".log", log);
    CRecordingFile reader;
    ASSERT_TRUE(OpenAsDriver(reader, dir.Path(), 5, kHour09)) << c.what;
    // A damaged log still opens, and only the entries wholly inside the file are loaded.
    EXPECT_TRUE(reader.IsLogOpen()) << c.what;
    EXPECT_EQ(reader.LogVideoEntries().size(), c.video) << c.what;
    EXPECT_EQ(reader.LogAudioEntries().size(), c.audio) << c.what;
  }
}

TEST(HostileRecording, NotARegularFile) {
  // A FIFO or a folder in the recording's place must not stall or pass for one.
  TempDir dir;
  std::string path = RecordingPath(dir.Path(), 5, "2024031509_05.rvf");
  fs::create_directories(fs::path(path).parent_path());
  // Opening a FIFO for reading can block until a writer appears, so the reader must refuse it
  // before it stalls.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  CRecordingFile reader;
  EXPECT_FALSE(OpenAsDriver(reader, dir.Path(), 5, kHour09));
  // An hour that failed to open reports no frames.
  EXPECT_EQ(reader.GetFrameCount(kHour09), 0u);
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_FALSE(OpenAsDriver(reader, dir.Path(), 5, kHour09));
}

// Random damage to a small recording: whatever comes out, the reader neither
// crashes, reads out of bounds, nor walks without end.
TEST(HostileRecording, RandomDamageNeverBreaksTheReader) {
  auto original = ReadFile(RecordingPath(DataRoot(), 5, "2024031509_05.rvf"));
  ASSERT_GT(original.size(), 10000u);
  // A fixed seed makes a failing round reproducible by its number.
  std::mt19937 random(20240315);
  TempDir dir;
  std::string path = CopyRecording(dir.Path(), 5, "2024031509_05");
  std::string logPath = path.substr(0, path.size() - 4) + ".log";
  for (int round = 0; round < 150; ++round) {
    auto bytes = original;
    int damage = 1 + static_cast<int>(random() % 12);
    for (int d = 0; d < damage; ++d) {
      // Mostly the headers, index blocks and records near the start.
      std::size_t at = random() % 3 == 0 ? random() % bytes.size() : random() % 8192;
      if (random() % 2 == 0 && at + 4 <= bytes.size()) {
        // Boundary values: zero, all ones, both sides of the sign bit, the value 240, a random
        // offset inside the file, and 512/513 around the slot count.
        std::uint32_t words[] = {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 240,
                                 static_cast<std::uint32_t>(random() % bytes.size()), 512, 513};
        PutU32(bytes, at, words[random() % 8]);
      } else {
        bytes[at] = static_cast<std::uint8_t>(random());
      }
    }
    // One round in four also truncates the file to a random shorter length, possibly zero.
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    WriteFile(path, bytes);
    // The previous round's rewritten log is removed, so each round starts without one.
    fs::remove(logPath);

    CRecordingFile reader;
    // Refusing to open a damaged hour is an acceptable outcome.
    if (!OpenAsDriver(reader, dir.Path(), 5, kHour09)) continue;
    std::vector<std::uint8_t> buf(kBufferSize);
    FrameRecord rec{};
    std::size_t steps = 0;
    if (reader.ReadFirstFrame(&rec, buf.data(), buf.size())) {
      while (rec.chunk.sequence != -1 && steps < 100000) {
        ++steps;
        rvf::TextRecord text{};
        std::string s;
        reader.ReadFrameText(rec, &text, &s);
        reader.GetFrameTime(rec);
        // Each frame's group start is looked up, and its data is read when one is found.
        FrameRecord key = reader.ReadGroupStart(rec);
        if (key.chunk.sequence != -1) reader.ReadFrameData(key, buf.data(), buf.size());
        rec = reader.ReadNextFrame(buf.data(), buf.size(), rec, 1);
      }
    }
    // Both walks must end well before their caps, so no damage creates an endless chain.
    ASSERT_LT(steps, 100000u) << "round " << round;
    ASSERT_LT(CountBackward(reader), 100000u) << "round " << round;
    rvf::AudioRecord audio{};
    reader.ReadLastAudio(&audio, buf.data(), buf.size());
    // The log rewrite, the reopening and Close run on whatever state the damage left.
    reader.WriteLog(win::TRUE);
    reader.OpenLog(kHour09);
    reader.Close();
  }
}

}  // namespace
}  // namespace rvftest
