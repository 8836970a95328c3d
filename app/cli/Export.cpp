/*
 * Runs the export subcommand. It checks the options and sources, builds a plan of units and spans,
 * runs each unit in its own child process of this program, then joins the units' results into the
 * outputs and a report. The parent forks workers with --run-unit and reads their "frames N" lines
 * through pipes to drive one progress display; it forwards Ctrl-C to them once. The cluster steps
 * run elsewhere; RunExport only checks that at most one is given and that plan-shaping options
 * come only with --plan. The interrupt flag is shared by the handler, the worker's stop control
 * and the report.
 */
#include "app/cli/Export.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <thread>

#include "app/cli/DecoderCheck.h"
#include "app/cli/ExitStatus.h"
#include "app/cli/ExportCluster.h"
#include "app/cli/ExportSteps.h"
#include "archive/RecordingIdentity.h"
#include "export/Join.h"
#include "export/Plan.h"
#include "export/Report.h"
#include "export/Shard.h"
#include "export/Unit.h"
#include "pipeline/Sha256.h"
#include "platform/gdi/Text.h"
#include "platform/time/Time.h"

namespace cli {

namespace fs = std::filesystem;
using namespace exporter;

namespace {

// Set by the signal handler; read by RunWorkers, a worker's UnitControl and JoinAndReport.
std::atomic<bool> g_interrupted{false};

// The handler only stores the flag.
extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

constexpr char kExportExitStatuses[] =
    "Exit status:\n"
    "  0  done: every selected frame is in the outputs\n"
    "  1  unexpected internal error\n"
    "  2  bad arguments, or refused: OUTDIR lies inside a source folder, or outputs\n"
    "     exist there (add -y to replace them)\n"
    "  3  a SOURCE does not exist, or no recording was found in the sources\n"
    "  5  OUTDIR or an output could not be created\n"
    "  6  frames could not be written: some outputs are incomplete (the report says which)\n"
    "  7  interrupted (Ctrl-C): the outputs hold the frames done so far, are valid files,\n"
    "     and the report names them incomplete\n"
    "  8  the codec of the recordings' frames cannot be had; nothing was written\n"
    "  9  done, with undecodable frames: each is listed in the report and the frames\n"
    "     sidecar, and the viewing copy shows the picture before it\n"
    "  10 --shard: a source is not the recording the plan names (its size or SHA-256\n"
    "     changed); the shard ran none of its units\n"
    "  11 --finish, --status: units of the plan are missing or damaged (each is named);\n"
    "     --finish wrote nothing";

void Error(const std::string& text) { ExportError(text); }

}  // namespace

void ExportError(const std::string& text) { std::fprintf(stderr, "Rvfexport: %s\n", text.c_str()); }

bool Interrupted() { return g_interrupted.load(); }

// Local wall-clock time with its UTC offset, such as 2000-01-31T13:05:09+0100, for the report's
// start and finish stamps.
std::string WallClock() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return text;
}

namespace {

// Compares path elements, not characters: inner lies inside outer when outer's elements begin
// inner. So /data/out lies inside /data, /database does not, and equal paths count as inside.
bool Inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Absolute and normalised, resolving symlinks in the part that exists, so OUTDIR and the source
// folders compare by where they really lie. Errors are not reported.
fs::path Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return p;
}

}  // namespace

