// Writes the one seed recording that rvfgen cannot make small: 520 frames
// with tiny placeholder data, so that the video index spans two blocks and a
// group of frames starts in the first block and ends in the second. The data
// is not a picture; the reader never looks inside it.
//
//   fuzz_seedwriter ROOT   (writes ROOT/Camera3/20240315/2024031514_03.rvf and .log)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/RecordingFile.h"
#include "archive/RecordingWriter.h"
#include "platform/time/Time.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seedwriter ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string day = root + "/Camera3/20240315";
  std::filesystem::create_directories(day);
  rvf::CRecordingWriter writer;
  const platform::TimeValue hour = platform::MakeLocalTime(2024, 3, 15, 14, 0, 0);
  if (!writer.Create(day + "/2024031514_03.rvf", 3, hour, rvf::PackClockFields(0, 0, 0))) return 1;
  rvf::TextSpec text;
  text.text = "GATE 1\nOPEN";
  for (int i = 0; i < 520; ++i) {
    std::vector<win::BYTE> data(4 + i % 5, static_cast<win::BYTE>(i));
    rvf::FrameSpec frame;
    frame.clock = rvf::PackClockFields(i / 360, i / 6 % 60, i % 6 * 166);
    frame.codec = rvf::kCodecMP42;
    frame.role = i % 10 == 0 ? rvf::GroupRole::Key : rvf::GroupRole::Delta;
    frame.data = data;
    frame.text = i % 50 == 0 ? &text : nullptr;
    if (!writer.AddFrame(frame)) return 1;
    if (i % 100 == 0) {
      std::vector<win::BYTE> pcm(16, 0x80);
      if (!writer.AddAudio(frame.clock, pcm)) return 1;
    }
  }
  if (!writer.Finish()) return 1;
  // The hour log as the reader writes it.
  rvf::CRecordingFile reader;
  reader.Initialize(3, 0, root, win::FALSE);
  return reader.OpenRecording(hour) && reader.WriteLog(win::TRUE) ? 0 : 1;
}
