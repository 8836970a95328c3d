/*
 * Maps a recording's codec code to the FourCC the codec library decodes it with, then acquires and
 * releases a decoder to prove one exists. Any other code fails at once with the code in hex. On
 * failure it explains what is missing: for the JPEG family, the engine library and the places
 * searched for it; for MP42, the installed codec and any RVF_VFW_DRIVERS setting.
 */
#include "app/cli/DecoderCheck.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KvxCodec.h"
#include "archive/RecordFormat.h"
#include "platform/module/Module.h"

namespace cli {

bool CheckDecoderFor(std::uint32_t recordCodec, std::string& message) {
  // "MJPG" and code 201 frames decode through the JPEG family, "MP42" frames
  // through the installed Video for Windows codec.
  std::uint32_t fourcc = 0;
  std::string codec, engine;
  if (recordCodec == rvf::kCodecMJPG || recordCodec == rvf::kCodecJpeg201) {
    fourcc = KVX_FOURCC('M', 'J', 'P', 'G');
    codec = recordCodec == rvf::kCodecMJPG ? "MJPG" : "201 (JPEG)";
    engine = "the JPEG engine library ijl15.dll (" + platform::ModuleFileName("ijl15.dll") + ")";
  } else if (recordCodec == rvf::kCodecMP42) {
    fourcc = KVX_FOURCC('M', 'P', '4', '2');
    codec = "MP42";
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", recordCodec);
    message = std::string("the recording's frames use the codec ") + hex +
              ", which no decoder knows (only MJPG, MP42 and 201 are recorded); nothing was written";
    return false;
  }
  // The handle only proves a decoder exists and is released at once.
  if (KVX_HANDLE h = KVX_AcquireCodec4CC(fourcc, CODEC_MODE_DECODE); h != nullptr) {
    KVX_ReleaseCodec(h);
    return true;
  }
  message = "no decoder for the recording's " + codec + " frames; nothing was written. ";
  if (!engine.empty()) {
    message += "It needs " + engine + ", which was looked for in: ";
    // The search places are asked for the module that holds KVX_CodecInit.
    const std::vector<std::string> places =
        platform::ModuleSearchPlaces(reinterpret_cast<const void*>(&KVX_CodecInit));
    for (std::size_t i = 0; i < places.size(); ++i) message += (i ? "; " : "") + places[i];
  } else {
    const char* drivers = std::getenv("RVF_VFW_DRIVERS");
    message += "It needs the installed Video for Windows codec \"MP42\" (MS-MPEG-4 v2 over libavcodec)";
    if (drivers != nullptr) message += std::string(", which RVF_VFW_DRIVERS=\"") + drivers + "\" leaves out";
  }
  return false;
}

}  // namespace cli
