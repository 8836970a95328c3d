/*
 * Builds an export plan from recording files. Sources are found as files or, inside folders, as
 * .rvf files. Each one is identified and hashed, byte-identical copies are dropped, and the rest
 * are sorted by camera, hour and hash, with a repeated camera and hour numbered as a series. Every
 * source's frames are then walked, checked for anomalies and cut by Cutter into spans and units.
 * Spans are continuous runs of one camera, codec and picture size, and units are runs inside one
 * recording. Cutter keeps span and unit state across the recordings of a chain, so StartChain,
 * then Cut per recording, then a single NameSpans must come in that order. The rest of the file
 * writes and reads the plan as JSON with checks and provides the time and camera-list parsers and
 * formatters.
 */
#include "export/Plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "archive/RecordingFile.h"
#include "archive/RecordingIdentity.h"
#include "pipeline/Sha256.h"
#include "platform/time/Time.h"

namespace exporter {

namespace fs = std::filesystem;

namespace {

// Anomalies of one kind listed one by one per recording; past that, counted.
constexpr int kListedPerKind = 20;

// path is what is opened; label is what messages show and what folder contents are sorted by.
struct Found {
  std::string path;
  std::string label;
};

// Keeps the identity next to the source until the sort has fixed the order.
struct Candidate {
  PlanSource source;
  rvf::RecordingIdentity identity;
};

// What the plan keeps of a frame while it cuts a recording.
struct FrameInfo {
  // Offset of the frame's record; it orders frames and is reported in anomalies.
  std::uint32_t offset;
  // Compared against earlier frames' offsets to find where the frame's group starts; 0 skips that
  // search.
  std::uint32_t groupOffset;
  std::uint32_t codec;
  std::uint16_t width, height;
  // Decoded by StampHourTime and StampCamera.
  std::uint32_t stamp;
  // Recorded time in milliseconds.
  std::int64_t ms;
};

std::string Lower(std::string s) {
  // The cast to unsigned char keeps negative chars out of std::tolower.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::int64_t Ms(platform::TimeValue seconds, int millisecond) {
  // Widens before multiplying so that large second counts do not overflow.
  return std::int64_t{seconds} * 1000 + millisecond;
}

// Fails as a whole on any missing source or folder read error. A named file is taken whatever its
// extension, while folders are searched recursively for ".rvf" in any case. Duplicates are dropped
// by weakly canonical path, or by the plain path when that cannot be formed.
bool FindRecordings(const std::vector<std::string>& sources, std::vector<Found>& found,
                    std::string& error) {
  std::set<std::string> seen;
  for (const std::string& given : sources) {
    std::error_code ec;
    // An absolute, normalised path keeps labels and messages the same however the source was
    // given.
    const fs::path path = fs::absolute(given, ec).lexically_normal();
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      error = given + ": no such file or folder";
      return false;
    }
    auto add = [&](const fs::path& file, const std::string& label) {
      std::error_code e;
      const std::string key = fs::weakly_canonical(file, e).string();
      if (seen.insert(e ? file.string() : key).second) found.push_back({file.string(), label});
    };
    if (fs::is_regular_file(status)) {
      add(path, path.filename().string());
      continue;
    }
    if (!fs::is_directory(status)) {
      error = given + ": neither a recording nor a folder";
      return false;
    }
    std::string base = path.filename().string();
    // A trailing separator leaves the filename empty: "/data/cams/" takes "cams" from its parent
    // path.
    if (base.empty()) base = path.parent_path().filename().string();
    std::vector<Found> inFolder;
    // Passing ec to increment makes an iteration error end the loop so it can be reported below.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code e;
      if (!it->is_regular_file(e) || Lower(it->path().extension().string()) != ".rvf") continue;
      inFolder.push_back({it->path().lexically_normal().string(),
                          base + "/" + it->path().lexically_relative(path).string()});
    }
    if (ec) {
      error = given + ": " + ec.message();
      return false;
    }
    // Sorting by label makes the order independent of the order the directory is listed in.
    std::sort(inFolder.begin(), inFolder.end(),
              [](const Found& a, const Found& b) { return a.label < b.label; });
    for (const Found& f : inFolder) add(f.path, f.label);
  }
  return true;
}

