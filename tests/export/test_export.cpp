// "Rvfexport export" end to end: case archives written with the recording
// writer (frames taken from rvfgen recordings, so they are real MJPG and
// MS-MPEG-4 v2 data), exported by the program, and the outputs checked
// with ffprobe and our own AVI parser, the native frames by SHA-256, the
// sidecar and subtitle rows, the report's totals, the archive's bytes, and
// -j 1 against -j 2.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/support/AviParser.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"
#include "archive/RecordingFile.h"
#include "archive/RecordingWriter.h"
#include "export/Plan.h"
#include "pipeline/Sha256.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::ReadText;
using nlohmann::json;

std::string Q(const std::string& s) { return testsupport::ShellQuote(s); }

struct ToolRun {
  int status = -1;
  std::string out, err;
};

ToolRun Rvfexport(const std::string& args, const std::string& scratch) {
  ToolRun r;
  const std::string errFile = scratch + "/stderr.txt";
  const std::string command = testsupport::BinDir() + "/Rvfexport " + args + " 2>" + Q(errFile);
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile);
  std::stringstream ss;
  ss << err.rdbuf();
  r.err = ss.str();
  return r;
}


std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  return fields;
}

// Every file under `root` with its SHA-256.
std::map<std::string, std::string> Fingerprint(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string sha;
    Sha256File(e.path().string(), sha);
    files[e.path().string()] = sha;
  }
  return files;
}

// Frames of real recordings that case archives are made of.
struct StockFrame {
  rvf::FrameRecord record;
  std::vector<std::uint8_t> data;
  std::string text;
};

std::vector<StockFrame> ReadStock(const std::string& path) {
  std::vector<StockFrame> frames;
  rvf::CRecordingFile reader;
  if (!reader.OpenFile(path)) return frames;
  std::vector<std::uint8_t> data(230400);
  rvf::FrameRecord r{};
  if (!reader.ReadFirstFrame(&r, data.data(), data.size())) return frames;
  while (r.chunk.sequence != -1) {
    StockFrame f{r, std::vector<std::uint8_t>(data.begin(), data.begin() + r.dataSize), {}};
    rvf::TextRecord text{};
    reader.ReadFrameText(r, &text, &f.text);
    frames.push_back(std::move(f));
    r = reader.ReadNextFrame(data.data(), data.size(), r, 1);
  }
  return frames;
}

// How a case recording is made: which stock frames, at which recorded times.
struct Recording {
  int camera = 1;
  int year = 2003, month = 1, day = 15, hour = 14;
  int startMs = 0;        // recorded time of the first frame within the hour
  int stepMs = 500;       // between frames
  int frames = 20;
  bool mp42 = false;
  bool reversed = false;  // the stock frames backwards: another recording
  int junkAt = -1;        // this frame's data is not a picture
};

class ExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_stock = new TempDir("rvf-export-stock");
    auto mjpg = testsupport::Rvfgen(s_stock->Path(), "--codec MJPG --width 320 --frames 30 --text-every 4", 1);
    auto mp42 = testsupport::Rvfgen(s_stock->Path(), "--codec MP42 --width 320 --frames 30 --gop 6", 2);
    ASSERT_TRUE(mjpg.ok && mp42.ok);
    s_mjpg = new std::vector<StockFrame>(ReadStock(mjpg.path));
    s_mp42 = new std::vector<StockFrame>(ReadStock(mp42.path));
    ASSERT_EQ(s_mjpg->size(), 30u);
    ASSERT_EQ(s_mp42->size(), 30u);
  }
  static void TearDownTestSuite() {
    delete s_mjpg;
    delete s_mp42;
    delete s_stock;
  }

  // Writes the recording with CRecordingWriter, at `path` or, when empty,
  // at its place in the archive `root`. Returns its path.
  std::string Write(const Recording& c, const std::string& root, std::string path = "") {
    char day[16], name[32];
    std::snprintf(day, sizeof day, "%04d%02d%02d", c.year, c.month, c.day);
    std::snprintf(name, sizeof name, "%s%02d_%02d.rvf", day, c.hour, c.camera);
    if (path.empty()) path = root + "/Camera" + std::to_string(c.camera) + "/" + day + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    const std::vector<StockFrame>& stock = c.mp42 ? *s_mp42 : *s_mjpg;
    rvf::CRecordingWriter writer;
    EXPECT_TRUE(writer.Create(path, c.camera, platform::MakeLocalTime(c.year, c.month, c.day, c.hour, 0, 0), 0));
    std::vector<std::uint8_t> junk(700, 0x4A);
    for (int i = 0; i < c.frames; ++i) {
      const StockFrame& s = stock[static_cast<std::size_t>(c.reversed ? c.frames - 1 - i : i)];
      const int ms = c.startMs + i * c.stepMs;
      rvf::FrameInput in;
      in.clock = rvf::PackClockFields(ms / 60000, ms / 1000 % 60, ms % 1000);
      in.width = s.record.width;
      in.height = s.record.height;
      in.codec = s.record.codec;
      in.role = !c.mp42 ? rvf::GroupRole::Alone
                        : s.record.groupOffset == 0 ? rvf::GroupRole::Key : rvf::GroupRole::Delta;
      in.data = i == c.junkAt ? std::span<const std::uint8_t>(junk) : std::span<const std::uint8_t>(s.data);
      rvf::CaptionText text;
      if (!s.text.empty()) {
        text.text = s.text;
        in.text = &text;
      }
      EXPECT_TRUE(writer.AddFrame(in));
    }
    EXPECT_TRUE(writer.Finish());
    return path;
  }

  json Report(const std::string& outdir) { return json::parse(ReadText(outdir + "/report.json")); }

  TempDir m_dir{"rvf-export"};
  std::string m_root = m_dir.Path() + "/case/archive";
  static TempDir* s_stock;
  static std::vector<StockFrame>* s_mjpg;
  static std::vector<StockFrame>* s_mp42;
};

TempDir* ExportTest::s_stock = nullptr;
std::vector<StockFrame>* ExportTest::s_mjpg = nullptr;
std::vector<StockFrame>* ExportTest::s_mp42 = nullptr;

