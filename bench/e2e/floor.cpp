// e2e_floor ROOT CAMERA YYYYMMDDHH [--dump-mjpeg FILE]
//
// ROOT is the archive folder that holds the camera folders.
// The least work a conversion of an "MJPG" recording can do: read each
// frame, decode it with TurboJPEG into YUV planes, double the lines of a
// 640-wide one into a 640x480 4:2:0 picture (a 320-wide one stays 320x240)
// and encode that with libavcodec's MS-MPEG-4 v2 at
// the converter's settings (quantiser 5, a key frame every 15 frames, one
// thread). No colour conversion, no caption, no AVI file.
//
// With --dump-mjpeg it only writes the frames' JPEG data one after another
// (an MJPEG stream that ffmpeg reads) and exits.
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/RecordingFile.h"
#include "platform/time/Time.h"

namespace {

constexpr int kQuantiser = 5;  // what quality 6750 gives
constexpr int kKeyEvery = 15;
constexpr size_t kFrameDataBytes = 230400;  // the converter's compressed-data buffer

int Fail(const char* what) {
  std::fprintf(stderr, "e2e_floor: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--dump-mjpeg") == 0))
    return Fail("usage: e2e_floor ROOT CAMERA YYYYMMDDHH [--dump-mjpeg FILE]");
  int year, month, day, hour;
  if (std::sscanf(argv[3], "%4d%2d%2d%2d", &year, &month, &day, &hour) != 4)
    return Fail("the hour is YYYYMMDDHH");
  rvf::CRecordingFile reader;
  reader.Initialize(std::atoi(argv[2]), 0, argv[1], win::FALSE);
  if (!reader.OpenRecording(platform::MakeLocalTime(year, month, day, hour, 0, 0)))
    return Fail("cannot open the recording");
  std::vector<win::BYTE> data(kFrameDataBytes);
  rvf::FrameRecord rec{};
  if (!reader.ReadFirstFrame(&rec, data.data(), data.size())) return Fail("no first frame");

  if (argc == 6) {
    FILE* out = std::fopen(argv[5], "wb");
    if (out == nullptr) return Fail("cannot write the MJPEG file");
    long frames = 0;
    do {
      std::fwrite(data.data(), 1, rec.dataSize, out);
      ++frames;
      rec = reader.ReadNextFrame(data.data(), data.size(), rec, 1);
    } while (rec.chunk.sequence != -1);
    std::fclose(out);
    std::printf("%ld frames\n", frames);
    return 0;
  }

  // 640-wide frames are stored as 240 lines and doubled; 320-wide ones not.
  const bool doubled = rec.width == 640;
  const int width = rec.width, height = doubled ? 2 * rec.height : rec.height;
  tjhandle tj = tjInitDecompress();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSMPEG4V2);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, 30};
  enc->framerate = AVRational{30, 1};
  enc->gop_size = 600;
  enc->max_b_frames = 0;
  enc->thread_count = 1;
  enc->flags |= AV_CODEC_FLAG_QSCALE;
  enc->global_quality = kQuantiser * FF_QP2LAMBDA;
  if (tj == nullptr || enc == nullptr || avcodec_open2(enc, codec, nullptr) < 0)
    return Fail("cannot set up TurboJPEG or the encoder");
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 32);
  AVPacket* packet = av_packet_alloc();

  // The JPEG's own planes (4:2:2 at 240 lines), reused for every frame.
  std::vector<unsigned char> y(static_cast<size_t>(width) * rec.height);
  std::vector<unsigned char> u(static_cast<size_t>(width / 2) * rec.height);
  std::vector<unsigned char> v(u.size());
  long frames = 0, bytes = 0;
  do {
    unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {width, width / 2, width / 2};
    if (tjDecompressToYUVPlanes(tj, data.data(), rec.dataSize, planes, width, strides, rec.height,
                                0) != 0)
      return Fail(tjGetErrorStr2(tj));
    av_frame_make_writable(frame);
    for (int row = 0; row < rec.height; ++row) {
      if (doubled) {
        // Luma lines twice; the 4:2:2 chroma rows are already those of 4:2:0 at 480 lines.
        std::memcpy(frame->data[0] + (2 * row) * frame->linesize[0], y.data() + row * width, width);
        std::memcpy(frame->data[0] + (2 * row + 1) * frame->linesize[0], y.data() + row * width, width);
        std::memcpy(frame->data[1] + row * frame->linesize[1], u.data() + row * width / 2, width / 2);
        std::memcpy(frame->data[2] + row * frame->linesize[2], v.data() + row * width / 2, width / 2);
        continue;
      }
      // Luma as it is, every other 4:2:2 chroma row for 4:2:0.
      std::memcpy(frame->data[0] + row * frame->linesize[0], y.data() + row * width, width);
      if (row % 2 != 0) continue;
      std::memcpy(frame->data[1] + row / 2 * frame->linesize[1], u.data() + row * width / 2, width / 2);
      std::memcpy(frame->data[2] + row / 2 * frame->linesize[2], v.data() + row * width / 2, width / 2);
    }
    frame->pict_type = frames % kKeyEvery == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->quality = kQuantiser * FF_QP2LAMBDA;
    frame->pts = frames;
    if (avcodec_send_frame(enc, frame) < 0) return Fail("encoding failed");
    while (avcodec_receive_packet(enc, packet) == 0) {
      bytes += packet->size;
      av_packet_unref(packet);
    }
    ++frames;
    rec = reader.ReadNextFrame(data.data(), data.size(), rec, 1);
  } while (rec.chunk.sequence != -1);

  std::printf("%ld frames, %ld bytes\n", frames, bytes);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  tjDestroy(tj);
  return 0;
}
