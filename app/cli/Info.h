// "Rvfexport info": what a recording holds, read without converting it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "archive/RecordingIdentity.h"
#include "platform/time/Time.h"

namespace cli {

struct RecordingInfo {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint32_t version = 0;
  platform::TimeValue hour = 0;  // from the header's stamp
  int camera = 0;                // from the header's stamp (its low five bits)
  std::uint32_t videoChunks = 0, audioChunks = 0, textChunks = 0;  // the stream headers' counts
  int videoIndexBlocks = 0, audioIndexBlocks = 0;                  // blocks in each index chain
  // What a walk over the frames finds, as a conversion would walk them.
  int frames = 0;
  platform::TimeValue firstFrameTime = 0, lastFrameTime = 0;
  std::map<std::string, int> frameSizes;  // "640x240" -> frames
  std::map<std::string, int> codecs;      // "MJPG", "MP42", "201" -> frames
  int framesWithText = 0;                 // frames that name a caption text chunk
  int framesInGroups = 0;                 // frames that depend on a key frame before them
  // The first and last frame of the walk with milliseconds, and the rate
  // they give: (frames - 1) over the span; 0 when it cannot be told.
  rvf::RecordedTime firstRecorded, lastRecorded;
  double recordedRate = 0;
  // Camera and hour of the header against those of the file name.
  rvf::RecordingIdentity identity;
};

// Reads the recording at `path` (anywhere on disk, under any name; nothing
// is written beside it). False with a reason in `error` when it is no
// recording.
bool ReadRecordingInfo(const std::string& path, RecordingInfo& info, std::string& error);

std::string InfoAsText(const RecordingInfo& info);
std::string InfoAsJson(const RecordingInfo& info);

}  // namespace cli
