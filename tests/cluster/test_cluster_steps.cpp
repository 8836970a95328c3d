// The export's cluster steps run by hand, without a batch system: what a
// shard does with a source that changed or went missing, what --finish does
// with units that are missing or damaged, and the refusals that keep a
// half-done export from passing for a finished one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "pipeline/Sha256.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ShellQuote;
using testsupport::TempDir;

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error
};

ToolRun Rvfexport(const std::string& args) {
  ToolRun r;
  testsupport::RunCommand(testsupport::BuildProgram("Rvfexport") + " export " + args + " 2>&1", r.output,
                          &r.status);
  return r;
}

// Every file of an export folder but the reports, the plan and the parts,
// with its SHA-256.
std::map<std::string, std::string> Outputs(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.rfind("report.", 0) == 0 || name == "plan.json") continue;
    std::string sha;
    Sha256File(e.path().string(), sha);
    files[name] = sha;
  }
  return files;
}

class ClusterSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two cameras, two hours each, one span per camera (a frame every 100 s,
    // --gap 120): four units, two to a shard.
    for (const char* hour : {"2024031510", "2024031511"}) {
      for (int camera : {1, 2}) {
        const auto r = testsupport::Rvfgen(m_dir / "archive",
                                           "--frames 36 --fps 0.01 --codec MJPG --text-every 4", camera, hour);
        ASSERT_TRUE(r.ok) << r.output;
        m_sources[std::to_string(camera) + "-" + hour] = r.path;
      }
    }
    m_options = "--gap 120 --native";
  }

  std::string Source(int camera, const char* hour) { return m_sources[std::to_string(camera) + "-" + hour]; }

  // Makes OUTDIR's plan; the shard that runs camera 2's 11 o'clock unit.
  ToolRun MakePlan(const std::string& outdir, const std::string& extra = "") {
    return Rvfexport(ShellQuote(m_dir / "archive") + " -O " + ShellQuote(outdir) + " " + m_options + " " +
                     extra + " --plan --shards 2");
  }
  int ShardOf(const std::string& outdir, const std::string& sourceName) {
    const ToolRun status = Rvfexport("--status --shards 2 -O " + ShellQuote(outdir));
    const std::size_t at = status.output.find(sourceName);
    const std::size_t shard = status.output.find("shard ", at);
    if (at == std::string::npos || shard == std::string::npos) return -1;
    return status.output[shard + 6] - '0';
  }

  TempDir m_dir{"cluster-steps"};
  std::map<std::string, std::string> m_sources;
  std::string m_options;
};

TEST_F(ClusterSteps, ASourceThatChangedOrWentMissingFailsOnlyItsShard) {
  const std::string out = m_dir / "out";
  ASSERT_EQ(MakePlan(out).status, 0);
  const std::string victim = Source(2, "2024031511");
  const int failing = ShardOf(out, fs::path(victim).filename().string());
  ASSERT_GE(failing, 0);
  const int other = 1 - failing;
  const auto original = testsupport::ReadFile(victim);

  struct Case {
    const char* what;
    std::function<void()> change;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"one byte longer", [&] { auto b = original; b.push_back(0); testsupport::WriteFile(victim, b); },
       10, "bytes, the plan says"},
      {"same size, one byte changed", [&] { auto b = original; b[b.size() / 2] ^= 0x40; testsupport::WriteFile(victim, b); },
       10, "its SHA-256 is"},
      {"gone", [&] { fs::remove(victim); }, 3, "cannot be read"},
  };
  for (const Case& c : cases) {
    c.change();
    const ToolRun run = Rvfexport("--shard " + std::to_string(failing) + "/2 -O " + ShellQuote(out) + " -q");
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find("Nothing was run"), std::string::npos) << c.what << "\n" << run.output;
    ASSERT_TRUE(testsupport::WriteFile(victim, original));
  }
  // None of the failing shard's units ran; the other shard does not read the
  // victim and runs.
  const ToolRun fine = Rvfexport("--shard " + std::to_string(other) + "/2 -O " + ShellQuote(out) + " -q");
  EXPECT_EQ(fine.status, 0) << fine.output;
  const ToolRun status = Rvfexport("--status --shards 2 -O " + ShellQuote(out));
  EXPECT_EQ(status.status, 11) << status.output;
  EXPECT_NE(status.output.find("done: 2 of 4 units"), std::string::npos) << status.output;
}

