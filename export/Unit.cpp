/*
 * Runs one unit of an export plan through the frame pipeline into segment files under the parts
 * folder, then writes a JSON unit record that lists those segments with their sizes and SHA-256.
 * RunUnit opens the recording, opens one sink per segment kind the settings ask for, runs the
 * pipeline under a host that polls the stop flag, closes the sinks, and fills the record from sink
 * counts and the damage list. LoadUnitRecord reverses this: it parses the record, checks that it
 * belongs to this unit and plan and that the unit completed, and can rehash every listed segment.
 * The record file is always written last, through an atomic rename.
 */
#include "export/Unit.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "archive/RecordingFile.h"
#include "pipeline/AviWriter.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Sha256.h"
#include "pipeline/Transfer.h"
#include "pipeline/sinks/AviSink.h"
#include "pipeline/sinks/FramesCsvSink.h"
#include "pipeline/sinks/NativeSink.h"
#include "pipeline/sinks/SrtSink.h"

namespace exporter {

namespace fs = std::filesystem;

namespace {

// Frames from the pipeline that could not be decoded (or read), in the rows
// of the unit's frames sidecar.
class DamageList : public IFrameSink {
 public:
  // `adapter` tells whether a decoder was had at all (null: nothing is decoded).
  explicit DamageList(const CFrameDecoder* adapter) : m_adapter(adapter) {}
  // Every frame reaching this sink is one row of the frames sidecar. A damaged frame's row number
  // is m_rows before it is counted, so the first row is 0.
  int Write(PipelineFrame& frame) override {
    if (frame.status == FrameStatus::Undecodable) {
      const rvf::FrameRecord& r = frame.source.record;
      m_damaged.push_back({m_rows, r.chunk.offset, frame.source.TimeMs(),
                           m_adapter != nullptr && frame.source.dataRead
                               ? DescribeDecodeFailure(frame.source, frame.decodeStatus, *m_adapter)
                               : std::string("its data could not be read (it lies past the end of the file)")});
    }
    // Lead-in frames still take a row but are not selected frames, so Selected can be compared
    // with the plan's framesSelected.
    if (frame.status != FrameStatus::LeadIn) ++m_selected;
    ++m_rows;
    return 0;
  }
  int Close() override { return 0; }
  std::vector<UnitDamage>& Damaged() { return m_damaged; }
  std::uint64_t Selected() const { return m_selected; }
  std::uint64_t Rows() const { return m_rows; }

 private:
  const CFrameDecoder* m_adapter;
  std::vector<UnitDamage> m_damaged;
  std::uint64_t m_rows = 0;
  std::uint64_t m_selected = 0;
};

// Pipeline host for one unit. With no stop flag it runs to the end; otherwise it ends once the
// flag reads true.
class UnitHost : public IPipelineHost {
 public:
  explicit UnitHost(const UnitControl& control) : m_control(control) {}
  bool KeepRunning() override { return m_control.stop == nullptr || !m_control.stop->load(); }
  void EndFrame(const PipelineFrame&) override {
    // Progress is reported on every 16th ended frame, e.g. after 16, 32 and 48, so the callback
    // runs far less often than once per frame.
    if (++m_done % 16 == 0 && m_control.progress) m_control.progress(m_done);
  }

