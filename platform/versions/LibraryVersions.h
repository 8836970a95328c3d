// The versions of the third-party libraries that the conversion runs with, as
// this process finds them at run time (not the headers it was built with):
// for `--version`, and for reports that must say what made a file.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct LibraryVersion {
  std::string name;     // "libavcodec"
  std::string version;  // "59.37.100"; "not found" when the library cannot be loaded
};

// libavcodec, with the FFmpeg release it belongs to: "59.37.100 (FFmpeg 5.1.6)".
std::string AvcodecVersion();
// libjpeg-turbo, as the JPEG engine loads it.
std::string LibjpegTurboVersion();
// xvidcore, as the XviD engine loads it.
std::string XvidcoreVersion();
// FreeType, which draws the captions.
std::string FreetypeVersion();

// All of the above, in that order. (The Qt version belongs to the dialog
// program alone: app/ adds it.)
std::vector<LibraryVersion> RuntimeLibraryVersions();

}  // namespace platform
