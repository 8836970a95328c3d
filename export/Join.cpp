/*
 * Builds a span's output files from its units' segment files. For each kind the settings enable,
 * JoinSpan gathers that kind's segment paths in unit order and joins them. AVI files are joined by
 * reading frames with CAviSegmentReader and writing them to CPackedAviWriter, CSV sidecars by
 * renumbering rows, and subtitles by renumbering and retiming cues. JoinSpan takes the time range
 * and completeness from the plan and the records. Each output that can be hashed afterwards is
 * reported with its counts, and one whose join failed is still reported, marked incomplete.
 */
#include "export/Join.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "export/AviSegmentReader.h"
#include "pipeline/PackedAviWriter.h"
#include "pipeline/Sha256.h"
#include "pipeline/sinks/FramesCsvSink.h"
#include "pipeline/sinks/SrtSink.h"

namespace exporter {

namespace fs = std::filesystem;

namespace {

// Any kind other than the first three, in practice "subtitles", maps to ".srt".
std::string Extension(const std::string& kind) {
  if (kind == "viewing") return ".avi";
  if (kind == "native") return ".native.avi";
  if (kind == "frames") return ".frames.csv";
  return ".srt";
}

// Copies the frames of the segments into one AVI file.
bool JoinAvi(const std::vector<std::string>& segments, const std::string& output, std::uint32_t rate,
             std::uint32_t scale, std::uint64_t& frames, std::string& error) {
  // The writer is opened lazily, with the format and handler of the first segment that opens.
  CPackedAviWriter writer;
  std::vector<std::uint8_t> data;
  frames = 0;
  for (const std::string& path : segments) {
    CAviSegmentReader reader;
    // A segment that cannot be opened aborts the join; frames already written remain in an
    // unclosed output.
    if (!reader.Open(path, error)) return false;
    if (!writer.IsOpen() &&
        writer.Open(output, reader.Format(), reader.Handler(), rate, scale) != 0) {
      error = output + ": cannot be created";
      return false;
    }
    for (std::size_t i = 0; i < reader.Frames().size(); ++i) {
      if (!reader.ReadFrame(i, data)) {
        error = path + ": frame " + std::to_string(i) + " cannot be read";
        return false;
      }
      if (writer.Write(data, reader.Frames()[i].key) != 0) {
        error = output + ": frames could not be written";
        return false;
      }
      ++frames;
    }
  }
  // IsOpen is false only when there were no segments, in which case no file is created and true is
  // returned with frames 0.
  if (writer.IsOpen() && writer.Close() != 0) {
    error = output + ": its end could not be written";
    return false;
  }
  return true;
}

// The rows of the segments' sidecars, numbered on through the output.
bool JoinCsv(const std::vector<std::string>& segments, const std::string& output, std::uint64_t& rows,
             std::string& error) {
  // The header is written once. Each segment line has the text before its first comma replaced by
  // the running row number, so "17,abc" as the first row becomes "0,abc". Lines without a comma
  // are dropped, and a segment that cannot be opened adds nothing.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << CFramesCsvSink::kHeader;
  rows = 0;
  for (const std::string& path : segments) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t comma = line.find(',');
      if (comma == std::string::npos) continue;
      out << rows++ << line.substr(comma) << '\n';
    }
  }
  out.flush();
  if (!out) {
    error = output + ": cannot be written";
    return false;
  }
  return true;
}

