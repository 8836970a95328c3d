/*
 * Runs the cluster form of an export in separate steps that share only files in OUTDIR: --plan
 * writes plan.json, each --shard run converts its share of the plan's units and leaves unit
 * records, --finish checks every unit and hands the join and report to JoinAndReport, and --status
 * lists what is done. The plan's SHA-256, from LoadPlanFile, ties each unit record to the plan it
 * was made for, so records from another plan do not count. Shards are chosen by balancing each
 * unit's frame count, recomputed from the plan on every step. Steps need the plan first; shard
 * runs can repeat, and units already done are kept.
 */
#include "app/cli/ExportCluster.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cli/ExitStatus.h"
#include "app/cli/ExportSteps.h"
#include "export/Plan.h"
#include "export/Shard.h"
#include "export/Unit.h"
#include "pipeline/Sha256.h"

namespace cli {

namespace fs = std::filesystem;
using namespace exporter;

namespace {

void Error(const std::string& text) { ExportError(text); }

// Used for messages: gives the absolute, lexically normalized path, or the path as given when it
// cannot be made absolute.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Frames of each unit in plan order: what the split balances.
std::vector<std::uint64_t> UnitFrames(const Plan& plan) {
  // Index i holds the frames of unit i, so shard numbers from SplitUnits and UnitsOfShard index
  // straight back into plan.units.
  std::vector<std::uint64_t> frames;
  frames.reserve(plan.units.size());
  for (const PlanUnit& u : plan.units) frames.push_back(u.Frames());
  return frames;
}

std::string DescribeUnit(const Plan& plan, int unit) {
  // The unit index must be in range. `end` is exclusive, so first 0 and end 3600 print as "frames
  // 0-3599".
  const PlanUnit& u = plan.units[static_cast<std::size_t>(unit)];
  const PlanSource& source = plan.sources[static_cast<std::size_t>(u.source)];
  return "unit " + std::to_string(unit) + ": camera " + std::to_string(u.camera) + ", " + source.label +
         ", frames " + std::to_string(u.first) + "-" + std::to_string(u.end - 1) + " (" + IsoTime(u.firstMs) +
         " to " + IsoTime(u.lastMs) + ")";
}

// The plan of OUTDIR; false after an error message.
bool LoadClusterPlan(const ExportOptions& options, Plan& plan, std::string& sha) {
  // Existence is checked first so that a missing plan gets a hint on how to make one, not a bare
  // load error.
  const std::string path = ClusterPlanPath(options.outdir);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    Error(Absolute(path) + ": no plan; make one first with: Rvfexport export SOURCE... -O " + options.outdir +
          " [options] --plan");
    return false;
  }
  std::string error;
  if (!LoadPlanFile(path, plan, sha, error)) {
    Error(error);
    return false;
  }
  return true;
}

// Each unit's state for --finish and --status: empty when done (and, with
// verify, intact), else why not.
std::vector<std::string> UnitStates(const Plan& plan, const std::string& outdir, const std::string& planSha,
                                    bool verify) {
  // One entry per unit. A failed load with no reason still reads as "not done", so a non-empty
  // entry always means not done.
  std::vector<std::string> states(plan.units.size());
  for (std::size_t u = 0; u < plan.units.size(); ++u) {
    UnitRecord record;
    std::string why;
    if (!LoadUnitRecord(outdir, static_cast<int>(u), planSha, verify, record, why))
      states[u] = why.empty() ? "not done" : why;
  }
  return states;
}

std::string Thousands(std::uint64_t n) {
  // A comma goes before each digit whose remaining count, itself included, is a multiple of three.
  // For 1234567 (7 digits) commas go before '2' (6 left) and '5' (3 left), giving "1,234,567"; 0
  // gives "0".
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Checks that a recording is the one the plan names: size, then SHA-256 of
// every byte. Empty when it is; else what differs.
std::string CheckSource(const PlanSource& source, int& status) {
  // `status` is set before each return: an unreadable file gives kExitInputMissing, a mismatch
  // gives kExitSourceChanged, a match gives kExitOk. The size is compared first, so a wrong file
  // fails before the whole of it is hashed.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(source.path, ec);
  if (ec) {
    status = kExitInputMissing;
    return "cannot be read (" + ec.message() + ")";
  }
  status = kExitSourceChanged;
  if (size != source.bytes)
    return "it has " + Thousands(size) + " bytes, the plan says " + Thousands(source.bytes);
  std::string sha;
  std::uint64_t bytes = 0;
  if (!Sha256File(source.path, sha, &bytes)) {
    status = kExitInputMissing;
    return "cannot be read";
  }
  // The bytes that were actually hashed are compared as well, so a file whose length differs from
  // the earlier size check still counts as changed.
  if (bytes != source.bytes)
    return "it has " + Thousands(bytes) + " bytes, the plan says " + Thousands(source.bytes);
  if (sha != source.sha256) return "its SHA-256 is " + sha + ", the plan says " + source.sha256;
  status = kExitOk;
  return {};
}

}  // namespace

// The plan lives directly in OUTDIR; every step finds it through this path.
std::string ClusterPlanPath(const std::string& outdir) { return (fs::path(outdir) / "plan.json").string(); }

// PlanFromOptions builds the plan and settles OUTDIR; any status from it other than kExitOk ends
// the step before anything is written.
int RunPlanStep(const ExportOptions& options, int codecStatus) {
  Plan plan;
  fs::path outdir;
  if (const int status = PlanFromOptions(options, codecStatus, plan, outdir); status != kExitOk) return status;

  // Nothing that a later step would write, nor an older plan, is replaced
  // without -y; with -y they go, and so do the parts of the older plan.
  const std::string planPath = ClusterPlanPath(outdir.string());
  std::vector<std::string> existing = ExistingOutputs(plan, outdir);
  std::error_code ec;
  if (fs::exists(planPath, ec)) existing.push_back("plan.json");
  if (fs::exists(PartsFolder(outdir.string()), ec)) existing.push_back("parts/");
  if (!existing.empty() && !options.overwrite) {
    RefuseExisting(outdir, existing);
    return kExitUsage;
  }
  // Only with -y, since the refusal above returned otherwise. Names are relative to OUTDIR, and
  // "parts/" removes the whole folder of the older plan's parts.
  for (const std::string& name : existing) fs::remove_all(outdir / name, ec);
  fs::create_directories(outdir, ec);
  // The plan is written as JSON indented by one; failing to create OUTDIR or to write the file
  // exits with kExitCodecError.
  if (ec || !WriteFileAtomically(planPath, PlanToJson(plan).dump(1) + "\n")) {
    Error("cannot write " + planPath + (ec ? ": " + ec.message() : ""));
    return kExitCodecError;
  }

  // Lead-in frames are added up only for native settings, where each unit carries them on top of
  // its selected frames.
  std::uint64_t bytes = 0, leadIn = 0;
  std::set<int> cameras;
  for (const PlanSource& s : plan.sources) bytes += s.bytes;
  for (const PlanUnit& u : plan.units) {
    cameras.insert(u.camera);
    if (plan.settings.Native()) leadIn += u.leadIn;
  }
  const std::vector<std::uint64_t> frames = UnitFrames(plan);
  // A unit is never split, so the largest unit is the least load the busiest shard can have; 0
  // when the plan has no units.
  const std::uint64_t largest = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
  std::printf("plan: %s\n", Absolute(planPath).c_str());
  std::printf("  recordings: %zu (%s bytes, each with its SHA-256), cameras: %zu\n", plan.sources.size(),
              Thousands(bytes).c_str(), cameras.size());
  std::printf("  outputs: %zu spans; units: %zu; frames: %s selected", plan.spans.size(), plan.units.size(),
              Thousands(plan.FramesSelected()).c_str());
  if (leadIn > 0) std::printf(" (+%s lead-in for the native copies)", Thousands(leadIn).c_str());
  // One unit goes to one shard, so more shards than units leaves some with nothing to do.
  std::printf("\n  work: one unit per hour file, the largest %s frames; up to %zu shards have work\n",
              Thousands(largest).c_str(), plan.units.size());
  // With --shards N, previews the split that the shard runs will use; the per-shard lines print
  // only for 64 shards or fewer.
  if (options.shards > 0) {
    const std::vector<unsigned> shardOf = rvf::SplitUnits(frames, options.shards);
    std::vector<std::uint64_t> load(options.shards, 0), count(options.shards, 0);
    for (std::size_t u = 0; u < shardOf.size(); ++u) {
      load[shardOf[u]] += frames[u];
      ++count[shardOf[u]];
    }
    const auto [least, most] = std::minmax_element(load.begin(), load.end());
    std::printf("  %u shards: %s to %s frames each\n", options.shards, Thousands(*least).c_str(),
                Thousands(*most).c_str());
    if (options.shards <= 64) {
      for (unsigned s = 0; s < options.shards; ++s)
        std::printf("    shard %u: %llu units, %s frames\n", s, static_cast<unsigned long long>(count[s]),
                    Thousands(load[s]).c_str());
    }
  }
  std::printf("next: Rvfexport export --shard I/N -O %s on each machine (or --shard auto in a job array),\n"
              "      then Rvfexport export --finish -O %s\n",
              options.outdir.c_str(), options.outdir.c_str());
  return kExitOk;
}

int RunShardStep(const ExportOptions& options) {
  // The --shard text, the optional --shards count and the process environment (which --shard auto
  // reads) give this run's index and count; a parse failure is a usage error.
  const rvf::ShardChoice choice = rvf::ParseShard(
      options.shard, options.shards > 0 ? std::optional<unsigned>(options.shards) : std::nullopt,
      rvf::ProcessEnvironment());
  if (!choice.shard) {
    Error(choice.error);
    return kExitUsage;
  }
  const rvf::ShardId shard = *choice.shard;
  Plan plan;
  std::string planSha;
  if (!LoadClusterPlan(options, plan, planSha)) return kExitInputMissing;
  const std::string outdir = options.outdir;
  const std::string name = "shard " + std::to_string(shard.index) + " of " + std::to_string(shard.count);

  const std::vector<std::uint64_t> frames = UnitFrames(plan);
  std::vector<int> mine;
  for (std::size_t u : rvf::UnitsOfShard(frames, shard)) mine.push_back(static_cast<int>(u));
  std::uint64_t mineFrames = 0;
  for (int u : mine) mineFrames += frames[static_cast<std::size_t>(u)];
  std::printf("%s: %zu units, %s frames (the plan: %zu units, %s frames)\n", name.c_str(), mine.size(),
              Thousands(mineFrames).c_str(), plan.units.size(), Thousands(plan.FramesSelected()).c_str());
  // Flushed so the summary comes before the workers' output and progress.
  std::fflush(stdout);

  // Units done and intact (their segments hash as their records say) stay.
  std::vector<int> todo;
  for (int u : mine) {
    UnitRecord record;
    std::string why;
    // Verified against the segment hashes, so a unit whose files were damaged runs again. "no unit
    // record" is the ordinary never-run case and prints nothing.
    if (LoadUnitRecord(outdir, u, planSha, true, record, why)) {
      std::printf("  unit %d: done and intact, kept\n", u);
    } else {
      if (why != "no unit record") std::printf("  unit %d: to run again: %s\n", u, why.c_str());
      todo.push_back(u);
    }
  }

  // Before anything runs: the recordings these units read must be the ones
  // the plan was made from, byte for byte.
  std::set<int> sources;
  // Only recordings read by units still to run are checked; kept units need nothing re-read.
  for (int u : todo) sources.insert(plan.units[static_cast<std::size_t>(u)].source);
  for (int id : sources) {
    const PlanSource& source = plan.sources[static_cast<std::size_t>(id)];
    int status = kExitOk;
    const std::string problem = CheckSource(source, status);
    if (!problem.empty()) {
      Error(name + ": the source " + source.label + " (" + source.path +
            (status == kExitSourceChanged ? ") has changed since the plan: " : ") ") + problem +
            ". Nothing was run. Put the planned recording back, or make a new plan.");
      // Exits with kExitSourceChanged or kExitInputMissing before any worker starts, so a shard
      // never mixes output from two versions of a recording.
      return status;
    }
  }
  if (!sources.empty())
    std::printf("  %zu sources checked: size and SHA-256 as planned\n", sources.size());
  // This comes after the source check, which has nothing to check when every unit was kept.
  if (todo.empty()) {
    std::printf("%s: every unit was done already\n", name.c_str());
    return kExitOk;
  }

  InstallInterrupt();
  const std::uint64_t total = FramesToRun(plan, todo);
  // The terminal progress display is used only when stderr is a terminal and --quiet is not given.
  const bool terminal = !options.quiet && isatty(STDERR_FILENO);
  ExportProgress progress(terminal, options.progress, total);
  if (!progress.Opened(options.progress)) {
    Error("--progress " + options.progress + ": cannot be written");
    return kExitUsage;
  }
  // --jobs 0, the default, means the number of usable cores.
  const int jobs = options.jobs > 0 ? options.jobs : UsableCores();
  // Workers get the path of the cluster plan, so they read the very plan this step loaded.
  const std::map<int, int> statuses = RunWorkers(plan, outdir, ClusterPlanPath(outdir), todo, jobs, progress);
  // A final update at the full total, marked as the last one.
  progress.Update(total, true);

  std::vector<int> failed;
  std::uint64_t damaged = 0;
  for (int u : todo) {
    UnitRecord record;
    std::string why;
    // Each unit is judged by its record after the run, without re-hashing; damaged frames are
    // summed over the units that finished.
    if (LoadUnitRecord(outdir, u, planSha, false, record, why)) {
      damaged += record.damaged.size();
      std::printf("  unit %d: done, %llu frames\n", u, static_cast<unsigned long long>(record.framesDone));
    } else {
      failed.push_back(u);
      Error(name + ": " + DescribeUnit(plan, u) + ": " + why);
    }
  }
  std::printf("%s: %zu of %zu units done (%zu kept, %zu run)\n", name.c_str(), mine.size() - failed.size(),
              mine.size(), mine.size() - todo.size(), todo.size() - failed.size());
  // An interruption wins over failed units, and failed units win over undecodable frames.
  if (Interrupted()) return kExitStopped;
  if (!failed.empty()) return kExitWriteFailed;
  if (damaged > 0) {
    Error(name + ": " + std::to_string(damaged) + " frames could not be decoded; each is listed in the report");
    return kExitUndecodable;
  }
  (void)statuses;
  return kExitOk;
}

int RunFinishStep(const ExportOptions& options, const std::vector<std::string>& argv) {
  // Taken before the plan loads so that the report shows when the finish began.
  const std::string started = WallClock();
  Plan plan;
  std::string planSha;
  if (!LoadClusterPlan(options, plan, planSha)) return kExitInputMissing;
  const fs::path outdir = options.outdir;

  // Without -y, outputs already in OUTDIR stop the finish before any unit is checked.
  const std::vector<std::string> existing = ExistingOutputs(plan, outdir);
  if (!existing.empty() && !options.overwrite) {
    RefuseExisting(outdir, existing);
    return kExitUsage;
  }

  // Every unit, with its segments' sizes and hashes, before anything is
  // written: a partial export is never presented as a finished one.
  const std::vector<std::string> states = UnitStates(plan, outdir.string(), planSha, true);
  // Only with --shards N can a missing unit be traced to the shard that must run again.
  const std::vector<unsigned> shardOf =
      options.shards > 0 ? rvf::SplitUnits(UnitFrames(plan), options.shards) : std::vector<unsigned>{};
  std::vector<int> missing;
  for (std::size_t u = 0; u < states.size(); ++u)
    if (!states[u].empty()) missing.push_back(static_cast<int>(u));
  if (!missing.empty()) {
    Error("--finish: " + std::to_string(missing.size()) + " of " + std::to_string(plan.units.size()) +
          " units are missing or damaged; nothing was written:");
    std::set<unsigned> shards;
    for (int u : missing) {
      std::string where;
      if (!shardOf.empty()) {
        where = " [shard " + std::to_string(shardOf[static_cast<std::size_t>(u)]) + " of " +
                std::to_string(options.shards) + "]";
        shards.insert(shardOf[static_cast<std::size_t>(u)]);
      }
      Error("  " + DescribeUnit(plan, u) + where + ": " + states[static_cast<std::size_t>(u)]);
    }
    std::string again;
    // The set keeps shard numbers sorted and unique, giving e.g. "1, 3" and the plural "shards".
    for (unsigned s : shards) again += (again.empty() ? "" : ", ") + std::to_string(s);
    Error(shards.empty() ? "run their shards again (units done are kept), then --finish"
                         : "run shard" + std::string(shards.size() > 1 ? "s " : " ") + again +
                               " again (units done are kept), then --finish");
    return kExitUnitsMissing;
  }

  InstallInterrupt();
  // The request points at the local plan, which outlives the JoinAndReport call.
  FinishRequest request;
  request.plan = &plan;
  request.outdir = outdir;
  request.planSha = planSha;
  request.argv = argv;
  request.started = started;
  request.keepParts = options.keepParts;
  request.quiet = options.quiet;
  return JoinAndReport(request);
}

int RunStatusStep(const ExportOptions& options) {
  Plan plan;
  std::string planSha;
  if (!LoadClusterPlan(options, plan, planSha)) return kExitInputMissing;
  // Records only: hashing every segment is --finish's work.
  const std::vector<std::string> states = UnitStates(plan, options.outdir, planSha, false);
  const std::vector<std::uint64_t> frames = UnitFrames(plan);
  const std::vector<unsigned> shardOf =
      options.shards > 0 ? rvf::SplitUnits(frames, options.shards) : std::vector<unsigned>{};
  std::size_t done = 0;
  std::uint64_t framesDone = 0;
  for (std::size_t u = 0; u < plan.units.size(); ++u) {
    const std::string state = states[u].empty() ? "done" : "not done (" + states[u] + ")";
    const std::string where = shardOf.empty() ? "" : ", shard " + std::to_string(shardOf[u]);
    std::printf("%s%s: %s\n", DescribeUnit(plan, static_cast<int>(u)).c_str(), where.c_str(), state.c_str());
    if (states[u].empty()) {
      ++done;
      framesDone += frames[u];
    }
  }
  std::printf("done: %zu of %zu units, %s of %s frames\n", done, plan.units.size(), Thousands(framesDone).c_str(),
              Thousands(plan.FramesSelected()).c_str());
  // kExitOk only when every unit has a record; otherwise kExitUnitsMissing, the same status
  // --finish returns.
  return done == plan.units.size() ? kExitOk : kExitUnitsMissing;
}

}  // namespace cli