// Walks a recording's frames as the units will: first to last, never
// backwards, no more steps than records fit in the file.
std::vector<FrameInfo> WalkFrames(const PlanSource& source) {
  std::vector<FrameInfo> frames;
  rvf::CRecordingFile reader;
  // A file that cannot be opened, or that has no first frame, gives no frames.
  if (!reader.OpenFile(source.path)) return frames;
  rvf::FrameRecord record{};
  if (!reader.ReadFirstFrame(&record, nullptr, 0)) return frames;
  // At most one step per record-sized slice of the file bounds the walk even if records link in a
  // loop.
  const std::uint64_t maxSteps = source.bytes / rvf::kFrameRecordSize;
  while (true) {
    frames.push_back({record.chunk.offset, record.groupOffset, record.codec, record.width,
                      record.height, record.chunk.stamp,
                      Ms(reader.GetFrameTime(record), std::min(rvf::ClockMillisecond(record.clock), 999))});
    rvf::FrameRecord next = reader.ReadNextFrame(nullptr, 0, record, 1);
    // Stops at the end marker, at a record that does not lie further on in the file, or at the
    // step bound.
    if (next.chunk.sequence == -1 || next.chunk.offset <= record.chunk.offset ||
        frames.size() >= maxSteps)
      break;
    record = next;
  }
  return frames;
}

// The camera takes at least two digits, so camera 3 gives "cam03_" followed by the frame's date
// and time; ms / 1000 drops the milliseconds.
std::string StemOf(int camera, std::int64_t ms) {
  char cam[16];
  std::snprintf(cam, sizeof cam, "cam%02d_", camera);
  return cam + platform::FormatTime(ms / 1000, "%Y%m%d_%H%M%S");
}

// For "recorded", the rate is frames - 1 intervals over the span's duration: 361 frames over
// 60,000 ms give 6.0, stored as rate 600 over scale 100. A span of fewer than two frames, or one
// without duration, falls back to 6, and the result is clamped to 1..60. Any other text is taken
// as a whole number of frames per second.
void SetRate(PlanSpan& span, const std::string& fps) {
  if (fps == "recorded") {
    double rate = 6;
    if (span.frames >= 2 && span.lastMs > span.firstMs)
      rate = static_cast<double>(span.frames - 1) * 1000.0 / static_cast<double>(span.lastMs - span.firstMs);
    rate = std::clamp(rate, 1.0, 60.0);
    span.rate = static_cast<std::uint32_t>(std::lround(rate * 100));
  } else {
    span.rate = static_cast<std::uint32_t>(std::stoi(fps) * 100);
  }
  span.scale = 100;
}

// Cuts the selected frames of the recordings of one chain (a camera's
// recordings in hour order, or one further recording of an hour on its own)
// into spans and units.
class Cutter {
 public:
  // Holds references to the plan and its settings, so the plan must outlive the cutter.
  Cutter(Plan& plan) : m_plan(plan), m_s(plan.settings) {}

  // The next selected frame opens a new span, and clearing m_hasPrev means no gap is measured
  // across chains.
  void StartChain() {
    m_span = -1;
    m_unit = -1;
    m_hasPrev = false;
  }

