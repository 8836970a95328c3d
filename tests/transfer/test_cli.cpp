// The command line as a user runs it: bin/Rvfexport on rvfgen recordings,
// its exit statuses, messages, output files and the info listing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/AviParser.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/Files.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"
#include "tests/support/RecordingFixture.h"
#include "TransferTestUtil.h"
#include "archive/RecordingFile.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// status stays -1 when the shell could not be started or the program did not exit normally.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs Rvfexport with `args` (shell words), stdout and stderr apart.
// `prefix`, when given, is shell text run before it ("cd ... && ").
ToolRun Rvfexport(const std::string& args, const TempDir& dir, const std::string& prefix = "") {
  // popen captures only stdout, so stderr goes to stderr.txt in the test's folder; that file then
  // shows up in folder listings and snapshots.
  ToolRun r;
  std::string errFile = dir.Path() + "/stderr.txt";
  std::string command =
      prefix + testsupport::BinDir() + "/Rvfexport " + args + " 2>" + testsupport::ShellQuote(errFile);
  // popen runs the command through the shell, which is what lets `prefix` hold cd, ulimit or
  // environment assignments.
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // stdout is read to its end before pclose; pclose gives a wait status, turned into the exit code
  // only for a normal exit.
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The "2>" redirection truncates the file, so r.err holds only this run's messages.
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
  // The help is expected to carry both spellings of the MPEG-4 v3 name, "MS_MEPG4_v3" and
  // "MS_MPEG4_v3".
  for (const char* word : {"--output", "-y,--overwrite", "-n,--no-overwrite", "--codec", "mp42",
                           "FourCC \"MP42\"", "MS_MEPG4_v3", "MS_MPEG4_v3", "indeo5", "FourCC \"iv50\"",
                           "INDEO_v51", "--fps", "recorded", "--code-page", "Ctrl-C", "line 240",
                           "middle of 640x480", "undecodable", "  9  "})
    EXPECT_NE(convert.out.find(word), std::string::npos) << word;
  // Captions can be raised by a line base, so the help must not say they sit at the bottom.
  EXPECT_EQ(convert.out.find("at the bottom,"), std::string::npos) << "captions are not always at the bottom";
  ToolRun info = Rvfexport("info --help", dir);
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("--json"), std::string::npos);
}

TEST(Cli, ConvertFindsARelativePathAndPrintsWhatItWrote) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--codec MJPG --width 640 --frames 12 --text-every 3");
  ASSERT_TRUE(rec.ok) << rec.path;
  // From inside the day folder, to a place outside the archive.
  std::string cwd = fs::path(rec.path).parent_path().string();
  // The day folder is dir/archive/Camera1/20030115, so ../../../rel.avi resolves to dir/rel.avi,
  // outside the archive.
  ToolRun r = Rvfexport("convert -q -o ../../../rel.avi " + Q(fs::path(rec.path).filename().string()),
                        dir, "cd " + Q(cwd) + " && ");
  EXPECT_EQ(r.status, 0) << r.err;
  // The output line repeats the path as the user gave it, not an absolute one.
  EXPECT_EQ(r.out, "../../../rel.avi: 12 frames\n");
  EXPECT_TRUE(r.err.empty()) << r.err;  // no progress bar when stderr is no terminal
  testsupport::AviFile file = testsupport::ParseAviFile(dir.Path() + "/rel.avi");
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(file.chunks.size(), 12u);
}

// The dialog's default compressor from the command line: Indeo Video 5 that
// ffprobe reads back, every frame, with a key frame every 15.
TEST(Cli, ConvertsToIndeo) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--codec MJPG --width 640 --frames 40 --text-every 5");
  ASSERT_TRUE(rec.ok) << rec.path;
  const std::string avi = dir.Path() + "/indeo.avi";
  ToolRun r = Rvfexport("convert -q --codec INDEO_v51 -o " + Q(avi) + " " + Q(rec.path), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  testsupport::ProbeResult probe = testsupport::ProbeVideo(avi);
  ASSERT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.codec, "indeo5");
  EXPECT_EQ(probe.width, 640);
  EXPECT_EQ(probe.height, 480);
  EXPECT_EQ(probe.readFrames, 40) << probe.output;
  const std::vector<bool> keys = testsupport::ProbeKeyFlags(avi);
  ASSERT_EQ(keys.size(), 40u);
  // 40 frames with a key frame every 15 means key frames at 0, 15 and 30 only.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], i % 15 == 0) << i;
  testsupport::AviFile file = testsupport::ParseAviFile(avi);
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(file.strh.fccHandler, testsupport::FourCC("iv50"));

  // On a machine without the Indeo compressor the conversion says so.
  ToolRun missing = Rvfexport("convert --codec INDEO_v51 -o " + Q(dir.Path() + "/x.avi") + " " + Q(rec.path), dir,
                              "RVF_VFW_DRIVERS=MP42 ");
  EXPECT_EQ(missing.status, 5) << missing.err;
  EXPECT_NE(missing.err.find("no such compressor is installed here; use --codec mp42"), std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(dir.Path() + "/x.avi"));
}

