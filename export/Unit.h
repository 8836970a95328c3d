// One unit of an export: the selected frames of one hour file within one
// span, run through the frame pipeline into segments under OUTDIR/parts
// (viewing copy, native copy, frames sidecar, subtitles), and a unit record
// that lists them with their SHA-256. A unit needs only the plan and its
// recording: it can be run alone, again, on any machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "export/Plan.h"

namespace exporter {

inline constexpr int kUnitRecordVersion = 1;

struct UnitSegment {
  std::string kind;  // "viewing", "native", "frames", "subtitles"
  std::string path;  // relative to OUTDIR
  std::uint64_t bytes = 0;
  std::string sha256;
  std::uint64_t frames = 0;  // frames (AVI), rows (CSV) or cues (SRT)
};

struct UnitDamage {
  std::uint64_t frame = 0;  // row of the unit's frames sidecar
  std::int64_t recordOffset = 0;
  std::int64_t ms = 0;
  std::string reason;
};

struct UnitRecord {
  int unit = -1;
  std::string planSha256;     // the plan.json this unit was run from
  bool complete = false;      // every frame of the unit reached its segments
  bool interrupted = false;
  std::uint64_t framesSelected = 0;  // the plan's frames of the unit
  std::uint64_t framesDone = 0;      // selected frames handed to the sinks
  std::uint64_t framesWritten = 0;   // frames in the viewing segment (native: in the native segment)
  std::uint64_t leadIn = 0;
  std::uint64_t writeFailures = 0;
  std::string error;  // why the unit failed, if it did
  std::vector<UnitDamage> damaged;
  std::vector<UnitSegment> segments;

  const UnitSegment* Segment(const std::string& kind) const;
};

nlohmann::ordered_json UnitRecordToJson(const UnitRecord& record);
bool UnitRecordFromJson(const nlohmann::json& json, UnitRecord& record, std::string& error);

// OUTDIR/parts/unit-000007.json, and the segment files beside it.
std::string UnitRecordPath(const std::string& outdir, int unit);
std::string UnitSegmentName(int unit, const std::string& kind);  // relative to OUTDIR

struct UnitControl {
  const std::atomic<bool>* stop = nullptr;                 // set: end after the current frame
  std::function<void(std::uint64_t framesDone)> progress;  // now and then
};

// Runs unit `unit` of `plan` into OUTDIR's parts and writes its record. The
// codec library must be open and the caption code page set. Returns the
// record (also when it failed; then `error` says why).
UnitRecord RunUnit(const Plan& plan, int unit, const std::string& outdir, const std::string& planSha256,
                   const UnitControl& control);

// Reads a unit's record; with `verify`, every segment must be there with
// its size and SHA-256. False with a reason when the unit is not done and
// intact.
bool LoadUnitRecord(const std::string& outdir, int unit, const std::string& planSha256, bool verify,
                    UnitRecord& record, std::string& why);

// Writes `text` to `path` through a temporary file and a rename, so that
// the file is either whole or absent.
bool WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace exporter
