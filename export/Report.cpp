/*
 * Builds the export report in two forms from one ReportInput: ReportJson for programs and
 * ReportText for a person. Both read the plan through the input's pointer and the per-unit
 * records, where a null record stands for a unit not run or not usable. The JSON form reuses
 * PlanToJson for settings, sources, gaps and skipped files, so those sections match the plan file.
 * Per-camera written counts come from FramesWritten. Unit, span and source numbers are looked up
 * with at(), so a number outside the plan throws instead of reading past the end.
 */
#include "export/Report.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "platform/versions/LibraryVersions.h"

namespace exporter {

namespace {

// The union of cameras that have spans and cameras that were asked for, so a requested camera with
// no frames still gets a line with zero counts. The set yields them in ascending order.
std::set<int> Cameras(const Plan& plan) {
  std::set<int> cameras;
  for (const PlanSpan& s : plan.spans) cameras.insert(s.camera);
  for (int c : plan.settings.cameras) cameras.insert(c);
  return cameras;
}

std::string Fps(const PlanSpan& span) {
  char text[32];
  // The display rate as rate over scale, so the default 600/100 prints "6.00".
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(span.rate) / span.scale);
  return text;
}

}  // namespace

// Copies each platform library's name and version, in the order the platform lists them.
std::vector<std::pair<std::string, std::string>> LibraryVersions() {
  std::vector<std::pair<std::string, std::string>> versions;
  for (const platform::LibraryVersion& v : platform::RuntimeLibraryVersions())
    versions.emplace_back(v.name, v.version);
  return versions;
}

std::uint64_t FramesWritten(const ReportInput& input, int camera) {
  std::uint64_t n = 0;
  for (const UnitRecord* r : input.units) {
    if (r == nullptr) continue;
    const PlanUnit& u = input.plan->units.at(static_cast<std::size_t>(r->unit));
    if (u.camera != camera) continue;
    // With a viewing copy every written frame counts. With only a native copy, each unit's lead-in
    // (frames before its first selected frame) is taken off and clamped at zero. For example, 120
    // written with a lead-in of 20 counts 100, and a lead-in of 130 counts 0.
    n += input.plan->settings.Viewing() ? r->framesWritten
                                        : (r->framesWritten > r->leadIn ? r->framesWritten - r->leadIn : 0);
  }
  return n;
}

nlohmann::ordered_json ReportJson(const ReportInput& in) {
  using J = nlohmann::ordered_json;
  const Plan& plan = *in.plan;
  const J planJson = PlanToJson(plan);
  J j;
  j["tool"] = {{"name", "Rvfexport"}, {"version", RVF_VERSION}};
  J libraries;
  for (const auto& [name, version] : LibraryVersions()) libraries[name] = version;
  j["libraries"] = libraries;
  j["command"] = in.command;
  j["settings"] = planJson["settings"];
  j["started"] = in.started;
  j["finished"] = in.finished;
  // Complete only when the run was not interrupted and recorded no error.
  j["complete"] = !in.interrupted && in.errors.empty();
  j["interrupted"] = in.interrupted;
  J inputs = J::array();
  for (const auto& s : planJson["sources"]) {
    J x = s;
    // Inputs are the plan's sources without the plan-internal id and series; damaged entries and
    // anomalies name a source by its label instead.
    x.erase("id");
    x.erase("series");
    inputs.push_back(x);
  }
  j["inputs"] = inputs;
  J outputs = J::array();
  for (const OutputFile& o : in.outputs)
    outputs.push_back({{"path", o.path},
                       {"kind", o.kind},
                       {"camera", o.camera},
                       {"sha256", o.sha256},
                       {"bytes", o.bytes},
                       {"frames", o.frames},
                       {"first", IsoTime(o.firstMs)},
                       {"last", IsoTime(o.lastMs)},
                       {"complete", o.complete}});
  j["outputs"] = outputs;
  J cameras = J::array();
  for (int c : Cameras(plan))
    cameras.push_back({{"camera", c}, {"frames_selected", plan.FramesSelected(c)}, {"frames_written", FramesWritten(in, c)}});
  j["cameras"] = cameras;
  j["gaps"] = planJson["gaps"];
  J damaged = J::array();
  for (const UnitRecord* r : in.units) {
    if (r == nullptr) continue;
    const PlanUnit& u = plan.units.at(static_cast<std::size_t>(r->unit));
    const PlanSource& s = plan.sources.at(static_cast<std::size_t>(u.source));
    for (const UnitDamage& d : r->damaged)
      damaged.push_back({{"source", s.label},
                         {"camera", u.camera},
                         {"record_offset", d.recordOffset},
                         {"recorded_time", IsoTime(d.ms)},
                         {"reason", d.reason}});
  }
  j["damaged"] = damaged;
  J anomalies = J::array();
  for (const PlanAnomaly& a : plan.anomalies)
    anomalies.push_back({{"kind", a.kind},
                         {"camera", a.camera},
                         {"source", a.source >= 0 ? J(plan.sources[static_cast<std::size_t>(a.source)].label) : J(nullptr)},
                         {"record_offset", a.recordOffset >= 0 ? J(a.recordOffset) : J(nullptr)},
                         {"text", a.text}});
  j["anomalies"] = anomalies;
  j["skipped"] = planJson["skipped"];
  J incomplete = J::array();
  // An incomplete unit is listed by its position in in.units, which is its unit number. Both a
  // null record and one not marked complete count.
  for (std::size_t u = 0; u < in.units.size(); ++u)
    if (in.units[u] == nullptr || !in.units[u]->complete) incomplete.push_back(u);
  j["units"] = {{"total", plan.units.size()}, {"incomplete", incomplete}};
  j["errors"] = in.errors;
  return j;
}

