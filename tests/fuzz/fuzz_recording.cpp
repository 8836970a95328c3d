// Fuzz target: the recording reader on arbitrary file bytes. The input becomes
// the hour recording of camera 3 in a scratch archive; the target then does
// what the converter does with it: opens the hour, writes the missing hour log
// (walking both index chains) and reads it back, walks every frame forward
// with its text and time, replays group starts with their data, walks back
// from the last frame, and reads the last audio chunk and both index chains
// backwards.
//
// Walks follow offsets read from the input, so each is capped: a walk that
// ends visits every (index block, slot) pair at most once, and blocks lie at
// rising offsets, so no walk that ends can be longer than 512 steps per 4144
// bytes of file. A longer walk would never end in the converter: a finding.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "archive/RecordingFile.h"

namespace {

constexpr int kCamera = 3;
constexpr std::size_t kFrameBuffer = 230400;  // the converter's compressed-data buffer

struct Archive {
  std::string root;
  std::string recording;
  std::string log;
  platform::TimeValue hour = 0;
};
Archive g_archive;

std::size_t WalkCap(std::size_t size) {
  return (size / rvf::kIndexBlockSize + 1) * rvf::kIndexSlots + 2;
}

// The decoder adapter's use of a group: its key frame, its data, and a few
// steps on from there with records only.
void ReplayGroup(rvf::CRecordingFile& reader, const rvf::FrameRecord& rec, std::uint8_t* data) {
  rvf::FrameRecord current = reader.ReadGroupStart(rec);
  for (int i = 0; i < 16 && current.chunk.sequence != -1; ++i) {
    reader.ReadFrameData(current, data, kFrameBuffer);
    if (current.chunk.sequence == rec.chunk.sequence) break;
    current = reader.ReadNextFrame(nullptr, 0, current, 1);
  }
  for (int i = 0; i < 16 && current.chunk.sequence != -1 &&
                  static_cast<std::uint32_t>(current.chunk.sequence) >
                      static_cast<std::uint32_t>(rec.chunk.sequence);
       ++i)
    current = reader.ReadPrevFrame(nullptr, 0, current, 1);
}

// Index chains backwards from their last block; opening the log has already
// walked them forwards.
void WalkChainBack(rvf::CRecordingFile& reader, int streamId, std::size_t cap) {
  rvf::IndexBlock block{};
  if (!reader.LoadLastIndex(&block, streamId)) return;
  for (std::size_t steps = 0; block.chunk.sequence != -1; ++steps) {
    if (steps > cap) fuzz::Fail("a backward index chain walk does not end");
    block = reader.LoadPrevIndex(&block, streamId);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  g_archive.root = fuzz::ScratchFolder() + "/archive";
  const std::string day = g_archive.root + "/Camera3/20240315";
  fuzz::MakeFolders(day);
  g_archive.recording = day + "/2024031514_03.rvf";
  g_archive.log = day + "/2024031514_03.log";
  g_archive.hour = platform::MakeLocalTime(2024, 3, 15, 14, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::WriteFile(g_archive.recording, bytes, size);
  fuzz::RemoveFile(g_archive.log);  // so that opening writes it from this recording
  static const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[kFrameBuffer]);
  const std::size_t cap = WalkCap(size);

  rvf::CRecordingFile reader;
  reader.Initialize(kCamera, 0, g_archive.root, win::FALSE);
  reader.SetSavePath(g_archive.root, win::FALSE);
  reader.OpenRecording(g_archive.hour);
  reader.OpenLog(g_archive.hour);

  std::vector<rvf::FrameRecord> frames;
  rvf::FrameRecord rec{};
  if (reader.ReadFirstFrame(&rec, data.get(), kFrameBuffer)) {
    reader.GetFrameCount(g_archive.hour);
    for (std::size_t steps = 0; rec.chunk.sequence != -1; ++steps) {
      if (steps > cap) fuzz::Fail("the forward frame walk does not end");
      rvf::TextRecord text{};
      std::string caption;
      reader.ReadFrameText(rec, &text, &caption);
      reader.GetFrameTime(rec);
      if (frames.size() < 64) frames.push_back(rec);
      rec = reader.ReadNextFrame(data.get(), kFrameBuffer, rec, 1);
    }
  }
  for (const rvf::FrameRecord& frame : frames)
    if (frame.groupOffset != 0) ReplayGroup(reader, frame, data.get());

  if (reader.ReadLastFrame(&rec, data.get(), kFrameBuffer)) {
    for (std::size_t steps = 0; rec.chunk.sequence != -1; ++steps) {
      if (steps > cap) fuzz::Fail("the backward frame walk does not end");
      rec = reader.ReadPrevFrame(data.get(), kFrameBuffer, rec, 1);
    }
  }
  rvf::AudioRecord audio{};
  reader.ReadLastAudio(&audio, data.get(), kFrameBuffer);
  WalkChainBack(reader, static_cast<int>(rvf::kStreamVideo), cap);
  WalkChainBack(reader, static_cast<int>(rvf::kStreamAudio), cap);
  reader.Close();
  return 0;
}
