// The command line as a user runs it: bin/Rvfexport on rvfgen recordings,
// its exit statuses, messages, output files and the info listing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/AviParser.h"
#include "TransferTestUtil.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"
#include "tests/support/Files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs Rvfexport with `args` (shell words), stdout and stderr apart.
// `prefix`, when given, is shell text run before it ("cd ... && ").
ToolRun Rvfexport(const std::string& args, const TempDir& dir, const std::string& prefix = "") {
  ToolRun r;
  std::string errFile = dir.Path() + "/stderr.txt";
  std::string command =
      prefix + testsupport::BinDir() + "/Rvfexport " + args + " 2>" + testsupport::ShellQuote(errFile);
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile);
  std::stringstream ss;
  ss << err.rdbuf();
  r.err = ss.str();
  return r;
}

std::string Q(const std::string& s) { return testsupport::ShellQuote(s); }

TEST(Cli, HelpTellsANewUserWhatToDo) {
  TempDir dir;
  // Without arguments Rvfexport is the dialog program (tests/gui covers it).
  ToolRun r = Rvfexport("--help", dir);
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"convert", "info", "Exit status", "CameraN/YYYYMMDD"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  ToolRun convert = Rvfexport("convert --help", dir);
  EXPECT_EQ(convert.status, 0);
  for (const char* word : {"--output", "--codec", "MS_MEPG4_v3", "INDEO_v51", "--code-page", "Ctrl-C"})
    EXPECT_NE(convert.out.find(word), std::string::npos) << word;
  ToolRun info = Rvfexport("info --help", dir);
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("--json"), std::string::npos);
}

TEST(Cli, ConvertWritesBesideTheRecordingByDefault) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--codec MJPG --width 640 --frames 12 --text-every 3");
  ASSERT_TRUE(rec.ok) << rec.path;
  ToolRun r = Rvfexport("convert -q " + Q(rec.path), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string avi = rec.path.substr(0, rec.path.size() - 3) + "avi";
  EXPECT_NE(r.out.find(avi), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("12 frames"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;  // no progress bar when stderr is no terminal
  testsupport::AviFile file = testsupport::ParseAviFile(avi);
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(file.chunks.size(), 12u);

  // A relative path from inside the day folder finds the archive as well.
  std::string cwd = fs::path(rec.path).parent_path().string();
  ToolRun relative = Rvfexport("convert -q -o ../../../rel.avi " + Q(fs::path(rec.path).filename().string()),
                           dir, "cd " + Q(cwd) + " && ");
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(testsupport::ParseAviFile(dir.Path() + "/rel.avi").chunks.size(), 12u);
}

TEST(Cli, EachFailureHasItsExitStatusAndMessage) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--frames 3");
  ASSERT_TRUE(rec.ok) << rec.path;
  std::string copy = dir.Path() + "/2003011509_01.rvf";  // outside any archive folder
  fs::copy_file(rec.path, copy);
  struct Case {
    const char* what;
    std::string args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"unknown option", "convert --bogus " + Q(rec.path), 2, "--bogus"},
      {"unknown codec", "convert --codec H264 " + Q(rec.path), 2, "H264"},
      {"unknown code page", "convert --code-page NOPE " + Q(rec.path), 2, "NOPE"},
      {"missing recording", "convert " + Q(dir.Path() + "/none.rvf"), 3, "no such recording"},
      {"not in an archive", "convert -o " + Q(dir.Path() + "/x.avi") + " " + Q(copy), 4,
       "Rvf file error !!"},
      {"no Indeo compressor", "convert --codec INDEO_v51 -o " + Q(dir.Path() + "/x.avi") + " " + Q(rec.path),
       5, "This computer doesn't support the CODEC!"},
      {"output folder missing", "convert -o " + Q(dir.Path() + "/no/x.avi") + " " + Q(rec.path), 5,
       "This computer doesn't support the CODEC!"},
      {"output is the recording", "convert -o " + Q(rec.path) + " " + Q(rec.path), 2, "recording itself"},
      {"info on a non-recording", "info " + Q(dir.Path() + "/stderr.txt"), 4, "not a recording"},
  };
  for (const Case& c : cases) {
    ToolRun r = Rvfexport(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << c.what;
  }
  EXPECT_TRUE(fs::exists(rec.path));
  EXPECT_FALSE(fs::exists(dir.Path() + "/x.avi"));
}

// Writes that fail (here past a file size limit) are not a success: the
// status says so and the message counts the frames that are in the file.
TEST(Cli, FailedWritesExitWithTheCountOfFramesWritten) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--codec MJPG --width 640 --frames 40");
  ASSERT_TRUE(rec.ok) << rec.path;
  // On two threads the writes fail on the writing thread: the same report.
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const std::string avi = dir.Path() + "/big" + threads + ".avi";
    ToolRun r = Rvfexport("convert -q --threads " + std::string(threads) + " -o " + Q(avi) + " " +
                              Q(rec.path),
                          dir, "ulimit -f 64 && ");
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("frames could not be written"), std::string::npos) << r.err;
    size_t holds = r.err.find("holds ");
    ASSERT_NE(holds, std::string::npos) << r.err;
    int written = std::atoi(r.err.c_str() + holds + 6);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 40);
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Cli, InfoDescribesARecordingAsTextAndJson) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive",
                         "--codec MP42 --width 640 --gop 4 --frames 10 --text-every 2 --audio", 3,
                         "2004022923");
  ASSERT_TRUE(rec.ok) << rec.path;
  // Anywhere on disk, and nothing is written beside it.
  std::string copy = dir.Path() + "/copy.rvf";
  fs::copy_file(rec.path, copy);
  ToolRun text = Rvfexport("info " + Q(copy), dir);
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* line : {"camera:        3", "hour:          2004-02-29 23:00", "frames:        10",
                           "first frame:   2004-02-29 23:00:00", "640x240 (10)", "MP42 (10)",
                           "caption texts: 5", "version:       0x04000003"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

  ToolRun json = Rvfexport("info --json " + Q(copy), dir);
  ASSERT_EQ(json.status, 0) << json.err;
  auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["camera"], 3);
  EXPECT_EQ(j["streams"]["video"], 10);
  EXPECT_EQ(j["streams"]["text"], 5);
  EXPECT_GT(j["streams"]["audio"].get<int>(), 0);
  EXPECT_EQ(j["indexBlocks"]["video"], 1);
  EXPECT_EQ(j["frames"], 10);
  EXPECT_EQ(j["codecs"]["MP42"], 10);
  EXPECT_EQ(j["frameSizes"]["640x240"], 10);
  EXPECT_EQ(j["framesInGroups"], 7);  // groups of 4: three key frames
  EXPECT_EQ(j["firstFrameTime"], "2004-02-29T23:00:00");
  EXPECT_EQ(j["lastFrameTime"], "2004-02-29T23:00:01");

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.Path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"archive", "copy.rvf", "stderr.txt"}));
}

}  // namespace