TEST(Cli, EachFailureHasItsExitStatusAndMessage) {
  TempDir dir;
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive", "--frames 3");
  ASSERT_TRUE(rec.ok) << rec.path;
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string message;
  };
  // Usage errors give 2, a missing or folder recording gives 3, a non-recording for info gives 4,
  // and output folder problems give 5; every failure must leave stdout empty.
  const Case cases[] = {
      {"unknown option", "convert --bogus " + Q(rec.path), 2, "--bogus"},
      {"unknown codec", "convert --codec H264 " + Q(rec.path), 2, "H264"},
      {"unknown code page", "convert --code-page NOPE " + Q(rec.path), 2, "NOPE"},
      {"bad rate", "convert --fps 61 " + Q(rec.path), 2, "from 1 to 60"},
      {"missing recording", "convert " + Q(dir.Path() + "/none.rvf"), 3, "no such file"},
      {"a folder as the recording", "convert " + Q(dir.Path() + "/archive"), 3,
       "is a folder: name one recording file (.rvf) in it, for example"},
      {"output folder missing", "convert -o " + Q(dir.Path() + "/no/x.avi") + " " + Q(rec.path), 5,
       "the folder " + dir.Path() + "/no does not exist"},
      {"output is a folder", "convert -o " + Q(dir.Path()) + " " + Q(rec.path), 5, "it is a folder"},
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
  EXPECT_FALSE(fs::exists(dir.Path() + "/no"));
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
    // atoi starts reading just past the 6 characters of "holds ", at the count of frames in the
    // file.
    int written = std::atoi(r.err.c_str() + holds + 6);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 40);
    EXPECT_TRUE(r.out.empty());
  }
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Maps each regular file's path, relative to `dir`, to its bytes; an iteration error simply ends
  // the walk.
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(it->path(), dir).string()] = bytes.str();
  }
  return files;
}

// One conversion as a user meets it: files laid out under a fresh folder,
// one run of Rvfexport, what it must answer, and what it may leave behind:
// the output named and nothing else, every other file's bytes unchanged.
struct Command {
  Command(std::string a, std::string p = {}) : args(std::move(a)), prefix(std::move(p)) {}
  std::string args;    // after "Rvfexport convert -q"
  std::string prefix;  // shell text before the program ("cd ... && ", "VAR=... ")
};
struct NamedCase {
  const char* name;
  std::function<Command(const std::string& dir)> prepare;
  // dwScale is always 100, so 600 means 6 frames per second and 1250 means 12.5.
  int status;
  std::vector<std::string> messages;  // on stderr; none at all when empty
  const char* output;                 // written, relative to the folder; nullptr = nothing
  int frames;                         // in the output
  std::uint32_t rate;                 // its dwRate over dwScale 100
};

testsupport::MjpgRecording Mjpg(int frames = 9, double fps = 6) {
  testsupport::MjpgRecording s;
  s.frames = frames;
  s.fps = fps;
  return s;
}

// Writes a recording, failing the test when it cannot.
std::string Write(const std::string& path, const testsupport::MjpgRecording& shape) {
  EXPECT_TRUE(testsupport::WriteMjpgRecording(path, shape)) << path;
  return path;
}

// A recording in the archive under dir, with its hour log as the recorder keeps it.
std::string InArchive(const std::string& dir, const testsupport::MjpgRecording& shape = Mjpg()) {
  // The recording is placed where the recorder keeps it; opening it and its hour log through the
  // archive reader expects the .log file beside it, which the hour-log cases copy.
  const std::string path = Write(testsupport::LayoutPath(dir + "/archive", shape), shape);
  rvf::CRecordingFile reader;
  reader.Initialize(shape.camera, 0, dir + "/archive", win::FALSE);
  const platform::TimeValue hour = platform::MakeLocalTime(shape.year, shape.month, shape.day, shape.hour, 0, 0);
  EXPECT_TRUE(reader.OpenRecording(hour));
  EXPECT_TRUE(reader.OpenLog(hour));
  return path;
}