 private:
  const UnitControl& m_control;
  std::uint64_t m_done = 0;
};

// Any kind not named here, "subtitles" included, maps to .srt.
std::string SegmentExtension(const std::string& kind) {
  if (kind == "viewing") return ".avi";
  if (kind == "native") return ".native.avi";
  if (kind == "frames") return ".frames.csv";
  return ".srt";
}

}  // namespace

const UnitSegment* UnitRecord::Segment(const std::string& kind) const {
  for (const UnitSegment& s : segments)
    if (s.kind == kind) return &s;
  return nullptr;
}

// Unit 7 gives OUTDIR/parts/unit-000007.json. %06d pads to six digits, and larger numbers simply
// widen.
std::string UnitRecordPath(const std::string& outdir, int unit) {
  char name[32];
  std::snprintf(name, sizeof name, "unit-%06d.json", unit);
  return (fs::path(PartsFolder(outdir)) / name).string();
}

// Unit 7 of kind "viewing" gives "parts/unit-000007.avi". The "parts/" prefix is what
// UnitRecordFromJson requires of every segment path.
std::string UnitSegmentName(int unit, const std::string& kind) {
  char name[32];
  std::snprintf(name, sizeof name, "parts/unit-%06d", unit);
  return name + SegmentExtension(kind);
}

// The temporary file sits beside the target, so the rename stays within one folder. A failed write
// returns before the rename, leaving any earlier file at path as it was.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

// Damage times are written as IsoTime text and read back through ParseTimeArgument.
nlohmann::ordered_json UnitRecordToJson(const UnitRecord& r) {
  using J = nlohmann::ordered_json;
  J j;
  j["format"] = "rvfexport-unit";
  j["version"] = kUnitRecordVersion;
  j["unit"] = r.unit;
  j["plan_sha256"] = r.planSha256;
  j["complete"] = r.complete;
  j["interrupted"] = r.interrupted;
  j["frames_selected"] = r.framesSelected;
  j["frames_done"] = r.framesDone;
  j["frames_written"] = r.framesWritten;
  j["lead_in"] = r.leadIn;
  j["write_failures"] = r.writeFailures;
  j["error"] = r.error;
  J damaged = J::array();
  for (const UnitDamage& d : r.damaged)
    damaged.push_back({{"frame", d.frame},
                       {"record_offset", d.recordOffset},
                       {"recorded_time", IsoTime(d.ms)},
                       {"reason", d.reason}});
  j["damaged"] = damaged;
  J segments = J::array();
  for (const UnitSegment& s : r.segments)
    segments.push_back({{"kind", s.kind}, {"path", s.path}, {"bytes", s.bytes}, {"sha256", s.sha256}, {"frames", s.frames}});
  j["segments"] = segments;
  return j;
}

// r is reset first. A missing key or a wrong type throws from at() or from the conversion, and the
// catch turns that into the error text; r may then hold the fields read before the throw.
bool UnitRecordFromJson(const nlohmann::json& j, UnitRecord& r, std::string& error) {
  r = UnitRecord{};
  try {
    if (j.at("format") != "rvfexport-unit" || j.at("version") != kUnitRecordVersion) {
      error = "not a unit record of this version";
      return false;
    }
    r.unit = j.at("unit");
    r.planSha256 = j.at("plan_sha256");
    r.complete = j.at("complete");
    r.interrupted = j.at("interrupted");
    r.framesSelected = j.at("frames_selected");
    r.framesDone = j.at("frames_done");
    r.framesWritten = j.at("frames_written");
    r.leadIn = j.at("lead_in");
    r.writeFailures = j.at("write_failures");
    r.error = j.at("error");
    for (const auto& d : j.at("damaged")) {
      // A time that does not parse is stored as 0 instead of rejecting the record.
      auto t = ParseTimeArgument(d.at("recorded_time").get<std::string>());
      r.damaged.push_back({d.at("frame"), d.at("record_offset"), t ? *t : 0, d.at("reason")});
    }
    for (const auto& s : j.at("segments")) {
      UnitSegment x{s.at("kind"), s.at("path"), s.at("bytes"), s.at("sha256"), s.at("frames")};
      // Segments lie in the parts folder, nowhere else.
      if (x.path.rfind("parts/", 0) != 0 || x.path.find("..") != std::string::npos)
        throw std::runtime_error("segment outside the parts folder");
      r.segments.push_back(x);
    }
  } catch (const std::exception& e) {
    error = std::string("damaged unit record: ") + e.what();
    return false;
  }
  return true;
}

bool LoadUnitRecord(const std::string& outdir, int unit, const std::string& planSha256, bool verify,
                    UnitRecord& record, std::string& why) {
  const std::string path = UnitRecordPath(outdir, unit);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "no unit record";
    return false;
  }
  // Parsing with exceptions off marks invalid JSON as discarded instead of throwing.
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !UnitRecordFromJson(j, record, why)) {
    // UnitRecordFromJson sets why whenever it fails, so an empty why here means the text was not
    // JSON.
    if (why.empty()) why = "unit record is not JSON";
    return false;
  }
  if (record.unit != unit || record.planSha256 != planSha256) {
    why = "unit record of another plan";
    return false;
  }
  if (!record.complete) {
    // An incomplete unit reports the error it recorded when there is one.
    why = record.error.empty() ? "unit incomplete" : record.error;
    return false;
  }
  // Only segments listed in the record are rehashed. A viewing segment the writer deleted is not
  // listed, so it is not looked for.
  if (verify) {
    for (const UnitSegment& s : record.segments) {
      std::string sha;
      std::uint64_t bytes = 0;
      if (!Sha256File((fs::path(outdir) / s.path).string(), sha, &bytes)) {
        why = s.path + " is missing";
        return false;
      }
      if (bytes != s.bytes || sha != s.sha256) {
        why = s.path + " is damaged (size or SHA-256 differ)";
        return false;
      }
    }
  }
  return true;
}

