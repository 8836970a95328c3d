// The steps of "Rvfexport export" that both the one-machine run and the
// cluster steps (--plan, --shard, --finish) are made of: the plan from the
// options, units on worker processes, and the join with the case report.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/cli/Export.h"
#include "export/Plan.h"

namespace cli {

// "Rvfexport: TEXT" on standard error.
void ExportError(const std::string& text);

// Ctrl-C and SIGTERM set a flag that workers and the join look at.
void InstallInterrupt();
bool Interrupted();

// Local wall-clock time, ISO 8601 with the zone offset.
std::string WallClock();

// Cores this process may run on: the default number of workers.
int UsableCores();

// Reads a plan file; sha256 is that of the file's bytes (what unit records
// name). False with a reason.
bool LoadPlanFile(const std::string& path, exporter::Plan& plan, std::string& sha256, std::string& error);

// The settings of the options checked, OUTDIR checked against the sources,
// the sources found and hashed, the plan made, and the decoders the viewing
// copies need tried. kExitOk, or the exit status after an error message.
int PlanFromOptions(const ExportOptions& options, int codecStatus, exporter::Plan& plan,
                    std::filesystem::path& outdir);

// The outputs that the plan makes and that exist in OUTDIR already.
std::vector<std::string> ExistingOutputs(const exporter::Plan& plan, const std::filesystem::path& outdir);
// "refused: OUTDIR already holds ...; add -y to replace them"
void RefuseExisting(const std::filesystem::path& outdir, const std::vector<std::string>& existing);

// Frames that running these units hands to the sinks (with lead-in).
std::uint64_t FramesToRun(const exporter::Plan& plan, const std::vector<int>& units);

class ExportProgress;

// Runs the given units of the plan in planPath on at most `jobs` worker
// processes; the workers' exit statuses by unit.
std::map<int, int> RunWorkers(const exporter::Plan& plan, const std::string& outdir, const std::string& planPath,
                              const std::vector<int>& units, int jobs, ExportProgress& progress);

struct FinishRequest {
  const exporter::Plan* plan = nullptr;
  std::filesystem::path outdir;
  std::string planSha;                         // of the plan file the units were run from
  std::vector<std::string> argv;               // for the report
  std::string started;                         // wall clock, for the report
  const std::map<int, int>* statuses = nullptr;  // worker statuses, when the units ran here
  bool keepParts = false;
  bool quiet = false;
};

// Joins every span's segments into its outputs, writes report.json and
// report.txt, removes the parts (unless keepParts); the exit status.
int JoinAndReport(const FinishRequest& request);

// Progress of an export: a bar on the terminal and key=value blocks in the
// manner of FFmpeg's -progress.
class ExportProgress {
 public:
  ExportProgress(bool bar, const std::string& file, std::uint64_t total) : m_bar(bar), m_total(total) {
    if (file == "-") {
      m_out = stdout;
    } else if (!file.empty()) {
      m_out = std::fopen(file.c_str(), "w");
      m_own = m_out != nullptr;
    }
    m_start = std::chrono::steady_clock::now();
  }
  ~ExportProgress() {
    if (m_own) std::fclose(m_out);
  }
  bool Opened(const std::string& file) const { return file.empty() || m_out != nullptr; }

  void Update(std::uint64_t done, bool end) {
    const auto now = std::chrono::steady_clock::now();
    if (!end && now - m_last < std::chrono::milliseconds(500)) return;
    m_last = now;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    const double eta = fps > 0 && m_total > done ? static_cast<double>(m_total - done) / fps : 0;
    if (m_out != nullptr) {
      std::fprintf(m_out, "frame=%llu\ntotal_frames=%llu\nfps=%.1f\nelapsed=%.2f\neta=%.2f\nprogress=%s\n",
                   static_cast<unsigned long long>(done), static_cast<unsigned long long>(m_total), fps,
                   elapsed, eta, end ? "end" : "continue");
      std::fflush(m_out);
    }
    if (m_bar) {
      const int width = 30;
      const int filled = m_total ? static_cast<int>(width * std::min<double>(1.0, static_cast<double>(done) / m_total)) : width;
      const int left = static_cast<int>(eta);
      std::fprintf(stderr, "\r[%s%s] %llu/%llu frames  %.1f fps  ETA %d:%02d:%02d ",
                   std::string(static_cast<std::size_t>(filled), '#').c_str(),
                   std::string(static_cast<std::size_t>(width - filled), ' ').c_str(),
                   static_cast<unsigned long long>(done), static_cast<unsigned long long>(m_total), fps,
                   left / 3600, left / 60 % 60, left % 60);
      if (end) std::fputc('\n', stderr);
      std::fflush(stderr);
    }
  }

 private:
  bool m_bar;
  std::uint64_t m_total;
  std::FILE* m_out = nullptr;
  bool m_own = false;
  std::chrono::steady_clock::time_point m_start, m_last{};
};


}  // namespace cli
