// The three frame codings of the recorder: "MJPG" (JPEG coded straight from
// the capture card's video-range YCbCr 4:2:2, no colour conversion), code 201
// (an ordinary JPEG of an RGB picture) and "MP42" (MS-MPEG-4 v2).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Scene.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace rvfgen {

// Empty on failure (error set).
std::vector<std::uint8_t> EncodeJpegRaw422(const YcbcrPicture& picture, int quality,
                                           std::string& error);
std::vector<std::uint8_t> EncodeJpegRgb(const RgbPicture& picture, int quality, std::string& error);

class Mp42Encoder {
 public:
  Mp42Encoder() = default;
  ~Mp42Encoder();
  Mp42Encoder(const Mp42Encoder&) = delete;
  Mp42Encoder& operator=(const Mp42Encoder&) = delete;

  // groupSize: frames per group (a key frame every groupSize frames).
  bool Open(int width, int height, int groupSize, std::string& error);
  // One frame in, one frame's data out; key tells whether it starts a group.
  bool Encode(const YcbcrPicture& picture, std::vector<std::uint8_t>& out, bool& key,
              std::string& error);

 private:
  AVCodecContext* m_context = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  std::int64_t m_pts = 0;
};

}  // namespace rvfgen