// Two cameras, each recorded across an hour boundary: one output per camera
// joins both hour files. Everything the outputs say is checked against the
// recordings, and -j 2 writes the same bytes as -j 1.
TEST_F(ExportTest, SpansAcrossTheHourJoinEveryFrameAndMatchTheRecordings) {
  if (!testsupport::HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  const int last = 3600000 - 10 * 500;  // the last 10 frames of hour 14
  std::vector<std::string> files = {
      Write({.camera = 1, .hour = 14, .startMs = last, .frames = 10}, m_root),
      Write({.camera = 1, .hour = 15, .startMs = 0, .frames = 12}, m_root),
      Write({.camera = 2, .hour = 14, .startMs = last, .frames = 10, .mp42 = true}, m_root),
      Write({.camera = 2, .hour = 15, .startMs = 0, .frames = 12, .mp42 = true}, m_root)};
  const auto before = Fingerprint(m_dir.Path() + "/case");

  const std::string out1 = m_dir.Path() + "/out1", out2 = m_dir.Path() + "/out2";
  ToolRun one = Rvfexport("export " + Q(m_root) + " -O " + Q(out1) + " --native -j 1 -q", m_dir.Path());
  ASSERT_EQ(one.status, 0) << one.err;
  ToolRun two = Rvfexport("export " + Q(m_root) + " -O " + Q(out2) + " --native -j 2 -q", m_dir.Path());
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(Fingerprint(m_dir.Path() + "/case"), before) << "the archive changed";

  // The same bytes whatever -j is; only the reports differ (wall clock).
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out1)) names.insert(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u * 4 + 2) << "4 files per camera and the two reports";
  for (const std::string& name : names) {
    if (name.rfind("report.", 0) == 0) continue;
    EXPECT_EQ(ReadText(out1 + "/" + name), ReadText(out2 + "/" + name)) << name;
  }
  EXPECT_FALSE(fs::exists(out1 + "/parts"));

  const json report = Report(out1);
  for (int camera : {1, 2}) {
    SCOPED_TRACE("camera " + std::to_string(camera));
    const std::string stem = out1 + "/cam0" + std::to_string(camera) + "_20030115_145955";
    // Viewing copy: every frame, as convert makes it.
    testsupport::ProbeResult viewing = testsupport::ProbeVideo(stem + ".avi");
    EXPECT_EQ(viewing.codec, "msmpeg4v2");
    EXPECT_EQ(viewing.readFrames, 22);
    EXPECT_EQ(viewing.frameRate, "6/1");
    testsupport::AviFile parsed = testsupport::ParseAviFile(stem + ".avi");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.chunks.size(), 22u);
    ASSERT_FALSE(parsed.Index().empty());
    EXPECT_TRUE(parsed.Index()[0].key);
    EXPECT_TRUE(parsed.Index()[10].key) << "the second hour's segment starts with a key frame";

    // Native copy: the recorded data byte for byte, in order, key frames
    // where groups start; FFmpeg decodes it.
    testsupport::AviFile native = testsupport::ParseAviFile(stem + ".native.avi");
    ASSERT_TRUE(native.ok) << native.error;
    EXPECT_EQ(testsupport::FourCCText(native.strh.fccHandler), camera == 1 ? "MJPG" : "MP42");
    EXPECT_EQ(testsupport::ProbeVideo(stem + ".native.avi").readFrames, 22);
    const std::vector<std::uint8_t> nativeBytes = testsupport::ReadFile(stem + ".native.avi");
    std::vector<StockFrame> recorded = ReadStock(files[static_cast<std::size_t>(2 * (camera - 1))]);
    for (const StockFrame& f : ReadStock(files[static_cast<std::size_t>(2 * (camera - 1) + 1)])) recorded.push_back(f);
    ASSERT_EQ(native.chunks.size(), recorded.size());
    const std::vector<std::string> rows = Lines(ReadText(stem + ".frames.csv"));
    ASSERT_EQ(rows.size(), recorded.size() + 1);
    EXPECT_EQ(rows[0], "frame,recorded_time,camera,source,record_offset,sequence,codec,width,height,data_bytes,sha256,status");
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      const auto& chunk = native.chunks[i];
      std::vector<std::uint8_t> data(nativeBytes.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 8),
                                     nativeBytes.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 8 + chunk.size));
      EXPECT_EQ(data, recorded[i].data) << "native frame " << i;
      EXPECT_EQ(native.Index()[i].key, recorded[i].record.groupOffset == 0) << i;
      const std::vector<std::string> f = Split(rows[i + 1]);
      ASSERT_EQ(f.size(), 12u) << rows[i + 1];
      EXPECT_EQ(f[0], std::to_string(i));
      EXPECT_EQ(f[2], std::to_string(camera));
      EXPECT_EQ(f[4], std::to_string(recorded[i].record.chunk.offset));
      EXPECT_EQ(f[6], camera == 1 ? "MJPG" : "MP42");
      EXPECT_EQ(f[9], std::to_string(recorded[i].data.size()));
      EXPECT_EQ(f[10], Sha256Hex(recorded[i].data));
      EXPECT_EQ(f[11], "ok");
    }
    EXPECT_EQ(Split(rows[1])[1], "2003-01-15T14:59:55.000");
    EXPECT_EQ(Split(rows[11])[1], "2003-01-15T15:00:00.000");
    EXPECT_EQ(Split(rows[11])[3], "archive/Camera" + std::to_string(camera) + "/20030115/2003011515_0" +
                                      std::to_string(camera) + ".rvf");

    // Subtitles: one cue per viewing frame, at 6 per second.
    const std::vector<std::string> srt = Lines(ReadText(stem + ".srt"));
    ASSERT_GE(srt.size(), 4u);
    EXPECT_EQ(srt[0], "1");
    EXPECT_EQ(srt[1], "00:00:00,000 --> 00:00:00,166");
    EXPECT_EQ(srt[2], "2003-01-15 14:59:55.000");
    if (camera == 1) {
      EXPECT_EQ(srt[3], "POS 03  RECEIPT 000000") << "the caption text of the first frame";
    }
    EXPECT_EQ(std::count(srt.begin(), srt.end(), std::string()), 22);
  }
  // The report: inputs with their hashes, outputs with theirs, totals.
  ASSERT_EQ(report["inputs"].size(), 4u);
  for (const auto& input : report["inputs"]) {
    std::string sha;
    Sha256File(input["path"], sha);
    EXPECT_EQ(input["sha256"], sha);
    EXPECT_EQ(input["frames"].get<int>() == 10 || input["frames"].get<int>() == 12, true);
  }
  EXPECT_EQ(report["outputs"].size(), 8u);
  for (const auto& output : report["outputs"]) {
    std::string sha;
    Sha256File(out1 + "/" + output["path"].get<std::string>(), sha);
    EXPECT_EQ(output["sha256"], sha) << output["path"];
  }
  for (const auto& camera : report["cameras"]) {
    EXPECT_EQ(camera["frames_selected"], 22);
    EXPECT_EQ(camera["frames_written"], 22);
  }
  EXPECT_TRUE(report["gaps"].empty());
  EXPECT_TRUE(report["damaged"].empty());
  EXPECT_TRUE(report["complete"]);
  const std::vector<std::string> text = Lines(ReadText(out1 + "/report.txt"));
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text[text.size() - 2], "camera 1: frames selected 22, written 22");
  EXPECT_EQ(text.back(), "camera 2: frames selected 22, written 22");
}