  void Cut(const PlanSource& source, const std::vector<FrameInfo>& frames) {
    const bool selectedCamera =
        m_s.cameras.empty() ||
        std::find(m_s.cameras.begin(), m_s.cameras.end(), source.camera) != m_s.cameras.end();
    m_unit = -1;  // a unit never leaves its recording
    // Per hour, every recording starts its own span.
    if (m_s.perHour) m_span = -1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const FrameInfo& f = frames[i];
      // From is inclusive and to is exclusive. An unselected frame ends the current unit but not
      // the span, so the next selected frame starts a new unit in the same span unless a gap or a
      // format change intervenes.
      const bool selected = selectedCamera && (!m_s.fromMs || f.ms >= *m_s.fromMs) &&
                            (!m_s.toMs || f.ms < *m_s.toMs);
      if (!selected) {
        m_unit = -1;
        continue;
      }
      bool newSpan = m_span < 0;
      if (!newSpan && m_hasPrev) {
        const PlanSpan& span = m_plan.spans[static_cast<std::size_t>(m_span)];
        if (f.codec != span.codec || f.width != span.width || f.height != span.height) newSpan = true;
        // m_prevMs carries over from the previous recording of the chain, so gaps are measured
        // across recordings too. With a 10 s gap setting, a frame 10,500 ms after the previous one
        // records a gap and starts a span, while a time that goes back never counts as a gap.
        if (f.ms - m_prevMs > static_cast<std::int64_t>(std::llround(m_s.gapSeconds * 1000))) {
          m_plan.gaps.push_back({source.camera, m_prevMs, f.ms});
          newSpan = true;
        }
      }
      if (newSpan) {
        PlanSpan span;
        span.span = static_cast<int>(m_plan.spans.size());
        span.camera = source.camera;
        span.codec = f.codec;
        span.width = f.width;
        span.height = f.height;
        span.firstMs = f.ms;
        m_plan.spans.push_back(span);
        m_span = span.span;
        m_unit = -1;
        // m_series runs parallel to m_plan.spans, indexed by span number.
        m_series.push_back(source.series);
      }
      if (m_unit < 0) {
        PlanUnit unit;
        unit.unit = static_cast<int>(m_plan.units.size());
        unit.span = m_span;
        unit.camera = source.camera;
        unit.source = source.id;
        unit.first = i;
        unit.firstMs = f.ms;
        // The native copy starts a group at its key frame.
        if (m_s.Native() && f.groupOffset != 0) {
          // Searches back, through unselected frames too, for the record that starts the group,
          // and stops once offsets drop below it because WalkFrames keeps them increasing. If
          // frames[7] starts the group of frame 10, leadIn is 3; if no record matches, leadIn is
          // left as it was.
          for (std::size_t k = i; k-- > 0;) {
            if (frames[k].offset == f.groupOffset) {
              unit.leadIn = i - k;
              break;
            }
            if (frames[k].offset < f.groupOffset) break;
          }
        }
        m_plan.units.push_back(unit);
        m_plan.spans[static_cast<std::size_t>(m_span)].units.push_back(unit.unit);
        m_unit = unit.unit;
      }
      PlanUnit& unit = m_plan.units[static_cast<std::size_t>(m_unit)];
      // end is exclusive. The span counts selected frames only, never lead-in frames.
      unit.end = i + 1;
      unit.lastMs = f.ms;
      PlanSpan& span = m_plan.spans[static_cast<std::size_t>(m_span)];
      span.frames += 1;
      span.lastMs = f.ms;
      m_prevMs = f.ms;
      m_hasPrev = true;
    }
  }

  // Stems after the span's first frame; a further recording of the same
  // hour gets "-2" (and so on), and any stem still taken the next free number.
  void NameSpans() {
    // Stems are taken in span order. A series-1 span becomes STEM-2, and if that is already used
    // the loop tries STEM-2-2, then STEM-2-3. The rate is set here because it needs the span's
    // final frame count and times.
    std::set<std::string> used;
    for (PlanSpan& span : m_plan.spans) {
      std::string stem = StemOf(span.camera, span.firstMs);
      const int series = m_series[static_cast<std::size_t>(span.span)];
      if (series > 0) stem += "-" + std::to_string(series + 1);
      std::string unique = stem;
      for (int k = 2; used.count(unique) != 0; ++k) unique = stem + "-" + std::to_string(k);
      used.insert(unique);
      span.stem = unique;
      SetRate(span, m_s.fps);
    }
  }

 private:
  Plan& m_plan;
  const ExportSettings& m_s;
  int m_span = -1;
  int m_unit = -1;
  bool m_hasPrev = false;
  std::int64_t m_prevMs = 0;
  std::vector<int> m_series;  // per span
};

