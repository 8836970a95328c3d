/*
 * Gathers what a recording holds without converting it. ReadRecordingInfo identifies the file,
 * opens it with the reader, takes the stream counts, counts each index chain and walks every frame
 * once, filling a RecordingInfo. InfoAsText and InfoAsJson only format that struct afterwards.
 * Both the chain count and the frame walk are bounded by the file's size, so a damaged index that
 * loops back still ends.
 */
#include "app/cli/Info.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "archive/RecordFormat.h"
#include "archive/RecordingFile.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// Known codecs get their short names; any other code is shown as eight hex digits, so unknown
// codecs still group by value in the codec counts.
std::string CodecName(std::uint32_t codec) {
  if (codec == rvf::kCodecMJPG) return "MJPG";
  if (codec == rvf::kCodecMP42) return "MP42";
  if (codec == rvf::kCodecJpeg201) return "201";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", codec);
  return hex;
}

std::string RateText(double rate) {
  // Zero or a negative rate means the rate could not be told, shown as "-".
  if (rate <= 0) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%.2f frames per second", rate);
  return text;
}

// "2024-03-15T15:00:01.250"; empty for none.
std::string IsoRecorded(const rvf::RecordedTime& t) {
  // A zero seconds value means the frame carried no recorded time; JSON then gets an empty string.
  if (t.seconds == 0) return "";
  char ms[8];
  // The modulo keeps the fraction at three digits even if the stored millisecond is 1000 or more.
  std::snprintf(ms, sizeof ms, ".%03d", t.millisecond % 1000);
  return platform::FormatTime(t.seconds, "%Y-%m-%dT%H:%M:%S") + ms;
}

// What the file name says, and whether it agrees with the header.
std::string NameText(const rvf::RecordingIdentity& id) {
  if (!id.name.hasHour && !id.name.hasCamera) return "- (not named YYYYMMDDHH_NN.rvf)";
  std::string s;
  if (id.name.hasHour) s += "hour " + platform::FormatTime(id.name.hour, "%Y-%m-%d %H:00");
  if (id.name.hasCamera) s += std::string(s.empty() ? "" : ", ") + "camera " + std::to_string(id.name.camera);
  if (id.Agrees()) return s + " (agrees with the header)";
  std::string differ;
  if (!id.hourAgrees) differ = "hour";
  if (!id.cameraAgrees) differ += std::string(differ.empty() ? "" : " and ") + "camera";
  return s + " (DISAGREES with the header: " + differ + "; the header's values are used)";
}

// Blocks in an index chain; the reader ends a chain that leads back.
int CountIndexBlocks(rvf::CRecordingFile& reader, int streamId, std::uint64_t limit) {
  rvf::IndexBlock block{};
  // No first index block means an empty chain, counted as 0.
  if (!reader.LoadFirstIndex(&block, streamId)) return 0;
  int count = 1;
  // The limit stops a chain that loops without ever reporting its end.
  while (static_cast<std::uint64_t>(count) < limit) {
    block = reader.LoadNextIndex(&block, streamId);
    // A sequence of -1 is how the reader marks the end of the chain.
    if (block.chunk.sequence == -1) break;
    ++count;
  }
  return count;
}

}  // namespace

bool ReadRecordingInfo(const std::string& path, RecordingInfo& info, std::string& error) {
  // Resetting first means a failed read never leaves values from an earlier recording in `info`.
  info = RecordingInfo{};
  info.path = path;
  std::error_code ec;
  info.bytes = fs::file_size(path, ec);
  const rvf::IdentifyStatus status = rvf::IdentifyRecording(path, info.identity);
  if (status != rvf::IdentifyStatus::Ok) {
    error = rvf::DescribeIdentifyStatus(status, path);
    return false;
  }
  // From here on the path the identification settled on is used, which can differ from the one
  // given.
  info.path = info.identity.path;
  rvf::CRecordingFile reader;
  if (!reader.OpenFile(info.path)) {
    error = "the recording cannot be opened (damaged header or stream headers)";
    return false;
  }
  info.version = reader.Header().version;
  info.hour = info.identity.stampHour;
  info.camera = info.identity.stampCamera;
  info.videoChunks = reader.VideoStream().chunkCount;
  info.audioChunks = reader.AudioStream().chunkCount;
  info.textChunks = reader.TextStream().chunkCount;
  // One more than the number of index blocks the file's bytes could hold; a file exactly five
  // blocks long gives a limit of 6.
  const std::uint64_t blockLimit = info.bytes / rvf::kIndexBlockSize + 1;
  info.videoIndexBlocks = CountIndexBlocks(reader, rvf::kStreamVideo, blockLimit);
  info.audioIndexBlocks = CountIndexBlocks(reader, rvf::kStreamAudio, blockLimit);

  rvf::FrameRecord frame{};
  if (reader.ReadFirstFrame(&frame, nullptr, 0)) {
    // Same bound for frames: no honest walk can yield more frame records than fit in the file.
    const std::uint64_t frameLimit = info.bytes / rvf::kFrameRecordSize + 1;
    info.firstFrameTime = reader.GetFrameTime(frame);
    info.firstRecorded = rvf::RecordedTimeOf(frame);
    while (true) {
      ++info.frames;
      info.lastFrameTime = reader.GetFrameTime(frame);
      info.lastRecorded = rvf::RecordedTimeOf(frame);
      info.frameSizes[std::to_string(frame.width) + "x" + std::to_string(frame.height)]++;
      info.codecs[CodecName(frame.codec)]++;
      // The bools add 0 or 1, counting frames that point at a text chunk or belong to a group.
      info.framesWithText += frame.textOffset != 0;
      info.framesInGroups += frame.groupOffset != 0;
      // Always steps from the current frame, so `frame` stays the last good one when the loop
      // breaks.
      rvf::FrameRecord next = reader.ReadNextFrame(nullptr, 0, frame, 1);
      // Frames lie at rising offsets; a damaged index may lead back.
      if (next.chunk.sequence == -1 || next.chunk.offset <= frame.chunk.offset ||
          static_cast<std::uint64_t>(info.frames) >= frameLimit)
        break;
      frame = next;
    }
  }
  reader.Close();
  const double span = rvf::SecondsBetween(info.firstRecorded, info.lastRecorded);
  // The rate is intervals over time: 26 frames whose recorded times span 5 seconds give 25 / 5 = 5
  // frames per second. With fewer than two frames, or no positive span, the rate stays 0.
  if (info.frames >= 2 && span > 0) info.recordedRate = (info.frames - 1) / span;
  return true;
}