// Selection by camera and time, gaps, an MP42 group cut by --from, a junk
// frame, and per-hour outputs, in one table of cases over one archive.
TEST_F(ExportTest, SelectionGapsLeadInAndDamage) {
  if (!testsupport::HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  Write({.camera = 3, .hour = 14, .startMs = 0, .frames = 20}, m_root);
  Write({.camera = 3, .hour = 16, .startMs = 0, .frames = 20, .junkAt = 7}, m_root);  // two hours later
  Write({.camera = 5, .hour = 14, .startMs = 60000, .stepMs = 1000, .frames = 24, .mp42 = true}, m_root);

  struct Case {
    const char* name;
    std::string options;
    int status;
    std::vector<std::pair<std::string, int>> viewing;  // output, frames
    int leadIn;    // lead-in rows over all sidecars
    int damaged;
    int gaps;
  };
  const Case cases[] = {
      {"everything", "", 9, {{"cam03_20030115_140000", 20}, {"cam03_20030115_160000", 20}, {"cam05_20030115_140100", 24}}, 0, 1, 1},
      {"camera and time, cut inside an MP42 group", "--camera 5 --from '2003-01-15 14:01:08' --to '2003-01-15 14:01:20'",
       0, {{"cam05_20030115_140108", 12}}, 2, 0, 0},
      {"range over the gap, before the junk frame", "--camera 3-4 --from '2003-01-15 14:00:05' --to '2003-01-15 16:00:02'", 0,
       {{"cam03_20030115_140005", 10}, {"cam03_20030115_160000", 4}}, 0, 0, 1},
      {"one output per hour file, however short the gap", "--camera 3 --per-hour --gap 100000", 9,
       {{"cam03_20030115_140000", 20}, {"cam03_20030115_160000", 20}}, 0, 1, 0},
      {"a short gap setting splits inside an hour", "--camera 3 --to '2003-01-15 15:00' --gap 0.4", 0,
       {{"cam03_20030115_140000", 1}}, 0, 0, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = m_dir.Path() + "/out-" + std::to_string(&c - cases);
    ToolRun r = Rvfexport("export " + Q(m_root) + " -O " + Q(out) + " --native -q " + c.options, m_dir.Path());
    ASSERT_EQ(r.status, c.status) << r.err;
    const json report = Report(out);
    EXPECT_EQ(report["damaged"].size(), static_cast<std::size_t>(c.damaged));
    EXPECT_EQ(report["gaps"].size(), static_cast<std::size_t>(c.gaps));
    int leadIn = 0;
    for (const auto& [stem, frames] : c.viewing) {
      SCOPED_TRACE(stem);
      EXPECT_EQ(testsupport::ProbeVideo(out + "/" + stem + ".avi").readFrames, frames);
      const std::vector<std::string> rows = Lines(ReadText(out + "/" + stem + ".frames.csv"));
      int lead = 0, undecodable = 0;
      for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::string status = Split(rows[i]).back();
        lead += status == "lead-in";
        undecodable += status == "undecodable";
      }
      leadIn += lead;
      EXPECT_EQ(static_cast<int>(rows.size()) - 1, frames + lead);
      // FFmpeg decodes every native frame but the junk one.
      EXPECT_EQ(testsupport::ProbeVideo(out + "/" + stem + ".native.avi").readFrames, frames + lead - undecodable);
      if (undecodable > 0) {
        // The damaged frame is listed with where it lies and when it was recorded.
        EXPECT_EQ(report["damaged"][0]["recorded_time"], "2003-01-15T16:00:03.500");
        EXPECT_EQ(report["damaged"][0]["source"], "archive/Camera3/20030115/2003011516_03.rvf");
      }
      if (lead > 0) {
        EXPECT_EQ(Split(rows[1]).back(), "lead-in");
        EXPECT_EQ(Split(rows[1])[1], "2003-01-15T14:01:06.000") << "the native copy starts at the group's key frame";
        EXPECT_EQ(Split(rows[static_cast<std::size_t>(lead) + 1])[1], "2003-01-15T14:01:08.000");
      }
    }
    EXPECT_EQ(leadIn, c.leadIn);
  }
}

// Sources as investigators get them: an archive, a loose copy under an odd
// name, a byte-identical copy, and another recording of the same camera and
// hour. The identical copy counts once; the other recording is exported on
// its own ("-2") and both are named as anomalies.
TEST_F(ExportTest, LooseCopiesIdenticalCopiesAndDuplicateRecordings) {
  const std::string archived = Write({.camera = 2, .hour = 9, .frames = 10}, m_root);
  const std::string loose = m_dir.Path() + "/case/loose";
  fs::create_directories(loose);
  fs::copy_file(archived, loose + "/exhibit 7.RVF");
  Write({.camera = 2, .hour = 9, .frames = 10, .reversed = true}, m_root, loose + "/from the DVR.rvf");
  const std::string alone = Write({.camera = 4, .hour = 9, .frames = 6}, m_root, loose + "/c4.rvf");
  const auto before = Fingerprint(m_dir.Path() + "/case");

  const std::string out = m_dir.Path() + "/out";
  ToolRun r = Rvfexport("export " + Q(m_root) + " " + Q(loose) + " " + Q(alone) + " -O " + Q(out) + " -q", m_dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Fingerprint(m_dir.Path() + "/case"), before);
  EXPECT_TRUE(fs::exists(out + "/cam02_20030115_090000.avi"));
  EXPECT_TRUE(fs::exists(out + "/cam02_20030115_090000-2.avi"));
  EXPECT_TRUE(fs::exists(out + "/cam04_20030115_090000.avi"));
  const json report = Report(out);
  EXPECT_EQ(report["inputs"].size(), 3u);
  std::multiset<std::string> kinds;
  for (const auto& a : report["anomalies"]) kinds.insert(a["kind"]);
  EXPECT_EQ(kinds.count("identical-copy"), 1u);
  EXPECT_EQ(kinds.count("duplicate-recording"), 1u);
  for (const auto& camera : report["cameras"])
    EXPECT_EQ(camera["frames_written"], camera["camera"] == 2 ? 20 : 6);
}

// Nothing is written into a source folder; existing outputs are kept
// unless -y is given.
TEST_F(ExportTest, SafetyRefusesSourceFoldersAndKeepsOutputs) {
  Write({.camera = 1, .hour = 9, .frames = 4}, m_root);
  const auto before = Fingerprint(m_dir.Path() + "/case");
  for (const std::string& inside : {m_root + "/out", m_root + "/Camera1/20030115/out", m_root}) {
    ToolRun r = Rvfexport("export " + Q(m_root) + " -O " + Q(inside) + " -q", m_dir.Path());
    EXPECT_EQ(r.status, 2) << inside;
    EXPECT_NE(r.err.find("inside the source folder"), std::string::npos) << r.err;
  }
  // A single recording named: its archive is a source folder too.
  ToolRun single = Rvfexport("export " + Q(m_root + "/Camera1/20030115/2003011509_01.rvf") + " -O " +
                             Q(m_root + "/exports") + " -q",
                         m_dir.Path());
  EXPECT_EQ(single.status, 2);
  EXPECT_EQ(Fingerprint(m_dir.Path() + "/case"), before);

  const std::string out = m_dir.Path() + "/out";
  ASSERT_EQ(Rvfexport("export " + Q(m_root) + " -O " + Q(out) + " -q", m_dir.Path()).status, 0);
  const std::string avi = out + "/cam01_20030115_090000.avi";
  const std::string first = ReadText(avi);
  { std::ofstream(out + "/report.txt") << "kept"; }
  ToolRun again = Rvfexport("export " + Q(m_root) + " -O " + Q(out) + " -q", m_dir.Path());
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("-y"), std::string::npos);
  EXPECT_EQ(ReadText(out + "/report.txt"), "kept");
  ToolRun forced = Rvfexport("export " + Q(m_root) + " -O " + Q(out) + " -q -y", m_dir.Path());
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadText(avi), first);
  EXPECT_NE(ReadText(out + "/report.txt"), "kept");
}

