// The faults the fuzz campaign found, each as a readable case beside its
// reproducer in corpus/: a small recording written here, damaged the way
// the fuzzer damaged it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/RecordingFile.h"
#include "archive/RecordingWriter.h"
#include "tests/support/Files.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::GetU32;
using testsupport::PutU32;

class WalkFindings : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    m_root = m_dir.Path();
    m_hour = platform::MakeLocalTime(2024, 3, 15, 14, 0, 0);
    // Six frames of four bytes each, all in the first index block.
    std::vector<Bytes> data;
    std::vector<rvf::FrameInput> frames(6);
    for (int i = 0; i < 6; ++i) data.emplace_back(4, static_cast<std::uint8_t>(i));
    for (int i = 0; i < 6; ++i) {
      frames[i].clock = rvf::PackClockFields(0, i, 0);
      frames[i].data = data[i];
    }
    m_path = testsupport::WriteRecording(m_root, 3, m_hour, frames);
    ASSERT_EQ(m_path, m_root + "/Camera3/20240315/2024031514_03.rvf");
    m_bytes = testsupport::ReadFile(m_path);
    m_block = GetU32(m_bytes, rvf::kVideoStreamOffset + 44);  // firstIndex
  }
  std::uint32_t SlotOffset(int slot) const { return GetU32(m_bytes, m_block + 2096 + 4 * slot); }
  void Save() const { ASSERT_TRUE(testsupport::WriteFile(m_path, m_bytes)); }
  // Frames met walking forward from the first, and backward from the last;
  // a walk that has not ended after 100 steps never will.
  std::pair<int, int> Walks() {
    rvf::CRecordingFile reader;
    reader.Initialize(3, 0, m_root, win::FALSE);
    EXPECT_TRUE(reader.OpenRecording(m_hour));
    int forward = 0, backward = 0;
    rvf::FrameRecord rec{};
    if (reader.ReadFirstFrame(&rec, nullptr, 0))
      for (; rec.chunk.sequence != -1 && forward < 100; ++forward)
        rec = reader.ReadNextFrame(nullptr, 0, rec, 1);
    if (reader.ReadLastFrame(&rec, nullptr, 0))
      for (; rec.chunk.sequence != -1 && backward < 100; ++backward)
        rec = reader.ReadPrevFrame(nullptr, 0, rec, 1);
    return {forward, backward};
  }

  testsupport::TempDir m_dir{"rvf-findings"};
  std::string m_root, m_path;
  platform::TimeValue m_hour = 0;
  Bytes m_bytes;
  std::uint32_t m_block = 0;
};

TEST_F(WalkFindings, IntactRecordingWalksAllFramesBothWays) {
  EXPECT_EQ(Walks(), std::make_pair(6, 6));
}

// An index slot that leads back to a frame already passed: the walk went
// round for ever (and the conversion with it). It now ends there.
TEST_F(WalkFindings, IndexSlotLeadingBackEndsTheWalk) {
  PutU32(m_bytes, m_block + 2096 + 4 * 3, SlotOffset(1));  // slot 3 -> frame 1
  Save();
  auto [forward, backward] = Walks();
  EXPECT_EQ(forward, 3);   // frames 0, 1, 2; slot 3 would lead back to frame 1
  EXPECT_EQ(backward, 4);  // frames 5, 4, then frame 1 through slot 3, then 0
}

// A frame whose record claims a slot other than its own sent the next step
// back to where the walk had been.
TEST_F(WalkFindings, RecordClaimingAnotherSlotCannotLeadBack) {
  PutU32(m_bytes, SlotOffset(4) + 60, 1);  // frame 4 says it is in slot 1
  Save();
  auto [forward, backward] = Walks();
  EXPECT_EQ(forward, 5);  // frames 0..4; the step to slot 2 would lead back
  EXPECT_LE(backward, 6);
}

// A record must name the offset it was read from as its own, or offsets
// compared along the walk would be the file's claims, not the facts.
TEST_F(WalkFindings, RecordNamingAnotherOffsetEndsTheWalk) {
  PutU32(m_bytes, SlotOffset(2) + 12, SlotOffset(5) + 1);  // frame 2 claims to lie past frame 5
  Save();
  EXPECT_EQ(Walks().first, 2);
}

}  // namespace
