// Joins the segments of a span's units into the span's outputs in OUTDIR:
// STEM.avi (viewing copy), STEM.native.avi, STEM.frames.csv, STEM.srt. The
// AVI files are joined by copying compressed frames (every viewing segment
// starts with a key frame), the sidecar rows and subtitle cues renumbered.
// Reads only the plan, the unit records and their segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/Plan.h"
#include "export/Unit.h"

namespace exporter {

struct OutputFile {
  std::string path;  // relative to OUTDIR
  std::string kind;  // "viewing", "native", "frames", "subtitles"
  int camera = 0;
  int span = 0;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;  // frames, rows or cues
  std::int64_t firstMs = 0, lastMs = 0;
  bool complete = true;  // every unit of the span is in it
};

struct JoinResult {
  std::vector<OutputFile> outputs;
  std::string error;  // empty when every output was written
};

// `units` holds the record of each unit of the span, in the span's order;
// a unit without a usable record is left out (the outputs are then marked
// incomplete). With `moveSegments` a span of one unit takes its native
// segment as it is (a rename) instead of copying it.
JoinResult JoinSpan(const Plan& plan, int span, const std::string& outdir,
                    const std::vector<const UnitRecord*>& units, bool moveSegments);

}  // namespace exporter