std::string ReportText(const ReportInput& in) {
  const Plan& plan = *in.plan;
  const ExportSettings& s = plan.settings;
  std::ostringstream out;
  out << "Rvfexport " << RVF_VERSION << " export report\n";
  out << "libraries:";
  for (const auto& [name, version] : LibraryVersions()) out << " " << name << " " << version << ";";
  out << "\ncommand:  ";
  for (const std::string& a : in.command) out << a << " ";
  out << "\nstarted:  " << in.started << "\nfinished: " << in.finished << "\n";
  out << "settings: cameras ";
  if (s.cameras.empty()) {
    out << "all";
  } else {
    for (std::size_t i = 0; i < s.cameras.size(); ++i) out << (i ? "," : "") << s.cameras[i];
  }
  out << ", from " << (s.fromMs ? SpaceTime(*s.fromMs) : "the start") << ", to "
      << (s.toMs ? SpaceTime(*s.toMs) : "the end") << " (exclusive), gap " << s.gapSeconds << " s"
      << (s.perHour ? ", one output per hour file" : "") << ", viewing copy "
      << (s.Viewing() ? s.codec + " at " + s.fps + " fps" : std::string("none")) << ", native copy "
      << (s.Native() ? "yes" : "no") << ", caption code page " << s.codePage << "\n";
  if (in.interrupted) out << "INTERRUPTED: the outputs marked incomplete hold only the frames done so far\n";
  for (const std::string& e : in.errors) out << "ERROR: " << e << "\n";

  out << "\nInputs (" << plan.sources.size() << "):\n";
  for (const PlanSource& p : plan.sources) {
    out << "  " << p.label << "\n    " << p.bytes << " bytes, sha256 " << p.sha256 << "\n    camera "
        << p.camera << ", hour " << SpaceTime(p.hourMs).substr(0, 13) << ":00";
    // Shown only when the file name gave a camera or an hour; whichever part the name did not give
    // prints as "-".
    if (p.nameCamera >= 0 || p.nameHourMs >= 0)
      out << " (name: camera " << (p.nameCamera >= 0 ? std::to_string(p.nameCamera) : "-") << ", hour "
          << (p.nameHourMs >= 0 ? SpaceTime(p.nameHourMs).substr(0, 13) + ":00" : "-") << ")";
    out << ", " << p.frames << " frames";
    // The time range is printed only when the walk reached at least one frame.
    if (p.frames) out << " " << SpaceTime(p.firstMs) << " .. " << SpaceTime(p.lastMs);
    out << ", " << p.audioChunks << " audio chunks (not exported)\n";
  }
  for (const PlanSkipped& k : plan.skipped) out << "  skipped: " << k.path << ": " << k.reason << "\n";

  out << "\nOutputs (" << in.outputs.size() << ", frame numbers count from 0):\n";
  for (const OutputFile& o : in.outputs) {
    const PlanSpan& span = plan.spans.at(static_cast<std::size_t>(o.span));
    out << "  " << o.path << "  " << o.kind << ", camera " << o.camera << ", " << o.frames
        << (o.kind == "frames" ? " rows" : o.kind == "subtitles" ? " cues" : " frames") << ", "
        << SpaceTime(o.firstMs) << " .. " << SpaceTime(o.lastMs);
    if (o.kind == "viewing" || o.kind == "native") out << ", " << Fps(span) << " fps";
    if (!o.complete) out << ", INCOMPLETE";
    out << "\n    sha256 " << o.sha256 << "\n";
  }

  out << "\nGaps (" << plan.gaps.size() << "):\n";
  for (const PlanGap& g : plan.gaps)
    out << "  camera " << g.camera << ": " << SpaceTime(g.fromMs) << " .. " << SpaceTime(g.toMs) << " ("
        << static_cast<double>(g.toMs - g.fromMs) / 1000.0 << " s)\n";
  // Counted in a pass of its own because the heading that carries the count is written before the
  // list.
  std::size_t damagedCount = 0;
  for (const UnitRecord* r : in.units)
    if (r != nullptr) damagedCount += r->damaged.size();
  out << "\nDamaged frames (" << damagedCount << "; the viewing copy shows the picture before each):\n";
  for (const UnitRecord* r : in.units) {
    if (r == nullptr) continue;
    const PlanUnit& u = plan.units.at(static_cast<std::size_t>(r->unit));
    for (const UnitDamage& d : r->damaged)
      out << "  " << plan.sources.at(static_cast<std::size_t>(u.source)).label << " at offset " << d.recordOffset
          << ", " << SpaceTime(d.ms) << ": " << d.reason << "\n";
  }
  out << "\nAnomalies (" << plan.anomalies.size() << "):\n";
  for (const PlanAnomaly& a : plan.anomalies) {
    out << "  " << a.kind << ": ";
    if (a.source >= 0) out << plan.sources.at(static_cast<std::size_t>(a.source)).label << " ";
    if (a.recordOffset >= 0) out << "at offset " << a.recordOffset << " ";
    out << a.text << "\n";
  }
  out << "\n";
  for (int c : Cameras(plan))
    out << "camera " << c << ": frames selected " << plan.FramesSelected(c) << ", written "
        << FramesWritten(in, c) << "\n";
  return out.str();
}

}  // namespace exporter