// The cues of the segments' subtitles, numbered and timed on through the
// viewing copy.
bool JoinSrt(const std::vector<std::string>& segments, const std::string& output, std::uint32_t rate,
             std::uint32_t scale, std::uint64_t& cues, std::string& error) {
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  cues = 0;
  for (const std::string& path : segments) {
    std::ifstream in(path, std::ios::binary);
    std::string line, text;
    // A cue's first two lines, number and times, are counted but not kept: the cue is rebuilt from
    // the running cue number and the span's rate and scale.
    int lineInCue = 0;  // 0 number, 1 times, 2.. text
    auto flush = [&] {
      // A block that never reached a text line, such as a stray number, produces no cue and uses
      // no number.
      if (lineInCue >= 2) out << CSrtSink::Cue(cues++, rate, scale, text);
      lineInCue = 0;
      text.clear();
    };
    while (std::getline(in, line)) {
      if (line.empty()) {
        flush();
        continue;
      }
      // Text lines are joined with newlines, the first without a prefix.
      if (lineInCue >= 2) text += (lineInCue > 2 ? "\n" : "") + line;
      ++lineInCue;
    }
    // Emits the last cue of a file that does not end with a blank line.
    flush();
  }
  out.flush();
  if (!out) {
    error = output + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace

// units[i] belongs to span.units[i], so units must follow the span's order and be no longer than
// it (at() throws otherwise). The span is complete only when every one of its units has a record
// and every record is complete. firstMs comes from the first present unit and lastMs from the
// last.
JoinResult JoinSpan(const Plan& plan, int spanNumber, const std::string& outdir,
                    const std::vector<const UnitRecord*>& units, bool moveSegments) {
  JoinResult result;
  const PlanSpan& span = plan.spans.at(static_cast<std::size_t>(spanNumber));
  bool complete = units.size() == span.units.size();
  std::int64_t firstMs = 0, lastMs = 0;
  bool any = false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == nullptr || !units[i]->complete) complete = false;
    if (units[i] == nullptr) continue;
    const PlanUnit& u = plan.units.at(static_cast<std::size_t>(span.units.at(i)));
    if (!any) firstMs = u.firstMs;
    lastMs = u.lastMs;
    any = true;
  }
  // With no records at all, the result is empty and has no error.
  if (!any) return result;

  auto segmentsOf = [&](const std::string& kind) {
    std::vector<std::string> paths;
    for (const UnitRecord* r : units)
      if (r != nullptr)
        if (const UnitSegment* s = r->Segment(kind)) paths.push_back((fs::path(outdir) / s->path).string());
    return paths;
  };
  // The frames sidecar is always joined, and subtitles only alongside a viewing copy.
  std::vector<std::string> kinds;
  if (plan.settings.Viewing()) kinds.push_back("viewing");
  if (plan.settings.Native()) kinds.push_back("native");
  kinds.push_back("frames");
  if (plan.settings.Viewing()) kinds.push_back("subtitles");

  for (const std::string& kind : kinds) {
    OutputFile out;
    out.kind = kind;
    out.camera = span.camera;
    out.span = span.span;
    out.path = span.stem + Extension(kind);
    out.firstMs = firstMs;
    out.lastMs = lastMs;
    out.complete = complete;
    const std::string path = (fs::path(outdir) / out.path).string();
    const std::vector<std::string> segments = segmentsOf(kind);
    // A kind with no segment in any record yields no output entry.
    if (segments.empty()) continue;
    std::string error;
    bool ok = true;
    bool hashed = false;
    // units[0] has a segment here because segments is not empty. After a successful rename the
    // segment file is gone, and its recorded hash, size and frame count describe the output. A
    // failed rename falls back to copying.
    if (kind == "native" && moveSegments && units.size() == 1 && units[0] != nullptr) {
      // One unit: its segment is the output, byte for byte.
      const UnitSegment* s = units[0]->Segment(kind);
      std::error_code ec;
      fs::rename(segments[0], path, ec);
      if (!ec) {
        out.sha256 = s->sha256;
        out.bytes = s->bytes;
        out.frames = s->frames;
        hashed = true;
      } else {
        ok = JoinAvi(segments, path, span.rate, span.scale, out.frames, error);
      }
    } else if (kind == "viewing" || kind == "native") {
      ok = JoinAvi(segments, path, span.rate, span.scale, out.frames, error);
    } else if (kind == "frames") {
      ok = JoinCsv(segments, path, out.frames, error);
    } else {
      ok = JoinSrt(segments, path, span.rate, span.scale, out.frames, error);
    }
    // The other kinds are still joined; each failure overwrites result.error, so the last one is
    // kept.
    if (!ok) {
      result.error = error;
      out.complete = false;
    }
    // The file on disk is hashed even after a failed join. If it cannot be read back it is left
    // out of the outputs, and an earlier error is kept.
    if (!hashed && !Sha256File(path, out.sha256, &out.bytes)) {
      if (result.error.empty()) result.error = path + ": cannot be read back";
      continue;
    }
    result.outputs.push_back(out);
  }
  return result;
}

}  // namespace exporter
