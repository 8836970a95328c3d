// "Rvfexport export": cameras and a recorded-time range from whole archives,
// folders or loose recordings, into viewing copies, native copies, frame
// sidecars, subtitles and a case report in one output folder. Argument
// parsing, the workers and the console only; the work is in export/.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

struct ExportOptions {
  std::vector<std::string> sources;
  std::string outdir;
  std::string cameras;
  std::string from, to;
  double gap = 60;
  bool perHour = false;
  std::string codec = "mp42";
  std::string fps = "6";
  bool native = false;
  bool nativeOnly = false;
  std::string codePage = "CP950";
  bool overwrite = false;
  bool noOverwrite = false;
  int jobs = 0;  // 0 = the number of cores
  std::string progress;
  bool quiet = false;
  int runUnit = -1;  // a worker: run this unit of OUTDIR's plan
  std::string planFile;  // a worker: the plan it runs from (default OUTDIR/parts/plan.json)

  // The export cut into steps for a cluster: plan once, run shards, finish once.
  bool plan = false;         // --plan: write OUTDIR/plan.json, convert nothing
  std::string shard;         // --shard I/N or auto
  unsigned shards = 0;       // --shards N (0 = not given)
  bool finish = false;       // --finish: check every unit, join, report
  bool status = false;       // --status: which units are done
  bool keepParts = false;    // --finish keeps OUTDIR/parts
  std::vector<std::string> planOptionsGiven;  // options that the plan holds, as given
};

// Adds the "export" subcommand to `app`.
CLI::App* ConfigureExport(CLI::App& app, ExportOptions& options);

// Runs the export; the exit status. `argv` is recorded in the report.
int RunExport(const ExportOptions& options, const std::vector<std::string>& argv, int codecStatus);

}  // namespace cli