void NoteFrameAnomalies(Plan& plan, const PlanSource& source, const std::vector<FrameInfo>& frames) {
  std::map<std::string, int> counts;
  auto note = [&](const std::string& kind, std::uint32_t offset, const std::string& text) {
    // Every occurrence is counted, but only the first kListedPerKind of a kind are listed.
    if (counts[kind]++ < kListedPerKind)
      plan.anomalies.push_back({kind, source.camera, source.id, offset, text});
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameInfo& f = frames[i];
    // Only the camera's low five bits are compared with the stamp.
    if (rvf::StampHourTime(f.stamp) * 1000 != source.hourMs ||
        rvf::StampCamera(f.stamp) != (source.camera & 0x1F))
      note("stamp-outside-hour", f.offset,
           "frame stamped camera " + std::to_string(rvf::StampCamera(f.stamp)) + ", hour " +
               platform::FormatTime(rvf::StampHourTime(f.stamp), "%Y-%m-%d %H:00") +
               " in a recording of camera " + std::to_string(source.camera) + ", hour " +
               platform::FormatTime(source.hourMs / 1000, "%Y-%m-%d %H:00"));
    if (i == 0) continue;
    const std::int64_t before = frames[i - 1].ms;
    if (f.ms < before)
      note("time-backwards", f.offset, "recorded time goes back from " + SpaceTime(before) + " to " + SpaceTime(f.ms));
    else if (f.ms == before)
      note("time-repeated", f.offset, "recorded time " + SpaceTime(f.ms) + " repeats");
  }
  // One summary line per kind that went over the limit, carrying no record offset.
  for (const auto& [kind, count] : counts)
    if (count > kListedPerKind)
      plan.anomalies.push_back({kind, source.camera, source.id, -1,
                                std::to_string(count - kListedPerKind) + " more of this kind in " + source.label});
}

}  // namespace

// Sums span frames, so lead-in frames are not included.
std::uint64_t Plan::FramesSelected() const {
  std::uint64_t n = 0;
  for (const PlanSpan& s : spans) n += s.frames;
  return n;
}

std::uint64_t Plan::FramesSelected(int camera) const {
  std::uint64_t n = 0;
  for (const PlanSpan& s : spans)
    if (s.camera == camera) n += s.frames;
  return n;
}