std::string Out(const std::string& dir) { return " -o " + Q(dir + "/out.avi") + " "; }

const NamedCase kNamedCases[] = {
    {"LooseCopyWithAnOddName",
     [](const std::string& d) { return Command{Out(d) + Q(Write(d + "/case/exhibit 7.RVF", Mjpg()))}; },
     0, {}, "out.avi", 9, 600},
    {"DecoyAtTheLayoutPath",
     [](const std::string& d) {
       // A different recording (5 frames, another seed) sits at the layout path; the 9 frames
       // expected show that the file named is converted, not the one its name points to.
       testsupport::MjpgRecording decoy = Mjpg(5);
       decoy.seed = 2;
       Write(testsupport::LayoutPath(d + "/case", decoy), decoy);
       return Command{Out(d) + Q(Write(d + "/case/a/b/2024031515_02.rvf", Mjpg()))};
     },
     0, {}, "out.avi", 9, 600},
    {"NameSaysAnotherHour",
     [](const std::string& d) {
       // The name says hour 16 while the stamps say 15, so a warning is expected but the stamps
       // win and the run succeeds.
       return Command{Out(d) + Q(Write(d + "/archive/Camera2/20240315/2024031516_02.rvf", Mjpg()))};
     },
     0, {"says hour 2024-03-15 16:00", "stamps say hour 2024-03-15 15:00", "the stamps are used"}, "out.avi", 9, 600},
    {"NameSaysAnotherCamera",
     [](const std::string& d) {
       return Command{Out(d) + Q(Write(d + "/archive/Camera5/20240315/2024031515_05.rvf", Mjpg()))};
     },
     0, {"says camera 5", "stamps say camera 2"}, "out.avi", 9, 600},
    {"AnExistingOutputIsKept",
     [](const std::string& d) {
       // The existing file is in the "before" snapshot, so the final comparison proves its bytes
       // were kept.
       std::ofstream(d + "/out.avi") << "someone's file";
       return Command{Out(d) + Q(InArchive(d))};
     },
     2, {"out.avi exists; add -y"}, nullptr, 0, 0},
    {"DashYReplacesIt",
     [](const std::string& d) {
       std::ofstream(d + "/out.avi") << "someone's file";
       return Command{"-y" + Out(d) + Q(InArchive(d))};
     },
     0, {}, "out.avi", 9, 600},
    {"AnotherRecordingIsRefusedEvenWithDashY",
     [](const std::string& d) {
       // The target is a real recording of hour 16, which -y must not replace.
       testsupport::MjpgRecording other = Mjpg(3);
       other.hour = 16;
       const std::string target = InArchive(d, other);
       return Command{"-y -o " + Q(target) + " " + Q(InArchive(d))};
     },
     2, {"is a recording", "even with -y"}, nullptr, 0, 0},
    {"AnHourLogIsRefusedEvenWithDashY",
     [](const std::string& d) {
       const std::string rec = InArchive(d);
       return Command{"-y -o " + Q(rec.substr(0, rec.size() - 4) + ".log") + " " + Q(rec)};
     },
     2, {"is an hour log", "even with -y"}, nullptr, 0, 0},
    {"AnHourLogUnderAnotherNameIsRefused",
     [](const std::string& d) {
       const std::string rec = InArchive(d);
       // An hour log copied under an .avi name is still recognised by its content and refused.
       fs::copy_file(rec.substr(0, rec.size() - 4) + ".log", d + "/notes.avi");
       return Command{"-y -o " + Q(d + "/notes.avi") + " " + Q(rec)};
     },
     2, {"is an hour log"}, nullptr, 0, 0},
    {"InsideTheArchiveIsRefusedEvenWithDashY",
     [](const std::string& d) { return Command{"-y -o " + Q(d + "/archive/Camera2/../x.avi") + " " + Q(InArchive(d))}; },
     2, {"lies inside the archive", "even with -y"}, nullptr, 0, 0},
    {"DefaultOutputInsideTheArchiveIsRefused",
     [](const std::string& d) {
       const std::string rec = InArchive(d);
       // Without -o the output is named after the recording with .avi in the current folder, here
       // the day folder inside the archive.
       return Command{Q(fs::path(rec).filename().string()), "cd " + Q(fs::path(rec).parent_path().string()) + " && "};
     },
     2, {"2024031515_02.avi lies inside the archive"}, nullptr, 0, 0},
    {"DefaultOutputInTheCurrentFolder",
     [](const std::string& d) {
       fs::create_directory(d + "/work");
       return Command{Q(InArchive(d)), "cd " + Q(d + "/work") + " && "};
     },
     0, {}, "work/2024031515_02.avi", 9, 600},
    {"MissingEngineFolder",
     [](const std::string& d) {
       fs::create_directory(d + "/engines");
       // An empty engine folder leaves no MJPG decoder, so the run ends with status 8 before any
       // file is written.
       return Command{Out(d) + Q(InArchive(d)), "KVX_ENGINE_DIR=" + Q(d + "/engines") + " "};
     },
     8, {"no decoder for the recording's MJPG frames", "ijl15.dll (libijl15.so)", "/engines (KVX_ENGINE_DIR)",
         "nothing was written"}, nullptr, 0, 0},
    {"DamagedFrameInTheMiddle",
     [](const std::string& d) {
       testsupport::MjpgRecording damaged = Mjpg();
       // Frame 4 at 6 frames per second was recorded 4 / 6 = 0.667 s into the hour; the output
       // still gets all 9 frames, with status 9.
       damaged.damagedFrame = 4;
       return Command{Out(d) + Q(Write(d + "/damaged.rvf", damaged))};
     },
     9, {"converted with 1 undecodable frame;", "frame 4 (recorded 2024-03-15 15:00:00.667): the MJPG decoder"},
     "out.avi", 9, 600},
    {"TwoFramesPerSecondPlayAtSix",
     [](const std::string& d) { return Command{Out(d) + Q(Write(d + "/slow.rvf", Mjpg(12, 2)))}; },
     0, {"made at 2 frames per second, but the AVI file plays at 6", "--fps recorded"}, "out.avi", 12, 600},
    {"TwoFramesPerSecondAsRecorded",
     [](const std::string& d) { return Command{"--fps recorded" + Out(d) + Q(Write(d + "/slow.rvf", Mjpg(12, 2)))}; },
     0, {}, "out.avi", 12, 200},
    {"TwentyFiveFramesPerSecondPlayAtSix",
     [](const std::string& d) { return Command{Out(d) + Q(Write(d + "/fast.rvf", Mjpg(50, 25)))}; },
     0, {"made at 25 frames per second, but the AVI file plays at 6"}, "out.avi", 50, 600},
    {"TwentyFiveFramesPerSecondAsRecorded",
     [](const std::string& d) {
       // The rate keyword and codec name are given in mixed case and still accepted; 25 frames per
       // second as recorded gives dwRate 2500.
       return Command{"--fps RECORDED --codec Ms_Mpeg4_V3" + Out(d) + Q(Write(d + "/fast.rvf", Mjpg(50, 25)))};
     },
     0, {}, "out.avi", 50, 2500},
    {"AnyRateFromOneToSixty",
     [](const std::string& d) { return Command{"--fps 12.5 --codec mp42" + Out(d) + Q(Write(d + "/r.rvf", Mjpg(12, 12.5)))}; },
     0, {}, "out.avi", 12, 1250},
};