TEST_F(ClusterSteps, FinishNamesDamagedUnitsAndWritesNothingUntilTheyAreRunAgain) {
  const std::string reference = m_dir / "reference";
  const ToolRun local = Rvfexport(ShellQuote(m_dir / "archive") + " -O " + ShellQuote(reference) + " " + m_options + " -q");
  ASSERT_EQ(local.status, 0) << local.output;

  const std::string out = m_dir / "out";
  ASSERT_EQ(MakePlan(out).status, 0);
  for (int shard : {0, 1}) {
    const ToolRun run = Rvfexport("--shard " + std::to_string(shard) + "/2 -O " + ShellQuote(out) + " -q");
    ASSERT_EQ(run.status, 0) << run.output;
  }
  // A segment changed on the shared disk after its unit was done: the
  // record still says done, the bytes no longer match it.
  const std::string segment = out + "/parts/unit-000001.native.avi";
  ASSERT_TRUE(fs::exists(segment));
  const unsigned char junk = 0xEE;
  ASSERT_TRUE(testsupport::Patch(segment, 300, &junk, 1));

  const ToolRun refused = Rvfexport("--finish -O " + ShellQuote(out));
  EXPECT_EQ(refused.status, 11) << refused.output;
  EXPECT_NE(refused.output.find("1 of 4 units are missing or damaged"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("unit 1:"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("damaged (size or SHA-256 differ)"), std::string::npos) << refused.output;
  EXPECT_TRUE(Outputs(out).empty()) << "--finish wrote outputs with a unit damaged";
  EXPECT_FALSE(fs::exists(out + "/report.json"));
  EXPECT_FALSE(fs::exists(out + "/report.txt"));

  // The shard runs the damaged unit again and keeps its intact one.
  const int shard = [&] {
    for (int s : {0, 1}) {
      const ToolRun run = Rvfexport("--shard " + std::to_string(s) + "/2 -O " + ShellQuote(out) + " -q");
      if (run.output.find("unit 1: to run again") != std::string::npos) {
        EXPECT_NE(run.output.find("kept"), std::string::npos) << run.output;
        return s;
      }
    }
    return -1;
  }();
  EXPECT_GE(shard, 0);

  const ToolRun finished = Rvfexport("--finish --keep-parts -O " + ShellQuote(out) + " -q");
  ASSERT_EQ(finished.status, 0) << finished.output;
  EXPECT_EQ(Outputs(out), Outputs(reference));
  EXPECT_TRUE(fs::exists(out + "/parts/unit-000000.json")) << "--keep-parts removed the parts";
  EXPECT_NE(testsupport::ReadText(out + "/report.txt").find("frames selected 72, written 72"), std::string::npos);

  // Finished once: a second finish would replace the outputs.
  const ToolRun again = Rvfexport("--finish -O " + ShellQuote(out));
  EXPECT_EQ(again.status, 2) << again.output;
  EXPECT_NE(again.output.find("add -y"), std::string::npos) << again.output;
}

TEST_F(ClusterSteps, StepsTakeTheirOptionsFromThePlanAndRefuseMixedUse) {
  const std::string out = m_dir / "out";
  const std::string o = " -O " + ShellQuote(out);
  const ToolRun noPlan = Rvfexport("--shard 0/2" + o);
  EXPECT_EQ(noPlan.status, 3) << noPlan.output;
  EXPECT_NE(noPlan.output.find("--plan"), std::string::npos) << noPlan.output;

  const ToolRun plan = MakePlan(out);
  ASSERT_EQ(plan.status, 0) << plan.output;
  EXPECT_NE(plan.output.find("units: 4; frames: 144 selected"), std::string::npos) << plan.output;
  EXPECT_NE(plan.output.find("2 shards: 72 to 72 frames each"), std::string::npos) << plan.output;
  EXPECT_FALSE(fs::exists(out + "/parts")) << "--plan converted something";

  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {ShellQuote(m_dir / "archive") + o + " --plan", 2, "plan.json"},  // exists, no -y
      {"--shard 0/2 --camera 1" + o, 2, "come from OUTDIR/plan.json"},
      {"--finish --native" + o, 2, "come from OUTDIR/plan.json"},
      {"--shard 2/2" + o, 2, "count from 0 to 1"},
      {"--shard 0/2 --shards 3" + o, 2, "disagrees"},
      {"--shard 0/2 --finish" + o, 2, "give one"},
      {"--keep-parts" + o + " " + ShellQuote(m_dir / "archive"), 2, "--keep-parts goes with --finish"},
      {"--shards 2" + o + " " + ShellQuote(m_dir / "archive"), 2, "--shards goes with"},
      {"--finish" + o, 11, "4 of 4 units are missing"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Rvfexport(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
  }

  // With -y the plan is made again, and the parts of the old plan go.
  ASSERT_EQ(Rvfexport("--shard 0/2 -q" + o).status, 0);
  const ToolRun replanned = MakePlan(out, "--camera 1 -y");
  ASSERT_EQ(replanned.status, 0) << replanned.output;
  const ToolRun status = Rvfexport("--status" + o);
  EXPECT_NE(status.output.find("done: 0 of 2 units"), std::string::npos) << status.output;
}

}  // namespace