// The plan is reset first, and only FindRecordings can fail the call; unusable files are listed as
// skipped instead. progress is called before each file and once at the end with done equal to the
// total.
bool MakePlan(const PlanRequest& request, Plan& plan, std::string& error, const PlanProgress& progress) {
  plan = Plan{};
  plan.settings = request.settings;
  std::vector<Found> found;
  if (!FindRecordings(request.sources, found, error)) return false;

  // Identify and hash every file; byte-identical copies are kept once.
  std::vector<Candidate> candidates;
  std::map<std::string, std::size_t> bySha;
  std::size_t done = 0;
  for (const Found& f : found) {
    if (progress) progress(done++, found.size());
    Candidate c;
    const rvf::IdentifyStatus status = rvf::IdentifyRecording(f.path, c.identity);
    if (status != rvf::IdentifyStatus::Ok) {
      plan.skipped.push_back({f.path, rvf::DescribeIdentifyStatus(status, f.path)});
      continue;
    }
    PlanSource& s = c.source;
    s.path = f.path;
    s.label = f.label;
    if (!Sha256File(f.path, s.sha256, &s.bytes)) {
      plan.skipped.push_back({f.path, "cannot be read"});
      continue;
    }
    auto same = bySha.find(s.sha256);
    if (same != bySha.end()) {
      const PlanSource& first = candidates[same->second].source;
      // The anomaly carries the camera of the copy that was kept.
      plan.anomalies.push_back({"identical-copy", first.camera, -1, -1,
                                f.label + " is a byte-identical copy of " + first.label + "; exported once"});
      continue;
    }
    const rvf::RecordingIdentity& id = c.identity;
    s.camera = id.camera;
    s.hourMs = Ms(id.hour, 0);
    // -1 marks a name that carries no camera or no hour.
    s.nameCamera = id.name.hasCamera ? id.name.camera : -1;
    s.nameHourMs = id.name.hasHour ? Ms(id.name.hour, 0) : -1;
    s.audioChunks = id.audioChunks;
    bySha.emplace(s.sha256, candidates.size());
    candidates.push_back(std::move(c));
  }
  if (progress) progress(done, found.size());

  // Order: camera, hour, then content; a second recording of a camera and
  // hour is a series of its own.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.source.camera != b.source.camera) return a.source.camera < b.source.camera;
    if (a.source.hourMs != b.source.hourMs) return a.source.hourMs < b.source.hourMs;
    // Ordering by hash makes the order of several recordings of one camera and hour repeatable.
    return a.source.sha256 < b.source.sha256;
  });
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    PlanSource& s = candidates[i].source;
    s.id = static_cast<int>(i);
    // Because of the sort, recordings of one camera and hour are adjacent. At indices 4, 5 and 6
    // they get series 0, 1 and 2, and for index 6 the primary is candidates[6 - 2], index 4.
    if (i > 0 && candidates[i - 1].source.camera == s.camera && candidates[i - 1].source.hourMs == s.hourMs) {
      s.series = candidates[i - 1].source.series + 1;
      const PlanSource& primary = candidates[i - s.series].source;
      plan.anomalies.push_back({"duplicate-recording", s.camera, s.id, -1,
                                s.label + " is another recording of camera " + std::to_string(s.camera) +
                                    ", hour " + platform::FormatTime(s.hourMs / 1000, "%Y-%m-%d %H:00") +
                                    " than " + primary.label + "; exported separately"});
    }
    const rvf::RecordingIdentity& id = candidates[i].identity;
    if (!id.Agrees())
      plan.anomalies.push_back({"name-disagrees", s.camera, s.id, -1, rvf::DescribeNameDisagreement(id)});
    plan.sources.push_back(s);
  }

  // Walk and cut: each camera's first recordings of every hour form one
  // chain; every further recording of an hour stands alone.
  Cutter cutter(plan);
  // Writes the frame count and times into plan.sources, the copies the plan keeps.
  auto cut = [&](std::size_t i, bool newChain) {
    PlanSource& s = plan.sources[i];
    const std::vector<FrameInfo> frames = WalkFrames(s);
    s.frames = frames.size();
    if (!frames.empty()) {
      s.firstMs = frames.front().ms;
      s.lastMs = frames.back().ms;
    }
    NoteFrameAnomalies(plan, s, frames);
    if (newChain) cutter.StartChain();
    cutter.Cut(s, frames);
  };
  // Sources are sorted by camera, so each camera's series-0 recordings are adjacent and a change
  // of camera starts a new chain.
  int chainCamera = -1;
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    if (plan.sources[i].series != 0) continue;
    cut(i, plan.sources[i].camera != chainCamera);
    chainCamera = plan.sources[i].camera;
  }
  // Further recordings are cut only after all primaries, each as its own chain, so their spans and
  // units come after every chain.
  for (std::size_t i = 0; i < plan.sources.size(); ++i)
    if (plan.sources[i].series != 0) cut(i, true);
  // Naming must follow all cutting, since stems must be unique across every span.
  cutter.NameSpans();
  // Units and spans in a fixed order: by camera, then as cut.
  return true;
}

// ---------------------------------------------------------------- JSON