// gtest then prints a case by its name rather than by its bytes.
void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class NamedRecording : public testing::TestWithParam<NamedCase> {};

TEST_P(NamedRecording, ConvertsExactlyTheFileNamedAndHarmsNothing) {
  const NamedCase& c = GetParam();
  TempDir dir;
  const Command command = c.prepare(dir.Path());
  // Taken after `prepare`, so files the case set up, an existing output among them, count as
  // already there.
  auto before = Snapshot(dir.Path());
  ToolRun r = Rvfexport("convert -q " + command.args, dir, command.prefix);

  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
  if (c.messages.empty()) {
    EXPECT_EQ(r.err, "");
  }

  auto after = Snapshot(dir.Path());
  // Only the helper writes stderr.txt, so it is left out of the comparison.
  after.erase("stderr.txt");
  if (c.output != nullptr) {
    ASSERT_TRUE(after.count(c.output)) << c.output;
    // Dropped from both maps, so a replaced output (the -y case) does not count as a changed file.
    after.erase(c.output);
    before.erase(c.output);
    testsupport::AviFile avi = testsupport::ParseAviFile(dir.Path() + "/" + c.output);
    ASSERT_TRUE(avi.ok) << avi.error;
    EXPECT_EQ(static_cast<int>(avi.chunks.size()), c.frames);
    EXPECT_EQ(avi.strh.scale, 100u);
    EXPECT_EQ(avi.strh.rate, c.rate);
    // Only the file name is searched for, since stdout repeats the path in whatever form it was
    // given.
    const std::string said = fs::path(c.output).filename().string() + ": " + std::to_string(c.frames) + " frames";
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.out, "");
  }
  // Nothing else written, nothing changed: no hour log, no file in the archive.
  EXPECT_EQ(after, before);
}

