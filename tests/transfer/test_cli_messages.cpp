// The codec libraries' own messages on the command line: hidden by default,
// with -v each line after its library's name. A damaged MS-MPEG-4 recording
// makes libavcodec describe every damaged frame it conceals.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "archive/RecordingFile.h"
#include "pipeline/Transfer.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ShellQuote;

// Rvfexport's exit status and the lines it wrote on stderr.
struct ToolRun {
  int status = -1;
  std::vector<std::string> errLines;
};

ToolRun Rvfexport(const std::string& args, const std::string& dir) {
  ToolRun r;
  const std::string errFile = dir + "/stderr.txt";
  std::string out;
  testsupport::RunCommand(testsupport::BuildProgram("Rvfexport") + " " + args + " 2>" +
                              ShellQuote(errFile),
                          out, &r.status);
  std::istringstream err(testsupport::ReadText(errFile));
  for (std::string line; std::getline(err, line);) r.errLines.push_back(line);
  return r;
}

// Scrambles the second half of frames 1 and 7 (a key frame and an inter
// frame of groups of six).
void DamageFrames(const std::string& path, const std::string& root) {
  rvf::CRecordingFile reader;
  reader.Initialize(1, 0, root, win::FALSE);
  ASSERT_TRUE(reader.OpenRecording(ParseFileHour(FileNameOfPath(path))));
  std::vector<rvf::FrameRecord> frames(1);
  ASSERT_TRUE(reader.ReadFirstFrame(&frames[0], nullptr, 0));
  for (int i = 1; i < 8; ++i) frames.push_back(reader.ReadNextFrame(nullptr, 0, frames.back(), 1));
  reader.Close();
  for (int index : {1, 7}) {
    const rvf::FrameRecord& f = frames[index];
    ASSERT_NE(f.chunk.sequence, -1);
    std::vector<std::uint8_t> noise(f.dataSize - f.dataSize / 2);
    std::uint32_t x = 2024u + static_cast<std::uint32_t>(index);
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    ASSERT_TRUE(testsupport::Patch(path, f.chunk.offset + f.dataOffset + f.dataSize / 2,
                                   noise.data(), noise.size()));
  }
}

TEST(CliMessages, LibraryMessagesOnlyWithVerbose) {
  testsupport::TempDir dir;
  const std::string root = dir.Path() + "/archive";
  auto rec = testsupport::Rvfgen(root, "--codec MP42 --frames 12 --gop 6");
  ASSERT_TRUE(rec.ok) << rec.output;
  DamageFrames(rec.path, root);

  const std::string quiet = dir.Path() + "/quiet.avi", verbose = dir.Path() + "/verbose.avi";
  ToolRun hidden = Rvfexport("convert -q -o " + ShellQuote(quiet) + " " + ShellQuote(rec.path),
                         dir.Path());
  EXPECT_TRUE(testsupport::ReadFile(quiet).size() > 0);
  for (const std::string& line : hidden.errLines) {
    EXPECT_EQ(line.find("libavcodec"), std::string::npos) << line;
    EXPECT_EQ(line.find(" @ 0x"), std::string::npos) << line;  // libavutil's own format
  }

  ToolRun shown = Rvfexport("convert -q -v -o " + ShellQuote(verbose) + " " + ShellQuote(rec.path),
                        dir.Path());
  EXPECT_EQ(shown.status, hidden.status);
  int fromLibavcodec = 0;
  for (const std::string& line : shown.errLines) {
    EXPECT_EQ(line.find(" @ 0x"), std::string::npos) << line;
    fromLibavcodec += line.rfind("libavcodec: ", 0) == 0;
  }
  EXPECT_GT(fromLibavcodec, 0);
  // The messages change nothing else: the same frames are written.
  EXPECT_EQ(testsupport::ReadFile(quiet), testsupport::ReadFile(verbose));
}

}  // namespace