// Ctrl-C while a worker runs: every worker finishes its current frame,
// closes its segments as valid files and records itself as interrupted.
void InstallInterrupt() {
  // Without SA_RESETHAND, a repeated Ctrl-C only sets the flag again. SIGXFSZ is ignored so that
  // an over-large file fails its write instead of ending the process.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

// Reads the plan file whole, hashes exactly those bytes, and only then parses them. On failure,
// error names the path and one of four reasons (missing, unreadable, not JSON, not a plan), and
// the function returns false.
bool LoadPlanFile(const std::string& path, Plan& plan, std::string& sha256, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": no plan";
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = path + ": cannot be read";
    return false;
  }
  // The units record the hash of the very bytes they were run from.
  sha256 = Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Parsed without exceptions; a parse failure gives a discarded value instead.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    error = path + ": not JSON";
    return false;
  }
  if (!PlanFromJson(j, plan, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// For example, a process limited to 4 of 64 cores gets 4. When the affinity call fails, the
// hardware count is used, at least 1.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The cores this process may run on (taskset, a batch system's allocation),
  // not every core of the machine.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// --- A worker: one unit, progress on standard output.

int RunWorker(const ExportOptions& options) {
  // The parent starts a worker with --run-unit, -O and --plan-file. The worker loads and hashes
  // the same plan file, so its unit record carries the hash the finishing step compares.
  InstallInterrupt();
  Plan plan;
  std::string error, planSha;
  const std::string planPath = options.planFile.empty() ? PlanPath(options.outdir) : options.planFile;
  if (!LoadPlanFile(planPath, plan, planSha, error)) {
    Error(error);
    return kExitUsage;
  }
  // The unit number must index the plan's units.
  if (options.runUnit < 0 || options.runUnit >= static_cast<int>(plan.units.size())) {
    Error("no unit " + std::to_string(options.runUnit) + " in the plan");
    return kExitUsage;
  }
  if (!gdi::SetAnsiCodePage(plan.settings.codePage)) {
    Error("unknown code page " + plan.settings.codePage);
    return kExitUsage;
  }
  UnitControl control;
  control.stop = &g_interrupted;
  // Each report is one "frames N" line, flushed at once because stdout is the pipe the parent
  // polls.
  control.progress = [](std::uint64_t done) {
    std::printf("frames %llu\n", static_cast<unsigned long long>(done));
    std::fflush(stdout);
  };
  const UnitRecord record = RunUnit(plan, options.runUnit, options.outdir, planSha, control);
  // A last line with the frames done plus the lead-in frames.
  std::printf("frames %llu\n", static_cast<unsigned long long>(record.framesDone + record.leadIn));
  std::fflush(stdout);
  if (!record.error.empty()) Error("unit " + std::to_string(record.unit) + ": " + record.error);
  // Interrupted outranks incomplete: exit 7 when interrupted, otherwise 0 when complete and 6 when
  // not.
  if (record.interrupted) return kExitStopped;
  return record.complete ? kExitOk : kExitWriteFailed;
}

}  // namespace

// --- Workers: one process per unit, at most `jobs` at a time.

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  int unit = -1;
  std::uint64_t done = 0;
  std::string pending;
};

namespace {

// Forks a child that re-executes the running program through /proc/self/exe, with arguments for
// one unit and stdout on the pipe's write end. Both pipe ends are close-on-exec, so the dup2'd
// stdout is the only pipe descriptor that survives exec. Returns false, with nothing left open, if
// pipe or fork fails.
bool Spawn(int unit, const std::string& outdir, const std::string& planPath, Worker& worker) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const std::string unitText = std::to_string(unit);
  std::vector<std::string> args = {"Rvfexport", "export", "--run-unit", unitText, "-O", outdir,
                                   "--plan-file", planPath};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // _exit, not exit, so a failed exec does not run exit handlers or flush buffers copied from
    // the parent; 127 becomes the unit's status.
    _exit(127);
  }
  ::close(fds[1]);
  worker = Worker{};
  worker.pid = pid;
  worker.fd = fds[0];
  worker.unit = unit;
  return true;
}

}  // namespace