// Ctrl-C ends the workers; what they wrote is closed as valid files, which
// the report names incomplete; the exit status is 7.
TEST_F(ExportTest, InterruptLeavesValidFilesNamedIncomplete) {
  if (!testsupport::HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  auto big = testsupport::Rvfgen(m_root, "--codec MJPG --width 640 --frames 400 --fps 1", 1, "2003011509");
  ASSERT_TRUE(big.ok);
  const std::string out = m_dir.Path() + "/out";
  const std::string progress = m_dir.Path() + "/progress.txt";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    const std::string bin = testsupport::BinDir() + "/Rvfexport";
    ::execl(bin.c_str(), "Rvfexport", "export", m_root.c_str(), "-O", out.c_str(), "-q", "-j", "1",
            "--progress", progress.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until frames are being written, then interrupt the whole group as
  // a terminal's Ctrl-C does.
  for (int i = 0; i < 600; ++i) {
    const std::string text = ReadText(progress);
    const auto at = text.rfind("frame=");
    if (at != std::string::npos && std::atoi(text.c_str() + at + 6) > 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  const json report = Report(out);
  EXPECT_TRUE(report["interrupted"]);
  EXPECT_FALSE(report["complete"]);
  ASSERT_EQ(report["outputs"].size(), 3u);
  const auto& viewing = report["outputs"][0];
  EXPECT_FALSE(viewing["complete"]);
  const long frames = testsupport::ProbeVideo(out + "/" + viewing["path"].get<std::string>()).readFrames;
  EXPECT_GT(frames, 20);
  EXPECT_LT(frames, 400);
  EXPECT_EQ(report["cameras"][0]["frames_written"], frames);
  EXPECT_NE(ReadText(progress).find("progress=end"), std::string::npos);
}

// Frames of MS-MPEG-4 groups are replayed from their key frame with a
// second reader; past the first index block (512 frames) it must stand in
// the frame's block, not where its own opening left it.
TEST_F(ExportTest, GroupsPastTheFirstIndexBlockDecode) {
  if (!testsupport::HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  auto long_ = testsupport::Rvfgen(m_root, "--codec MP42 --width 320 --frames 600 --gop 12", 2, "2003011509");
  ASSERT_TRUE(long_.ok) << long_.output;
  const std::string out = m_dir.Path() + "/out";
  ToolRun r = Rvfexport("export " + Q(m_root) + " -O " + Q(out) + " -q", m_dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = Report(out);
  EXPECT_TRUE(report["damaged"].empty()) << report["damaged"].dump();
  EXPECT_EQ(report["cameras"][0]["frames_written"], 600);
}

TEST(ExportArguments, TimesAndCameraLists) {
  using exporter::ParseCameraList;
  using exporter::ParseTimeArgument;
  EXPECT_EQ(*ParseCameraList("2,5"), (std::vector<int>{2, 5}));
  EXPECT_EQ(*ParseCameraList("1-4,3"), (std::vector<int>{1, 2, 3, 4}));
  for (const char* bad : {"", "2,", "a", "4-1", "1-", "-3"}) EXPECT_FALSE(ParseCameraList(bad)) << bad;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(*ParseTimeArgument("2003-01-15 14:58"), 1042642680000);
  EXPECT_EQ(*ParseTimeArgument("2003-01-15 14:58:07"), 1042642687000);
  EXPECT_EQ(*ParseTimeArgument("2003-01-15T14:58:07.250"), 1042642687250);
  for (const char* bad : {"2003-01-15", "2003-02-30 10:00", "2003-01-15 24:00", "2003-01-15 14:58:07x", "14:58"})
    EXPECT_FALSE(ParseTimeArgument(bad)) << bad;
  EXPECT_EQ(exporter::IsoTime(1042642687250), "2003-01-15T14:58:07.250");
}

}  // namespace