std::string InfoAsText(const RecordingInfo& info) {
  std::ostringstream out;
  char version[16];
  std::snprintf(version, sizeof version, "0x%08X", info.version);
  // Joins a count map as "name (count)" in the map's sorted key order, or "-" when it is empty.
  auto list = [](const std::map<std::string, int>& counts) {
    std::string s;
    for (const auto& [name, count] : counts)
      s += (s.empty() ? "" : ", ") + name + " (" + std::to_string(count) + ")";
    return s.empty() ? std::string("-") : s;
  };
  out << "file:          " << info.path << " (" << info.bytes << " bytes)\n"
      << "version:       " << version << "\n"
      << "hour:          " << platform::FormatTime(info.hour, "%Y-%m-%d %H:00") << "\n"
      << "camera:        " << info.camera << "\n"
      << "file name:     " << NameText(info.identity) << "\n"
      << "streams:       video " << info.videoChunks << " chunks, audio " << info.audioChunks
      << " chunks, text " << info.textChunks << " chunks\n"
      << "audio:         " << info.audioChunks << " chunks (not converted)\n"
      << "index blocks:  video " << info.videoIndexBlocks << ", audio " << info.audioIndexBlocks << "\n"
      << "frames:        " << info.frames;
  // A mismatch shows that the walk and the stream header disagree, for example when the walk
  // stopped at a damaged index.
  if (info.frames != static_cast<int>(info.videoChunks))
    out << " (the video stream lists " << info.videoChunks << ")";
  out << "\n"
      << "first frame:   " << rvf::FormatRecordedTime(info.firstRecorded) << "\n"
      << "last frame:    " << rvf::FormatRecordedTime(info.lastRecorded) << "\n"
      << "recorded rate: " << RateText(info.recordedRate) << "\n"
      << "frame sizes:   " << list(info.frameSizes) << "\n"
      << "codecs:        " << list(info.codecs) << "\n"
      << "caption texts: " << info.textChunks << " (frames with text: " << info.framesWithText << ")\n"
      << "group frames:  " << info.framesInGroups << "\n";
  return out.str();
}

std::string InfoAsJson(const RecordingInfo& info) {
  char version[16];
  std::snprintf(version, sizeof version, "0x%08X", info.version);
  // ordered_json keeps the keys in the order they are set here.
  nlohmann::ordered_json j;
  j["file"] = info.path;
  j["bytes"] = info.bytes;
  j["version"] = version;
  j["hour"] = platform::FormatTime(info.hour, "%Y-%m-%dT%H:00:00");
  j["camera"] = info.camera;
  j["streams"] = {{"video", info.videoChunks}, {"audio", info.audioChunks}, {"text", info.textChunks}};
  j["indexBlocks"] = {{"video", info.videoIndexBlocks}, {"audio", info.audioIndexBlocks}};
  j["frames"] = info.frames;
  // A zero time becomes an empty string rather than a formatted epoch.
  j["firstFrameTime"] = info.firstFrameTime ? platform::FormatTime(info.firstFrameTime, "%Y-%m-%dT%H:%M:%S") : "";
  j["lastFrameTime"] = info.lastFrameTime ? platform::FormatTime(info.lastFrameTime, "%Y-%m-%dT%H:%M:%S") : "";
  j["frameSizes"] = info.frameSizes;
  j["codecs"] = info.codecs;
  j["captionTexts"] = info.textChunks;
  j["framesWithText"] = info.framesWithText;
  j["framesInGroups"] = info.framesInGroups;
  j["firstRecordedTime"] = IsoRecorded(info.firstRecorded);
  j["lastRecordedTime"] = IsoRecorded(info.lastRecorded);
  // Values that cannot be told are written as JSON null, so readers need not guess from a zero.
  j["recordedRate"] = info.recordedRate > 0 ? nlohmann::ordered_json(info.recordedRate) : nullptr;
  const rvf::RecordingIdentity& id = info.identity;
  j["header"] = {{"camera", id.stampCamera},
                 {"hour", platform::FormatTime(id.stampHour, "%Y-%m-%dT%H:00:00")}};
  nlohmann::ordered_json name;
  // The file name may name neither camera nor hour; each missing part is null.
  name["camera"] = id.name.hasCamera ? nlohmann::ordered_json(id.name.camera) : nullptr;
  name["hour"] = id.name.hasHour ? nlohmann::ordered_json(platform::FormatTime(id.name.hour, "%Y-%m-%dT%H:00:00"))
                                 : nullptr;
  j["name"] = name;
  j["nameAgrees"] = {{"camera", id.cameraAgrees}, {"hour", id.hourAgrees}};
  j["audioChunks"] = info.audioChunks;
  j["audioConverted"] = false;
  return j.dump(2) + "\n";
}

}  // namespace cli