// Keeps up to jobs workers running, starting the next unit whenever one ends, and polls their
// pipes every 200 ms. Exit statuses are recorded per unit: kExitInternal for a failed spawn or a
// death by signal. After an interrupt, no new unit starts and each running worker gets SIGINT
// once.
std::map<int, int> RunWorkers(const Plan& plan, const std::string& outdir, const std::string& planPath,
                              const std::vector<int>& units, int jobs, ExportProgress& progress) {
  std::map<int, int> statuses;
  std::vector<Worker> running;
  std::uint64_t finishedFrames = 0;
  std::size_t next = 0;
  bool forwarded = false;
  (void)plan;
  while (next < units.size() || !running.empty()) {
    while (!g_interrupted.load() && next < units.size() && static_cast<int>(running.size()) < jobs) {
      Worker w;
      const int unit = units[next++];
      if (!Spawn(unit, outdir, planPath, w)) {
        statuses[unit] = kExitInternal;
        continue;
      }
      running.push_back(w);
    }
    if (g_interrupted.load() && !forwarded) {
      forwarded = true;
      // Sent only once; each worker then finishes its current frame and exits on its own.
      for (const Worker& w : running) ::kill(w.pid, SIGINT);
    }
    if (running.empty()) break;
    std::vector<pollfd> fds;
    for (const Worker& w : running) fds.push_back({w.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 200);
    for (std::size_t i = 0; i < running.size(); ++i) {
      Worker& w = running[i];
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[512];
      const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
      if (n > 0) {
        w.pending.append(buffer, static_cast<std::size_t>(n));
        // Every complete line is consumed, and only lines beginning "frames N" change the count,
        // the last one winning. A line split across reads waits in pending.
        for (std::size_t nl; (nl = w.pending.find('\n')) != std::string::npos; w.pending.erase(0, nl + 1)) {
          unsigned long long frames = 0;
          if (std::sscanf(w.pending.c_str(), "frames %llu", &frames) == 1) w.done = frames;
        }
        continue;
      }
      // A read interrupted by a signal is tried again after the next poll.
      if (n < 0 && errno == EINTR) continue;
      // End of the worker's output: it has ended.
      ::close(w.fd);
      int status = 0;
      // Repeated while interrupted by a signal, so the child is always reaped.
      while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
      statuses[w.unit] = WIFEXITED(status) ? WEXITSTATUS(status) : kExitInternal;
      finishedFrames += w.done;
      w.pid = -1;
    }
    running.erase(std::remove_if(running.begin(), running.end(), [](const Worker& w) { return w.pid < 0; }),
                  running.end());
    // Progress is the frames of finished workers plus the latest counts of running ones.
    std::uint64_t done = finishedFrames;
    for (const Worker& w : running) done += w.done;
    progress.Update(done, false);
  }
  return statuses;
}

// Every file an export of this plan writes into OUTDIR. That is the two reports, plus per span:
// the viewing copy and subtitles when viewing, the native copy when native, and the frames
// sidecar.
std::vector<std::string> OutputNames(const Plan& plan) {
  std::vector<std::string> names = {"report.json", "report.txt"};
  for (const PlanSpan& span : plan.spans) {
    if (plan.settings.Viewing()) {
      names.push_back(span.stem + ".avi");
      names.push_back(span.stem + ".srt");
    }
    if (plan.settings.Native()) names.push_back(span.stem + ".native.avi");
    names.push_back(span.stem + ".frames.csv");
  }
  return names;
}

std::vector<std::string> ExistingOutputs(const Plan& plan, const fs::path& outdir) {
  std::vector<std::string> existing;
  for (const std::string& name : OutputNames(plan)) {
    std::error_code ec;
    if (fs::exists(outdir / name, ec)) existing.push_back(name);
  }
  return existing;
}

void RefuseExisting(const fs::path& outdir, const std::vector<std::string>& existing) {
  std::string list;
  // Names at most five, then a count: with eight existing, five are listed followed by "and 3
  // more".
  for (std::size_t i = 0; i < existing.size() && i < 5; ++i) list += (i ? ", " : "") + existing[i];
  if (existing.size() > 5) list += " and " + std::to_string(existing.size() - 5) + " more";
  Error("refused: " + outdir.string() + " already holds " + list + "; add -y to replace them");
}

// Validates the options into a PlanRequest and refuses an OUTDIR inside any source folder or
// archive root. It then makes the plan, reading and hashing the sources, and checks the decoders
// the viewing copy needs. Only when everything passes does it return kExitOk and set outdirOut to
// the canonical OUTDIR; otherwise it prints why and returns the matching status.
int PlanFromOptions(const ExportOptions& options, int codecStatus, Plan& plan, fs::path& outdirOut) {
  // Settings.
  PlanRequest request;
  request.sources = options.sources;
  ExportSettings& s = request.settings;
  if (!options.cameras.empty()) {
    auto cameras = ParseCameraList(options.cameras);
    if (!cameras) {
      Error("--camera \"" + options.cameras + "\": give numbers and ranges, as 2,5 or 1-4");
      return kExitUsage;
    }
    s.cameras = *cameras;
  }
  // --from and --to are parsed alike into their targets; leaving one out leaves the range open on
  // that side.
  for (auto [text, target, name] : {std::tuple{&options.from, &s.fromMs, "--from"}, std::tuple{&options.to, &s.toMs, "--to"}}) {
    if (text->empty()) continue;
    auto t = ParseTimeArgument(*text);
    if (!t) {
      Error(std::string(name) + " \"" + *text + "\": give recorded local time as \"YYYY-MM-DD HH:MM[:SS]\"");
      return kExitUsage;
    }
    *target = *t;
  }
  if (s.fromMs && s.toMs && *s.toMs <= *s.fromMs) {
    Error("--to must come after --from");
    return kExitUsage;
  }
  // Zero and negative gaps are refused.
  if (!(options.gap > 0)) {
    Error("--gap must be a positive number of seconds");
    return kExitUsage;
  }
  s.gapSeconds = options.gap;
  s.perHour = options.perHour;
  std::string codec = options.codec;
  for (char& c : codec) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Accepts the aliases convert accepts, in any case, so the plan only stores mp42 or indeo5.
  if (codec == "ms_mepg4_v3" || codec == "ms_mpeg4_v3") codec = "mp42";
  if (codec == "indeo_v51") codec = "indeo5";
  if (codec != "mp42" && codec != "indeo5") {
    Error("--codec \"" + options.codec + "\": mp42 or indeo5");
    return kExitUsage;
  }
  s.codec = codec;
  if (options.fps != "recorded") {
    int fps = 0;
    int used = 0;
    // %n counts the characters used, so the number must be the whole text: "6" passes, while "6.5"
    // and "6x" do not. The value is stored back as text, so "06" becomes "6".
    if (std::sscanf(options.fps.c_str(), "%d%n", &fps, &used) != 1 || used != static_cast<int>(options.fps.size()) ||
        fps < 1 || fps > 60) {
      Error("--fps \"" + options.fps + "\": a whole number from 1 to 60, or recorded");
      return kExitUsage;
    }
    s.fps = std::to_string(fps);
  } else {
    s.fps = "recorded";
  }
  s.native = options.native || options.nativeOnly;
  s.nativeOnly = options.nativeOnly;
  s.codePage = options.codePage;
  if (!gdi::SetAnsiCodePage(s.codePage)) {
    Error("unknown code page \"" + s.codePage + "\" (try CP950, BIG5, CP1252, UTF-8)");
    return kExitUsage;
  }
  // Checked here because the export flags are not declared exclusive.
  if (options.overwrite && options.noOverwrite) {
    Error("-y and -n exclude each other");
    return kExitUsage;
  }

  // Nothing is ever written into a source folder.
  const fs::path outdir = Canonical(options.outdir);
  for (const std::string& source : options.sources) {
    std::error_code ec;
    if (!fs::exists(source, ec)) {
      Error(source + ": no such file or folder");
      return kExitInputMissing;
    }
    const fs::path path = Canonical(source);
    std::vector<fs::path> folders = {fs::is_directory(path, ec) ? path : path.parent_path()};
    if (!fs::is_directory(path, ec)) {
      rvf::RecordingIdentity id;
      if (rvf::IdentifyRecording(path.string(), id) == rvf::IdentifyStatus::Ok && !id.archiveRoot.empty())
        folders.push_back(Canonical(id.archiveRoot));
    }
    for (const fs::path& folder : folders) {
      if (Inside(outdir, folder)) {
        Error("refused: the output folder " + outdir.string() + " lies inside the source folder " +
              folder.string() + "; nothing is written into a source folder. Choose -O elsewhere.");
        return kExitUsage;
      }
    }
  }
  {
    std::error_code ec;
    // An OUTDIR that does not exist yet is allowed here.
    if (fs::exists(outdir, ec) && !fs::is_directory(outdir, ec)) {
      Error(outdir.string() + " exists and is not a folder");
      return kExitCodecError;
    }
  }

  // The plan.
  const bool terminal = !options.quiet && isatty(STDERR_FILENO);
  std::string error;
  // Hashing progress is drawn on one terminal line only when stderr is a terminal and -q is
  // absent.
  if (!MakePlan(request, plan, error, [&](std::size_t done, std::size_t total) {
        if (terminal) std::fprintf(stderr, "\rreading and hashing the sources: %zu/%zu ", done, total);
      })) {
    if (terminal) std::fputc('\n', stderr);
    Error(error);
    return kExitInputMissing;
  }
  if (terminal) std::fputc('\n', stderr);
  // Skipped inputs are only warnings; the run fails only when no source is left.
  for (const PlanSkipped& k : plan.skipped) Error("warning: skipped " + k.reason);
  if (plan.sources.empty()) {
    Error("no recording found in the sources");
    return kExitInputMissing;
  }

  // The decoders the viewing copy needs must be there before anything is written.
  if (plan.settings.Viewing()) {
    // Each distinct codec of the spans is checked once, and a codec library that failed to start
    // fails every check. A native-only plan skips this.
    std::set<std::uint32_t> needed;
    for (const PlanSpan& span : plan.spans) needed.insert(span.codec);
    for (std::uint32_t c : needed) {
      std::string message;
      if (codecStatus != 0 || !CheckDecoderFor(c, message)) {
        Error((message.empty() ? std::string("the codec library found no codec at all") : message) +
              "; nothing was written (--native-only needs no decoder)");
        return kExitNoCodec;
      }
    }
  }
  outdirOut = outdir;
  return kExitOk;
}

// Loads each unit's record, joins each span from its units' records, writes both reports
// atomically, and removes the parts folder unless it is kept. A unit without a record is an error
// unless the run was interrupted. The status puts interruption first, then any error, then
// undecodable frames.
int JoinAndReport(const FinishRequest& request) {
  const Plan& plan = *request.plan;
  const fs::path& outdir = request.outdir;
  std::vector<UnitRecord> records(plan.units.size());
  std::vector<const UnitRecord*> byUnit(plan.units.size(), nullptr);
  ReportInput report;
  report.plan = &plan;
  report.command = request.argv;
  report.started = request.started;
  report.interrupted = g_interrupted.load();
  for (std::size_t u = 0; u < plan.units.size(); ++u) {
    std::string why;
    if (LoadUnitRecord(outdir.string(), static_cast<int>(u), request.planSha, false, records[u], why) ||
        (records[u].unit == static_cast<int>(u) && records[u].interrupted)) {
      byUnit[u] = &records[u];
    } else if (!report.interrupted) {
      report.errors.push_back("unit " + std::to_string(u) + " (" +
                              plan.sources[static_cast<std::size_t>(plan.units[u].source)].label + "): " + why);
    }
    // statuses is set only when this process ran the workers; a unit that exited with a failure
    // then adds its own error to the report.
    if (request.statuses == nullptr) continue;
    auto it = request.statuses->find(static_cast<int>(u));
    if (it != request.statuses->end() && it->second != kExitOk && it->second != kExitStopped &&
        byUnit[u] != nullptr && !records[u].complete)
      report.errors.push_back("unit " + std::to_string(u) + ": " + records[u].error);
  }
  for (const PlanSpan& span : plan.spans) {
    std::vector<const UnitRecord*> units;
    // A span's units are passed in the order the span lists them, with null for a unit that has no
    // usable record.
    for (int u : span.units) units.push_back(byUnit[static_cast<std::size_t>(u)]);
    JoinResult joined = JoinSpan(plan, span.span, outdir.string(), units, !request.keepParts);
    if (!joined.error.empty()) report.errors.push_back(joined.error);
    report.outputs.insert(report.outputs.end(), joined.outputs.begin(), joined.outputs.end());
  }
  report.units = byUnit;
  report.finished = WallClock();
  const bool reportWritten =
      WriteFileAtomically((outdir / "report.json").string(), ReportJson(report).dump(2) + "\n") &&
      WriteFileAtomically((outdir / "report.txt").string(), ReportText(report));
  if (!reportWritten) report.errors.push_back("the report could not be written");
  if (!request.keepParts) {
    std::error_code ec;
    fs::remove_all(PartsFolder(outdir.string()), ec);
  }

  std::uint64_t damaged = 0;
  for (const UnitRecord* r : byUnit)
    if (r != nullptr) damaged += r->damaged.size();
  for (const std::string& e : report.errors) Error(e);
  if (!request.quiet) std::fprintf(stderr, "report: %s\n", (outdir / "report.txt").string().c_str());
  // The JSON report's path is the one line on stdout.
  std::printf("%s\n", (outdir / "report.json").string().c_str());
  if (report.interrupted) {
    Error("interrupted; the outputs hold the frames done so far and the report names them incomplete");
    return kExitStopped;
  }
  if (!report.errors.empty()) return kExitWriteFailed;
  if (damaged > 0) {
    Error(std::to_string(damaged) + " frames could not be decoded; each is listed in the report");
    return kExitUndecodable;
  }
  return kExitOk;
}

// Frames the units produce, plus their lead-in frames when the native copy is written: the total
// the progress display counts to.
std::uint64_t FramesToRun(const Plan& plan, const std::vector<int>& units) {
  std::uint64_t total = 0;
  for (int u : units) {
    const PlanUnit& unit = plan.units[static_cast<std::size_t>(u)];
    total += unit.Frames() + (plan.settings.Native() ? unit.leadIn : 0);
  }
  return total;
}

namespace {

// Runs the whole export on one machine. It plans, refuses existing outputs without -y, clears them
// and creates the parts folder, then writes and hashes plan.json. Finally it runs every unit on
// workers and joins and reports.
int RunParent(const ExportOptions& options, const std::vector<std::string>& argv, int codecStatus) {
  const std::string started = WallClock();
  Plan plan;
  fs::path outdir;
  if (const int status = PlanFromOptions(options, codecStatus, plan, outdir); status != kExitOk) return status;

  // No output replaces a file without -y.
  std::vector<std::string> existing = ExistingOutputs(plan, outdir);
  {
    std::error_code ec;
    // A leftover parts folder counts as an existing output too.
    if (fs::exists(PartsFolder(outdir.string()), ec)) existing.push_back("parts/");
  }
  // Without -y, any existing output refuses the whole run; with -y, they are removed below before
  // the plan is written.
  if (!existing.empty() && !options.overwrite) {
    RefuseExisting(outdir, existing);
    return kExitUsage;
  }
  // Installed before anything is removed or written, so an interrupt from here on is caught and
  // reported.
  InstallInterrupt();
  {
    std::error_code ec;
    for (const std::string& name : existing) fs::remove_all(outdir / name, ec);
    fs::create_directories(PartsFolder(outdir.string()), ec);
    // Written atomically, then hashed from disk, so the parent holds the hash of the same bytes
    // the workers load.
    if (ec || !WriteFileAtomically(PlanPath(outdir.string()), PlanToJson(plan).dump(1) + "\n")) {
      Error("cannot create " + PartsFolder(outdir.string()) + (ec ? ": " + ec.message() : ""));
      return kExitCodecError;
    }
  }
  std::string planSha;
  Sha256File(PlanPath(outdir.string()), planSha);

  // The units, on workers.
  std::vector<int> units(plan.units.size());
  std::iota(units.begin(), units.end(), 0);
  const std::uint64_t total = FramesToRun(plan, units);
  const bool terminal = !options.quiet && isatty(STDERR_FILENO);
  ExportProgress progress(terminal, options.progress, total);
  if (!progress.Opened(options.progress)) {
    Error("--progress " + options.progress + ": cannot be written");
    return kExitUsage;
  }
  // When -j is not given (0 or less), there is one worker per usable core.
  const int jobs = options.jobs > 0 ? options.jobs : UsableCores();
  const std::map<int, int> statuses = RunWorkers(plan, outdir.string(), PlanPath(outdir.string()), units, jobs, progress);
  // A final forced update to the planned total.
  progress.Update(total, true);

  // Join what the units made.
  FinishRequest finish;
  finish.plan = &plan;
  finish.outdir = outdir;
  finish.planSha = planSha;
  finish.argv = argv;
  finish.started = started;
  finish.statuses = &statuses;
  finish.quiet = options.quiet;
  return JoinAndReport(finish);
}

}  // namespace

// Adds the export subcommand, binding its options into o, which must outlive parsing. --run-unit
// and --plan-file are hidden; the worker processes that Spawn starts use them.
CLI::App* ConfigureExport(CLI::App& app, ExportOptions& o) {
  CLI::App* e = app.add_subcommand("export", "Export cameras and a time range for investigators");
  e->description(
      "Exports the recordings of the chosen cameras from a recorded-time range, from\n"
      "whole archives, any folders (searched for .rvf files) or single recordings, into\n"
      "OUTDIR. A recording is known by its own stamps (camera, hour), not by its path;\n"
      "byte-identical copies count once. Consecutive frames of a camera join into one\n"
      "output across hour files; a gap longer than --gap, or a change of codec or size,\n"
      "starts a new one. Each output is named after its first frame,\n"
      "camNN_YYYYMMDD_HHMMSS:\n"
      "  STEM.avi         viewing copy, as convert makes it (caption burnt in)\n"
      "  STEM.native.avi  the recorded frames byte for byte (--native, --native-only)\n"
      "  STEM.frames.csv  one row per frame: where it came from, its SHA-256, its status\n"
      "                   (ok, undecodable, lead-in); rows count from 0\n"
      "  STEM.srt         one subtitle per viewing frame: recorded time and caption text\n"
      "  report.json, report.txt  inputs and outputs with SHA-256, gaps, damage, anomalies\n"
      "Nothing is written into a source folder. The same sources and options give the\n"
      "same AVI, CSV and SRT bytes whatever -j is. Ctrl-C stops after the current frames\n"
      "and leaves valid files, named incomplete in the report.");
  e->add_option("SOURCE", o.sources, "Archive roots, folders or .rvf files");
  e->add_option("-O,--output-dir", o.outdir, "OUTDIR: the folder the outputs go into")->required();
  e->add_option("--camera", o.cameras, "Cameras: 2,5 or 1-4 (default: all)");
  e->add_option("--from", o.from, "Recorded local time \"YYYY-MM-DD HH:MM[:SS]\", inclusive");
  e->add_option("--to", o.to, "Recorded local time \"YYYY-MM-DD HH:MM[:SS]\", exclusive");
  e->add_option("--gap", o.gap, "Seconds without frames that start a new output (default 60)");
  e->add_flag("--per-hour", o.perHour, "One output per hour file");
  e->add_option("--codec", o.codec,
                "Viewing copy compressor: mp42 (writes \"MP42\", MS-MPEG-4 v2; the default) or\n"
                "indeo5 (writes \"iv50\")");
  e->add_option("--fps", o.fps, "Playback rate: 1..60 (default 6, as the recorder software), or recorded");
  e->add_flag("--native", o.native, "Also write the native copy");
  e->add_flag("--native-only", o.nativeOnly,
              "Only the native copy and the frames sidecar (no decoding: every frame whose\n"
              "data can be read is \"ok\")");
  e->add_option("--code-page", o.codePage, "Code page of the caption texts (default CP950)");
  e->add_flag("-y,--overwrite", o.overwrite, "Replace outputs that exist in OUTDIR");
  e->add_flag("-n,--no-overwrite", o.noOverwrite, "Keep outputs that exist (the default): refuse");
  e->add_option("-j,--jobs", o.jobs, "Workers (default: the number of cores)")->check(CLI::Range(1, 256));
  e->add_option("--progress", o.progress, "Write progress blocks (key=value) to FILE, or - for standard output");
  e->add_flag("-q,--quiet", o.quiet, "No progress bar");
  e->add_option("--run-unit", o.runUnit, "")->group("");
  e->add_option("--plan-file", o.planFile, "")->group("");

  const char* cluster = "Cluster (plan once, shards anywhere, finish once; OUTDIR shared)";
  e->add_flag("--plan", o.plan,
              "Write OUTDIR/plan.json (sources with size and SHA-256, options, units) and\n"
              "convert nothing")
      ->group(cluster);
  e->add_option("--shard", o.shard,
                "I/N: run shard I of N (from 0) of OUTDIR/plan.json, or auto: I and N from\n"
                "SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT, or I from JOB_COMPLETION_INDEX\n"
                "with --shards N. Units done and intact are kept")
      ->group(cluster);
  e->add_option("--shards", o.shards, "N: the number of shards (--shard auto, --plan, --status, --finish)")
      ->check(CLI::Range(1u, rvf::kMaxShards))
      ->group(cluster);
  e->add_flag("--finish", o.finish,
              "Check every unit of OUTDIR/plan.json, join them into the outputs, write the\n"
              "report and remove OUTDIR/parts; names missing or damaged units and writes\n"
              "nothing if there are any")
      ->group(cluster);
  e->add_flag("--keep-parts", o.keepParts, "--finish keeps OUTDIR/parts")->group(cluster);
  e->add_flag("--status", o.status, "List the units of OUTDIR/plan.json and which are done")->group(cluster);

  // Options that shape the outputs go into the plan; the later steps take
  // them from there and refuse them on the command line.
  e->callback([e, &o] {
    o.planOptionsGiven.clear();
    for (const char* name : {"SOURCE", "--camera", "--from", "--to", "--gap", "--per-hour", "--codec", "--fps",
                             "--native", "--native-only", "--code-page"})
      if (e->count(name) > 0) o.planOptionsGiven.push_back(name);
  });
  e->footer(std::string("\n") + kExportExitStatuses);
  return e;
}

// Dispatches in order: a worker first, then the rules on cluster steps, then the step itself, and
// only without any step the one-machine export. For example, --finish with --camera 2 is refused
// because --camera belongs to --plan.
int RunExport(const ExportOptions& options, const std::vector<std::string>& argv, int codecStatus) {
  if (options.runUnit >= 0) return RunWorker(options);
  // Each step given adds one, so two steps together give 2 and are refused.
  const int steps = options.plan + !options.shard.empty() + options.finish + options.status;
  if (steps > 1) {
    Error("--plan, --shard, --finish and --status are separate steps: give one");
    return kExitUsage;
  }
  if (options.keepParts && !options.finish) {
    Error("--keep-parts goes with --finish");
    return kExitUsage;
  }
  if (options.shards > 0 && steps == 0) {
    Error("--shards goes with --plan, --shard, --finish or --status");
    return kExitUsage;
  }
  if (steps > 0 && !options.plan && !options.planOptionsGiven.empty()) {
    std::string given;
    for (const std::string& name : options.planOptionsGiven) given += (given.empty() ? "" : ", ") + name;
    Error("the sources and options come from OUTDIR/plan.json in this step; give them with --plan (" + given + ")");
    return kExitUsage;
  }
  if (!options.shard.empty()) return RunShardStep(options);
  if (options.finish) return RunFinishStep(options, argv);
  if (options.status) return RunStatusStep(options);
  // Sources are required only when planning; --shard, --finish and --status take them from the
  // plan.
  if (options.sources.empty()) {
    Error("export: give at least one SOURCE");
    return kExitUsage;
  }
  if (options.plan) return RunPlanStep(options, codecStatus);
  return RunParent(options, argv, codecStatus);
}

}  // namespace cli