// Test names come from the case names, which must therefore be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cli, NamedRecording, testing::ValuesIn(kNamedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, InfoDescribesARecordingAsTextAndJson) {
  TempDir dir;
  // Camera 3, hour 23 on a leap day; groups of 4 and a caption every second frame give 3 key
  // frames and 5 captions for 10 frames.
  auto rec = testsupport::Rvfgen(dir.Path() + "/archive",
                         "--codec MP42 --width 640 --gop 4 --frames 10 --text-every 2 --audio", 3,
                         "2004022923");
  ASSERT_TRUE(rec.ok) << rec.path;
  // Anywhere on disk, and nothing is written beside it.
  std::string copy = dir.Path() + "/copy.rvf";
  fs::copy_file(rec.path, copy);
  ToolRun text = Rvfexport("info " + Q(copy), dir);
  ASSERT_EQ(text.status, 0) << text.err;
  // At 6 frames per second the tenth frame comes 9 / 6 = 1.5 s into the hour, hence 23:00:01.500.
  for (const char* line : {"camera:        3", "hour:          2004-02-29 23:00", "frames:        10",
                           "first frame:   2004-02-29 23:00:00.000", "last frame:    2004-02-29 23:00:01.500",
                           "recorded rate: 6.00 frames per second", "file name:     - (not named",
                           "audio:         ", "chunks (not converted)", "640x240 (10)", "MP42 (10)",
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
  // Key frames at 0, 4 and 8 leave 10 - 3 = 7 frames inside groups.
  EXPECT_EQ(j["framesInGroups"], 7);  // groups of 4: three key frames
  EXPECT_EQ(j["firstFrameTime"], "2004-02-29T23:00:00");
  // The whole-second field drops the milliseconds, so 1.5 s reads 23:00:01.
  EXPECT_EQ(j["lastFrameTime"], "2004-02-29T23:00:01");
  EXPECT_EQ(j["firstRecordedTime"], "2004-02-29T23:00:00.000");
  EXPECT_EQ(j["lastRecordedTime"], "2004-02-29T23:00:01.500");
  EXPECT_DOUBLE_EQ(j["recordedRate"].get<double>(), 6.0);
  EXPECT_EQ(j["header"]["camera"], 3);
  EXPECT_EQ(j["header"]["hour"], "2004-02-29T23:00:00");
  // "copy.rvf" does not follow the recorder's naming, so the name gives neither camera nor hour.
  EXPECT_TRUE(j["name"]["camera"].is_null());
  EXPECT_TRUE(j["name"]["hour"].is_null());
  EXPECT_EQ(j["audioChunks"], j["streams"]["audio"]);
  EXPECT_EQ(j["audioConverted"], false);

  // A name that says another camera and hour than the header.
  const std::string renamed = dir.Path() + "/2004030101_07.rvf";
  fs::rename(copy, renamed);
  ToolRun disagree = Rvfexport("info " + Q(renamed), dir);
  ASSERT_EQ(disagree.status, 0) << disagree.err;
  EXPECT_NE(disagree.out.find("file name:     hour 2004-03-01 01:00, camera 7 (DISAGREES with the header: "
                              "hour and camera; the header's values are used)"),
            std::string::npos)
      << disagree.out;
  auto k = nlohmann::json::parse(Rvfexport("info --json " + Q(renamed), dir).out);
  EXPECT_EQ(k["name"]["camera"], 7);
  EXPECT_EQ(k["name"]["hour"], "2004-03-01T01:00:00");
  EXPECT_EQ(k["nameAgrees"]["camera"], false);
  EXPECT_EQ(k["nameAgrees"]["hour"], false);
  // Named back so that the folder listing below finds copy.rvf.
  fs::rename(renamed, copy);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.Path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  // Only these three entries may be there: info wrote nothing beside the recording, and stderr.txt
  // is the helper's.
  EXPECT_EQ(left, (std::vector<std::string>{"archive", "copy.rvf", "stderr.txt"}));
}

}  // namespace
