// The case report of an export: report.json for programs and report.txt for
// a person, the same facts in both: the tool and its libraries, the command
// and its settings, when it ran, every input with its SHA-256, every output
// with its SHA-256, the frames selected and written per camera, the gaps,
// the damaged frames and the anomalies found.
#pragma once

#include <string>
#include <vector>

#include "export/Join.h"
#include "export/Plan.h"
#include "export/Unit.h"

namespace exporter {

struct ReportInput {
  const Plan* plan = nullptr;
  std::vector<std::string> command;  // argv
  std::string started, finished;     // wall clock, ISO 8601
  std::vector<const UnitRecord*> units;  // by unit number; null = not run or not usable
  std::vector<OutputFile> outputs;
  bool interrupted = false;
  std::vector<std::string> errors;
};

// The libraries the pictures pass through, with their versions.
std::vector<std::pair<std::string, std::string>> LibraryVersions();

nlohmann::ordered_json ReportJson(const ReportInput& input);
std::string ReportText(const ReportInput& input);

// Frames written per camera (viewing copy; native copy without lead-in when
// no viewing copy is made).
std::uint64_t FramesWritten(const ReportInput& input, int camera);

}  // namespace exporter