UnitRecord RunUnit(const Plan& plan, int unitNumber, const std::string& outdir, const std::string& planSha256,
                   const UnitControl& control) {
  UnitRecord record;
  record.unit = unitNumber;
  record.planSha256 = planSha256;
  // at() throws std::out_of_range for a bad unit, span or source index before any file is touched.
  const PlanUnit& unit = plan.units.at(static_cast<std::size_t>(unitNumber));
  const PlanSpan& span = plan.spans.at(static_cast<std::size_t>(unit.span));
  const PlanSource& source = plan.sources.at(static_cast<std::size_t>(unit.source));
  const ExportSettings& settings = plan.settings;
  record.framesSelected = unit.Frames();
  // Lead-in is used only for the native copy; the viewing copy starts at the unit's first frame.
  record.leadIn = settings.Native() ? unit.leadIn : 0;
  const std::string recordPath = UnitRecordPath(outdir, unitNumber);
  // Every return after this point goes through finish, so a record is written on each exit path. A
  // failed write sets error only when none was set, so the earlier cause is kept. In that case the
  // message appears only in the returned copy.
  auto finish = [&]() {
    if (!WriteFileAtomically(recordPath, UnitRecordToJson(record).dump(1) + "\n") && record.error.empty())
      record.error = "cannot write " + recordPath;
    return record;
  };
  auto fail = [&](const std::string& why) {
    record.error = why;
    return finish();
  };

  std::error_code ec;
  // The error is ignored here; a missing folder shows up when a segment cannot be opened.
  fs::create_directories(PartsFolder(outdir), ec);
  rvf::CRecordingFile reader;
  if (!reader.OpenFile(source.path)) return fail(source.path + ": cannot be opened");
  const std::string path = source.path;
  CFrameSource frames(reader, [path](rvf::CRecordingFile& r) { return r.OpenFile(path) != 0; },
                      /*endAtUnreadableData=*/false);

  // Sinks, each into its segment.
  auto segmentPath = [&](const std::string& kind) { return (fs::path(outdir) / UnitSegmentName(unitNumber, kind)).string(); };
  CAviWriter aviWriter;
  // In CAviWriter, index 0 selects the "iv50" compressor and 1 selects "MP42", so any codec other
  // than "indeo5" gets MP42.
  aviWriter.m_nCompressorIndex = settings.codec == "indeo5" ? 0 : 1;
  CAviSink avi(aviWriter);
  CNativeSink native;
  CFramesCsvSink csv(source.camera, source.label);
  CSrtSink srt(span.rate, span.scale);
  CCaptionOverlay overlay;
  CCaptionStage caption(overlay);
  CDecodeStage decode;
  // A decode stage runs only for the viewing copy. Without an adapter, every damaged frame is
  // reported as unreadable data.
  DamageList damage(settings.Viewing() ? &decode.Adapter() : nullptr);
  std::vector<std::string> kinds;

  const int width = span.width;
  // The viewing height comes from the width alone: 640 gives 480, any other width gives 240.
  const int height = width == 640 ? 480 : 240;
  if (settings.Viewing()) {
    caption.Begin(source.camera, width, height, PixelFormat::Rgb555);
    Picture stream;
    stream.Reshape(width, height, PixelFormat::Rgb555);
    const int opened = avi.Open(segmentPath("viewing"), stream.Header(), 0);
    if (opened != 0) return fail("cannot open the viewing segment (AVI writer status " + std::to_string(opened) + ")");
    kinds.push_back("viewing");
  }
  if (settings.Native()) {
    if (native.Open(segmentPath("native"), span.codec, span.width, span.height, span.rate, span.scale) != 0)
      return fail("cannot open the native segment");
    kinds.push_back("native");
  }
  // The frames sidecar is written under every setting. kinds follows the order the segments are
  // opened.
  if (csv.Open(segmentPath("frames"), false) != 0) return fail("cannot open the frames segment");
  kinds.push_back("frames");
  if (settings.Viewing()) {
    if (srt.Open(segmentPath("subtitles")) != 0) return fail("cannot open the subtitles segment");
    kinds.push_back("subtitles");
  }

  // The decode and caption stages are passed only for the viewing copy; a native-only run passes
  // neither.
  CPipeline pipeline(frames, settings.Viewing() ? &decode : nullptr, settings.Viewing() ? &caption : nullptr);
  if (settings.Viewing()) pipeline.AddSink(&avi);
  if (settings.Native()) pipeline.AddSink(&native);
  pipeline.AddSink(&csv);
  if (settings.Viewing()) pipeline.AddSink(&srt);
  // The damage list is added after the segment sinks and sees the same frames.
  pipeline.AddSink(&damage);
  pipeline.SetLeadIn(record.leadIn);

  SourceFrame first;
  PipelineEnd end = PipelineEnd::Completed;
  UnitHost host(control);
  // The walk starts lead-in frames early. With first 100 and leadIn 15 it starts at frame 85, and
  // the pipeline treats the first 15 as lead-in.
  if (!frames.Start(first, unit.first - record.leadIn, unit.end)) {
    record.error = source.label + ": frame " + std::to_string(unit.first - record.leadIn) + " cannot be reached";
  } else {
    end = pipeline.Run(std::move(first), host);
  }
  // The decoder is released before the sinks are closed.
  decode.Release();

  // Each sink whose Close returns nonzero adds one to closeErrors.
  int closeErrors = 0;
  if (settings.Viewing()) closeErrors += avi.Close() != 0;
  if (settings.Native()) closeErrors += native.Close() != 0;
  closeErrors += csv.Close() != 0;
  if (settings.Viewing()) closeErrors += srt.Close() != 0;

  record.damaged = std::move(damage.Damaged());
  record.framesDone = damage.Selected();
  record.framesWritten = settings.Viewing() ? static_cast<std::uint64_t>(avi.FramesWritten()) : native.FramesWritten();
  // Short reads and failed closes count as write failures alongside the sinks' own.
  record.writeFailures = static_cast<std::uint64_t>(avi.WriteFailures() + native.WriteFailures()) +
                         pipeline.Counts().shortReads + static_cast<std::uint64_t>(closeErrors);
  record.interrupted = end == PipelineEnd::Stopped;
  // The first cause found wins: an earlier error, then a missing picture, then write failures,
  // then a short walk. A stopped run is not reported as short.
  if (end == PipelineEnd::NoPicture && record.error.empty()) record.error = "a frame's picture could not be made";
  if (record.writeFailures > 0 && record.error.empty()) record.error = "frames could not be written";
  if (record.framesDone != record.framesSelected && record.error.empty() && !record.interrupted)
    record.error = source.label + ": the walk ended after " + std::to_string(record.framesDone) + " of " +
                   std::to_string(record.framesSelected) + " frames";
  record.complete = record.error.empty() && !record.interrupted;

  for (const std::string& kind : kinds) {
    UnitSegment s;
    s.kind = kind;
    s.path = UnitSegmentName(unitNumber, kind);
    // Each segment is hashed after its sink is closed, so the hash covers the finished file.
    if (!Sha256File(segmentPath(kind), s.sha256, &s.bytes)) {
      // The viewing segment of a unit that wrote no frame is deleted by
      // the writer: it has no segment.
      continue;
    }
    // The subtitles segment, falling to the last branch, takes the viewing segment's frame count.
    if (kind == "viewing") s.frames = static_cast<std::uint64_t>(avi.FramesWritten());
    else if (kind == "native") s.frames = native.FramesWritten();
    else if (kind == "frames") s.frames = damage.Rows();
    else s.frames = static_cast<std::uint64_t>(avi.FramesWritten());
    record.segments.push_back(s);
  }
  // The record is written only after every segment is closed and hashed.
  return finish();
}

}  // namespace exporter
