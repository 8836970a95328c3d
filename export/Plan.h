// The plan of an export: which recordings were found (with their sizes and
// SHA-256), what was selected from them (cameras, a recorded-time range),
// how the selected frames form spans (one output each), and the units of
// work (the frames of one hour file within one span, each turned into a
// segment alone). The plan depends only on the sources' bytes and the
// options, never on the number of workers, and serialises to JSON so that
// units can be run elsewhere and joined later.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace exporter {

inline constexpr int kPlanVersion = 1;

// Options that shape the outputs (everything that goes into the plan).
struct ExportSettings {
  std::vector<int> cameras;            // empty = all
  std::optional<std::int64_t> fromMs;  // recorded local time, ms since 1970, inclusive
  std::optional<std::int64_t> toMs;    // exclusive
  double gapSeconds = 60;
  bool perHour = false;
  std::string codec = "mp42";  // viewing copy: "mp42" or "indeo5"
  std::string fps = "6";       // "1".."60" or "recorded"
  bool native = false;
  bool nativeOnly = false;
  std::string codePage = "CP950";

  bool Viewing() const { return !nativeOnly; }
  bool Native() const { return native || nativeOnly; }
};

struct PlanSource {
  int id = 0;
  std::string path;   // as found on this machine (absolute)
  std::string label;  // relative to the SOURCE argument it was found under: what the sidecar names
  std::uint64_t bytes = 0;
  std::string sha256;
  int camera = 0;              // from the recording's own stamps
  std::int64_t hourMs = 0;     // the header stamp's hour
  int nameCamera = -1;         // what the file name says; -1 = nothing
  std::int64_t nameHourMs = -1;
  std::uint64_t frames = 0;    // frames the walk reaches
  std::int64_t firstMs = 0, lastMs = 0;
  std::uint32_t audioChunks = 0;
  int series = 0;  // 0; 1, 2.. for further different recordings of the same camera and hour
};

struct PlanSpan {
  int span = 0;
  int camera = 0;
  std::string stem;  // camNN_YYYYMMDD_HHMMSS[-k]
  std::uint32_t codec = 0;  // the recorded codec of its frames
  int width = 0, height = 0;
  std::int64_t firstMs = 0, lastMs = 0;  // first and last selected frame
  std::uint64_t frames = 0;              // selected frames
  std::uint32_t rate = 600, scale = 100;  // display rate of its outputs
  std::vector<int> units;
};

struct PlanUnit {
  int unit = 0;
  int span = 0;
  int camera = 0;
  int source = 0;
  std::uint64_t first = 0;   // first selected frame: its position in the recording's walk
  std::uint64_t end = 0;     // one past the last
  std::uint64_t leadIn = 0;  // frames before `first` that the native copy starts with (its group's start)
  std::int64_t firstMs = 0, lastMs = 0;

  std::uint64_t Frames() const { return end - first; }
};

struct PlanGap {
  int camera = 0;
  std::int64_t fromMs = 0, toMs = 0;
};

struct PlanAnomaly {
  std::string kind;  // time-backwards, time-repeated, stamp-outside-hour, name-disagrees,
                     // duplicate-recording, identical-copy
  int camera = 0;
  int source = -1;
  std::int64_t recordOffset = -1;
  std::string text;
};

struct PlanSkipped {  // a file found that is no recording that can be read
  std::string path;
  std::string reason;
};

struct Plan {
  ExportSettings settings;
  std::vector<PlanSource> sources;  // recordings exported (identical copies once)
  std::vector<PlanSpan> spans;
  std::vector<PlanUnit> units;
  std::vector<PlanGap> gaps;
  std::vector<PlanAnomaly> anomalies;
  std::vector<PlanSkipped> skipped;

  std::uint64_t FramesSelected() const;
  std::uint64_t FramesSelected(int camera) const;
};

// Where the recordings are looked for, and what is done to them.
struct PlanRequest {
  std::vector<std::string> sources;  // archive roots, any folders, .rvf files
  ExportSettings settings;
};

// Progress of planning: files done of files found.
using PlanProgress = std::function<void(std::size_t done, std::size_t total)>;

// Finds the recordings, hashes them, walks their frames and cuts the
// selection into spans and units. False with a reason when a SOURCE does
// not exist or nothing can be read.
bool MakePlan(const PlanRequest& request, Plan& plan, std::string& error,
              const PlanProgress& progress = {});

nlohmann::ordered_json PlanToJson(const Plan& plan);
bool PlanFromJson(const nlohmann::json& json, Plan& plan, std::string& error);

// Files of OUTDIR: the plan and the units' parts.
std::string PartsFolder(const std::string& outdir);
std::string PlanPath(const std::string& outdir);

// Recorded local time in milliseconds and back.
// "2003-01-15T14:58:00.000"
std::string IsoTime(std::int64_t ms);
// "2003-01-15 14:58:00.000"
std::string SpaceTime(std::int64_t ms);
// "YYYY-MM-DD HH:MM[:SS]" (or with "T"); nullopt when not a valid time.
std::optional<std::int64_t> ParseTimeArgument(const std::string& text);
// "2,5", "1-4", "1-3,7": sorted, without repeats; nullopt when malformed.
std::optional<std::vector<int>> ParseCameraList(const std::string& text);

}  // namespace exporter