namespace {

std::string FourCCText(std::uint32_t codec) {
  // Code 201 is written as the number's text, not as four characters.
  if (codec == 201) return "201";
  std::string s(4, ' ');
  // The low byte becomes the first character.
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((codec >> (8 * i)) & 0xFF);
  return s;
}

std::uint32_t FourCCValue(const std::string& text) {
  if (text == "201") return 201;
  std::uint32_t v = 0;
  // Text shorter than four characters leaves the high bytes 0; characters past the fourth are
  // ignored.
  for (std::size_t i = 0; i < 4 && i < text.size(); ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  return v;
}

}  // namespace

// ordered_json keeps the keys in the order they are written. Times are written with IsoTime, and
// missing optional values, including negative source and record offsets, as null.
nlohmann::ordered_json PlanToJson(const Plan& plan) {
  using J = nlohmann::ordered_json;
  const ExportSettings& s = plan.settings;
  J j;
  j["format"] = "rvfexport-plan";
  j["version"] = kPlanVersion;
  J settings;
  settings["cameras"] = s.cameras;
  settings["from"] = s.fromMs ? J(IsoTime(*s.fromMs)) : J(nullptr);
  settings["to"] = s.toMs ? J(IsoTime(*s.toMs)) : J(nullptr);
  settings["gap"] = s.gapSeconds;
  settings["per_hour"] = s.perHour;
  settings["codec"] = s.codec;
  settings["fps"] = s.fps;
  settings["native"] = s.native;
  settings["native_only"] = s.nativeOnly;
  settings["code_page"] = s.codePage;
  j["settings"] = settings;
  J sources = J::array();
  for (const PlanSource& p : plan.sources) {
    sources.push_back({{"id", p.id},
                       {"path", p.path},
                       {"label", p.label},
                       {"bytes", p.bytes},
                       {"sha256", p.sha256},
                       {"camera", p.camera},
                       {"hour", IsoTime(p.hourMs)},
                       {"name_camera", p.nameCamera >= 0 ? J(p.nameCamera) : J(nullptr)},
                       {"name_hour", p.nameHourMs >= 0 ? J(IsoTime(p.nameHourMs)) : J(nullptr)},
                       {"frames", p.frames},
                       {"first", p.frames ? J(IsoTime(p.firstMs)) : J(nullptr)},
                       {"last", p.frames ? J(IsoTime(p.lastMs)) : J(nullptr)},
                       {"audio_chunks", p.audioChunks},
                       {"series", p.series}});
  }
  j["sources"] = sources;
  J spans = J::array();
  for (const PlanSpan& p : plan.spans) {
    spans.push_back({{"span", p.span},
                     {"camera", p.camera},
                     {"stem", p.stem},
                     {"codec", FourCCText(p.codec)},
                     {"width", p.width},
                     {"height", p.height},
                     {"first", IsoTime(p.firstMs)},
                     {"last", IsoTime(p.lastMs)},
                     {"frames", p.frames},
                     {"rate", p.rate},
                     {"scale", p.scale},
                     {"units", p.units}});
  }
  j["spans"] = spans;
  J units = J::array();
  for (const PlanUnit& u : plan.units) {
    units.push_back({{"unit", u.unit},
                     {"span", u.span},
                     {"camera", u.camera},
                     {"source", u.source},
                     {"first_frame", u.first},
                     {"end_frame", u.end},
                     {"lead_in", u.leadIn},
                     {"frames", u.Frames()},
                     {"first", IsoTime(u.firstMs)},
                     {"last", IsoTime(u.lastMs)}});
  }
  j["units"] = units;
  J gaps = J::array();
  for (const PlanGap& g : plan.gaps)
    gaps.push_back({{"camera", g.camera},
                    {"from", IsoTime(g.fromMs)},
                    {"to", IsoTime(g.toMs)},
                    {"seconds", static_cast<double>(g.toMs - g.fromMs) / 1000.0}});
  j["gaps"] = gaps;
  J anomalies = J::array();
  for (const PlanAnomaly& a : plan.anomalies)
    anomalies.push_back({{"kind", a.kind},
                         {"camera", a.camera},
                         {"source", a.source >= 0 ? J(a.source) : J(nullptr)},
                         {"record_offset", a.recordOffset >= 0 ? J(a.recordOffset) : J(nullptr)},
                         {"text", a.text}});
  j["anomalies"] = anomalies;
  J skipped = J::array();
  for (const PlanSkipped& k : plan.skipped) skipped.push_back({{"path", k.path}, {"reason", k.reason}});
  j["skipped"] = skipped;
  return j;
}

bool PlanFromJson(const nlohmann::json& j, Plan& plan, std::string& error) {
  plan = Plan{};
  try {
    // Every missing key, wrong type or bad time below throws and is reported as a damaged plan;
    // the plan is then left partly filled.
    if (j.at("format") != "rvfexport-plan" || j.at("version") != kPlanVersion) {
      error = "not a plan of this version";
      return false;
    }
    auto ms = [](const nlohmann::json& v) -> std::int64_t {
      auto t = ParseTimeArgument(v.get<std::string>());
      if (!t) throw std::runtime_error("bad time " + v.dump());
      return *t;
    };
    const auto& s = j.at("settings");
    ExportSettings& e = plan.settings;
    e.cameras = s.at("cameras").get<std::vector<int>>();
    if (!s.at("from").is_null()) e.fromMs = ms(s.at("from"));
    if (!s.at("to").is_null()) e.toMs = ms(s.at("to"));
    e.gapSeconds = s.at("gap").get<double>();
    e.perHour = s.at("per_hour").get<bool>();
    e.codec = s.at("codec").get<std::string>();
    e.fps = s.at("fps").get<std::string>();
    e.native = s.at("native").get<bool>();
    e.nativeOnly = s.at("native_only").get<bool>();
    e.codePage = s.at("code_page").get<std::string>();
    for (const auto& p : j.at("sources")) {
      PlanSource x;
      x.id = p.at("id");
      x.path = p.at("path");
      x.label = p.at("label");
      x.bytes = p.at("bytes");
      x.sha256 = p.at("sha256");
      x.camera = p.at("camera");
      x.hourMs = ms(p.at("hour"));
      x.nameCamera = p.at("name_camera").is_null() ? -1 : p.at("name_camera").get<int>();
      x.nameHourMs = p.at("name_hour").is_null() ? -1 : ms(p.at("name_hour"));
      x.frames = p.at("frames");
      if (!p.at("first").is_null()) x.firstMs = ms(p.at("first"));
      if (!p.at("last").is_null()) x.lastMs = ms(p.at("last"));
      x.audioChunks = p.at("audio_chunks");
      x.series = p.at("series");
      // Ids must run 0, 1, 2 in order, so an id can be used as an index.
      if (x.id != static_cast<int>(plan.sources.size())) throw std::runtime_error("sources out of order");
      plan.sources.push_back(x);
    }
    for (const auto& p : j.at("spans")) {
      PlanSpan x;
      x.span = p.at("span");
      x.camera = p.at("camera");
      x.stem = p.at("stem");
      x.codec = FourCCValue(p.at("codec").get<std::string>());
      x.width = p.at("width");
      x.height = p.at("height");
      x.firstMs = ms(p.at("first"));
      x.lastMs = ms(p.at("last"));
      x.frames = p.at("frames");
      x.rate = p.at("rate");
      x.scale = p.at("scale");
      x.units = p.at("units").get<std::vector<int>>();
      // Spans must be in order, and zero rates or scales are refused. The stem must be non-empty,
      // contain no '/', and not begin with '.'.
      if (x.span != static_cast<int>(plan.spans.size()) || x.rate == 0 || x.scale == 0 ||
          x.stem.find('/') != std::string::npos || x.stem.empty() || x.stem[0] == '.')
        throw std::runtime_error("bad span");
      plan.spans.push_back(x);
    }
    for (const auto& p : j.at("units")) {
      PlanUnit x;
      x.unit = p.at("unit");
      x.span = p.at("span");
      x.camera = p.at("camera");
      x.source = p.at("source");
      x.first = p.at("first_frame");
      x.end = p.at("end_frame");
      x.leadIn = p.at("lead_in");
      x.firstMs = ms(p.at("first"));
      x.lastMs = ms(p.at("last"));
      // A unit must point at an existing span and source, hold at least one frame, and have a
      // lead-in that does not reach before frame 0.
      if (x.unit != static_cast<int>(plan.units.size()) || x.span < 0 ||
          x.span >= static_cast<int>(plan.spans.size()) || x.source < 0 ||
          x.source >= static_cast<int>(plan.sources.size()) || x.end <= x.first || x.leadIn > x.first)
        throw std::runtime_error("bad unit");
      plan.units.push_back(x);
    }
    // Span unit lists are checked only here, once every unit has been read.
    for (const PlanSpan& span : plan.spans)
      for (int u : span.units)
        if (u < 0 || u >= static_cast<int>(plan.units.size())) throw std::runtime_error("bad span unit");
    for (const auto& p : j.at("gaps")) plan.gaps.push_back({p.at("camera"), ms(p.at("from")), ms(p.at("to"))});
    for (const auto& p : j.at("anomalies"))
      plan.anomalies.push_back({p.at("kind"), p.at("camera"),
                                p.at("source").is_null() ? -1 : p.at("source").get<int>(),
                                p.at("record_offset").is_null() ? -1 : p.at("record_offset").get<std::int64_t>(),
                                p.at("text")});
    for (const auto& p : j.at("skipped")) plan.skipped.push_back({p.at("path"), p.at("reason")});
  } catch (const std::exception& e) {
    error = std::string("damaged plan: ") + e.what();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- helpers

std::string PartsFolder(const std::string& outdir) { return (fs::path(outdir) / "parts").string(); }
std::string PlanPath(const std::string& outdir) { return (fs::path(outdir) / "parts" / "plan.json").string(); }

std::string IsoTime(std::int64_t ms) {
  // Rounds down for negative times: -1 ms gives second -1 and ".999", while 1500 ms gives second 1
  // and ".500".
  const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03d", static_cast<int>(ms - seconds * 1000));
  return platform::FormatTime(seconds, "%Y-%m-%dT%H:%M:%S") + tail;
}

std::string SpaceTime(std::int64_t ms) {
  std::string iso = IsoTime(ms);
  // Replaces the 'T' after the date with a space.
  if (iso.size() > 10) iso[10] = ' ';
  return iso;
}

// Accepts "YYYY-MM-DD HH:MM" or the same with 'T', optionally followed by ":SS" and then ".mmm".
// The time is read as local time, and a result of 0 is refused.
std::optional<std::int64_t> ParseTimeArgument(const std::string& text) {
  int y, mo, d, h, mi, s = 0, ms = 0;
  char sep;
  int used = 0;
  const char* c = text.c_str();
  if (std::sscanf(c, "%4d-%2d-%2d%c%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &used) != 6 ||
      (sep != ' ' && sep != 'T'))
    return std::nullopt;
  const char* rest = c + used;
  if (*rest == ':') {
    int more = 0;
    if (std::sscanf(rest, ":%2d%n", &s, &more) != 1) return std::nullopt;
    rest += more;
    if (*rest == '.') {
      int digits = 0;
      // digits counts the dot, so exactly three digits are required: ".5" gives 2 and is refused.
      if (std::sscanf(rest, ".%3d%n", &ms, &digits) != 1 || digits != 4) return std::nullopt;
      rest += digits;
    }
  }
  if (*rest != '\0' || !platform::IsValidDate(y, mo, d, h, mi, s)) return std::nullopt;
  const platform::TimeValue t = platform::MakeLocalTime(y, mo, d, h, mi, s);
  if (t == 0) return std::nullopt;
  return std::int64_t{t} * 1000 + ms;
}

// Takes comma-separated numbers or ranges a-b within 0..999 and returns them sorted with
// duplicates merged: "3,1-2,3" gives 1, 2, 3. An empty text or an empty item, as after a trailing
// comma, is refused.
std::optional<std::vector<int>> ParseCameraList(const std::string& text) {
  std::set<int> cameras;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    int a = 0, b = 0, used = 0;
    // A full range has already set a and b; a lone number fails the two-field match here and is
    // taken by the next test.
    if (std::sscanf(item.c_str(), "%d-%d%n", &a, &b, &used) == 2 && used == static_cast<int>(item.size())) {
    } else if (std::sscanf(item.c_str(), "%d%n", &a, &used) == 1 && used == static_cast<int>(item.size())) {
      b = a;
    } else {
      return std::nullopt;
    }
    if (a < 0 || b < a || b > 999) return std::nullopt;
    for (int k = a; k <= b; ++k) cameras.insert(k);
    // After the last item start passes the end of the text and the loop ends.
    start = comma + 1;
  }
  if (cameras.empty()) return std::nullopt;
  return std::vector<int>(cameras.begin(), cameras.end());
}

}  // namespace exporter
