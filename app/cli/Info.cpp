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

// A private temporary folder, removed with everything in it.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "rvfinfo-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path = buffer.data();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

std::string CodecName(std::uint32_t codec) {
  if (codec == rvf::kCodecMJPG) return "MJPG";
  if (codec == rvf::kCodecMP42) return "MP42";
  if (codec == rvf::kCodecJpeg201) return "201";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", codec);
  return hex;
}

std::string TimeText(platform::TimeValue t) {
  return t == 0 ? std::string("-") : platform::FormatTime(t, "%Y-%m-%d %H:%M:%S");
}

// Blocks in an index chain; the reader ends a chain that leads back.
int CountIndexBlocks(rvf::CRecordingFile& reader, int streamId, std::uint64_t limit) {
  rvf::IndexBlock block{};
  if (!reader.LoadFirstIndex(&block, streamId)) return 0;
  int count = 1;
  while (static_cast<std::uint64_t>(count) < limit) {
    block = reader.LoadNextIndex(&block, streamId);
    if (block.chunk.sequence == -1) break;
    ++count;
  }
  return count;
}

}  // namespace

bool ReadRecordingInfo(const std::string& path, RecordingInfo& info, std::string& error) {
  info = RecordingInfo{};
  info.path = path;
  std::error_code ec;
  info.bytes = fs::file_size(path, ec);
  rvf::FileHeader header{};
  {
    rvf::CSafeFile file;
    std::vector<rvf::BYTE> bytes(rvf::kFileHeaderSize);
    if (!file.Open(path, rvf::CSafeFile::Mode::ReadOnly) || file.Read(bytes.data(), bytes.size()) != bytes.size() ||
        !rvf::Decode(bytes, header) || header.chunk.tag != rvf::kTagFile) {
      error = "not a recording file (no \"AVDB\" header)";
      return false;
    }
  }
  info.version = header.version;
  info.hour = rvf::StampHourTime(header.chunk.stamp);
  info.camera = rvf::StampCamera(header.chunk.stamp);
  if ((header.version >> 24) != 0x04) {
    char text[64];
    std::snprintf(text, sizeof text, "unsupported recording version 0x%08X", header.version);
    error = text;
    return false;
  }
  if (info.hour == 0) {
    error = "the header's hour is not a date";
    return false;
  }

  // The reader opens recordings by archive folder, camera and hour. A
  // private archive with a link to the file lets it open the file where it
  // lies, and keeps the hour log it may write away from the user's folders.
  TempFolder view;
  if (view.path.empty()) {
    error = "cannot make a temporary folder";
    return false;
  }
  rvf::CRecordingFile reader;
  reader.Initialize(info.camera, 0, view.path.string(), win::FALSE);
  std::string day = reader.SaveFolder() + platform::FormatTime(info.hour, "%Y%m%d");
  char name[32];
  std::snprintf(name, sizeof name, "_%02d.rvf", info.camera);
  fs::create_directories(day, ec);
  fs::create_symlink(path, fs::path(day) / (platform::FormatTime(info.hour, "%Y%m%d%H") + name), ec);
  if (ec || !reader.OpenRecording(info.hour)) {
    error = "the recording cannot be opened (damaged header or stream headers)";
    return false;
  }
  info.videoChunks = reader.VideoStream().chunkCount;
  info.audioChunks = reader.AudioStream().chunkCount;
  info.textChunks = reader.TextStream().chunkCount;
  const std::uint64_t blockLimit = info.bytes / rvf::kIndexBlockSize + 1;
  info.videoIndexBlocks = CountIndexBlocks(reader, rvf::kStreamVideo, blockLimit);
  info.audioIndexBlocks = CountIndexBlocks(reader, rvf::kStreamAudio, blockLimit);

  rvf::FrameRecord frame{};
  if (reader.ReadFirstFrame(&frame, nullptr, 0)) {
    const std::uint64_t frameLimit = info.bytes / rvf::kFrameRecordSize + 1;
    info.firstFrameTime = reader.GetFrameTime(frame);
    while (true) {
      ++info.frames;
      info.lastFrameTime = reader.GetFrameTime(frame);
      info.frameSizes[std::to_string(frame.width) + "x" + std::to_string(frame.height)]++;
      info.codecs[CodecName(frame.codec)]++;
      info.framesWithText += frame.textOffset != 0;
      info.framesInGroups += frame.groupOffset != 0;
      rvf::FrameRecord next = reader.ReadNextFrame(nullptr, 0, frame, 1);
      // Frames lie at rising offsets; a damaged index may lead back.
      if (next.chunk.sequence == -1 || next.chunk.offset <= frame.chunk.offset ||
          static_cast<std::uint64_t>(info.frames) >= frameLimit)
        break;
      frame = next;
    }
  }
  reader.Close();
  return true;
}

std::string InfoAsText(const RecordingInfo& info) {
  std::ostringstream out;
  char version[16];
  std::snprintf(version, sizeof version, "0x%08X", info.version);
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
      << "streams:       video " << info.videoChunks << " chunks, audio " << info.audioChunks
      << " chunks, text " << info.textChunks << " chunks\n"
      << "index blocks:  video " << info.videoIndexBlocks << ", audio " << info.audioIndexBlocks << "\n"
      << "frames:        " << info.frames;
  if (info.frames != static_cast<int>(info.videoChunks))
    out << " (the video stream lists " << info.videoChunks << ")";
  out << "\n"
      << "first frame:   " << TimeText(info.firstFrameTime) << "\n"
      << "last frame:    " << TimeText(info.lastFrameTime) << "\n"
      << "frame sizes:   " << list(info.frameSizes) << "\n"
      << "codecs:        " << list(info.codecs) << "\n"
      << "caption texts: " << info.textChunks << " (frames with text: " << info.framesWithText << ")\n"
      << "group frames:  " << info.framesInGroups << "\n";
  return out.str();
}

std::string InfoAsJson(const RecordingInfo& info) {
  char version[16];
  std::snprintf(version, sizeof version, "0x%08X", info.version);
  nlohmann::ordered_json j;
  j["file"] = info.path;
  j["bytes"] = info.bytes;
  j["version"] = version;
  j["hour"] = platform::FormatTime(info.hour, "%Y-%m-%dT%H:00:00");
  j["camera"] = info.camera;
  j["streams"] = {{"video", info.videoChunks}, {"audio", info.audioChunks}, {"text", info.textChunks}};
  j["indexBlocks"] = {{"video", info.videoIndexBlocks}, {"audio", info.audioIndexBlocks}};
  j["frames"] = info.frames;
  j["firstFrameTime"] = info.firstFrameTime ? platform::FormatTime(info.firstFrameTime, "%Y-%m-%dT%H:%M:%S") : "";
  j["lastFrameTime"] = info.lastFrameTime ? platform::FormatTime(info.lastFrameTime, "%Y-%m-%dT%H:%M:%S") : "";
  j["frameSizes"] = info.frameSizes;
  j["codecs"] = info.codecs;
  j["captionTexts"] = info.textChunks;
  j["framesWithText"] = info.framesWithText;
  j["framesInGroups"] = info.framesInGroups;
  return j.dump(2) + "\n";
}

}  // namespace cli
