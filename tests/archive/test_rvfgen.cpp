// rvfgen: layout, determinism, clocks, texts and audio, and frames that real
// decoders accept (libjpeg for "MJPG" and 201, libavcodec for "MP42").
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ArchiveTestSupport.h"
#include "archive/RecordingFile.h"

// After our headers: libjpeg defines TRUE and FALSE as macros.
#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace rvftest {
namespace {

using rvf::CRecordingFile;
using rvf::FrameRecord;

// One frame as read back: its record and its own copy of the payload, cut to the record's dataSize
// bytes.
struct Frame {
  FrameRecord record;
  std::vector<std::uint8_t> data;
};

// Opens the given camera and hour as the driver would and walks it from the first frame until a
// record comes back with sequence -1. It returns an empty vector when the open or the first read
// fails. The caller owns the reader, so its text, audio and index state can still be checked
// afterwards.
std::vector<Frame> ReadAll(const std::string& root, int camera, platform::TimeValue hour,
                           CRecordingFile& reader) {
  std::vector<Frame> frames;
  if (!OpenAsDriver(reader, root, camera, hour)) return frames;
  // One buffer is reused for every read, so each payload must be copied out before the next read
  // overwrites it.
  std::vector<std::uint8_t> buf(230400);
  FrameRecord rec{};
  if (!reader.ReadFirstFrame(&rec, buf.data(), buf.size())) return frames;
  // A record whose chunk sequence is -1 marks the end; the record before it is the last real
  // frame.
  while (rec.chunk.sequence != -1) {
    frames.push_back({rec, std::vector<std::uint8_t>(buf.begin(), buf.begin() + rec.dataSize)});
    // Each step passes the previous record back to the reader together with a step of 1.
    rec = reader.ReadNextFrame(buf.data(), buf.size(), rec, 1);
  }
  return frames;
}

// Identical options into two empty roots must give byte-identical recordings and logs. The path
// follows root/CameraN/YYYYMMDD/YYYYMMDDHH_NN.rvf: camera 7 and hour 2024010203 give
// Camera7/20240102/2024010203_07.rvf.
TEST(Rvfgen, LayoutAndDeterminism) {
  TempDir a, b;
  const std::string args = " --camera 7 --hour 2024010203 --frames 20 --text-every 4 --audio --seed 9";
  std::string pathA = RunRvfgen("--out " + a.Path() + args).path;
  std::string pathB = RunRvfgen("--out " + b.Path() + args).path;
  EXPECT_EQ(pathA, a.Path() + "/Camera7/20240102/2024010203_07.rvf");
  ASSERT_TRUE(fs::exists(pathA));
  EXPECT_EQ(ReadFile(pathA), ReadFile(pathB));
  // The log sits beside the recording; the last four characters ".rvf" are swapped for ".log".
  std::string logA = pathA.substr(0, pathA.size() - 4) + ".log";
  EXPECT_EQ(ReadFile(logA), ReadFile(pathB.substr(0, pathB.size() - 4) + ".log"));
  ASSERT_TRUE(fs::exists(logA));
  // Another seed, another scene.
  TempDir c;
  std::string pathC = RunRvfgen("--out " + c.Path() + " --camera 7 --hour 2024010203 --frames 20"
                                " --text-every 4 --audio --seed 10").path;
  // Only the seed differs from the first run (10 against 9), and that alone must change the bytes.
  EXPECT_NE(ReadFile(pathA), ReadFile(pathC));
  // A second hour goes beside the first; --no-log writes no log.
  std::string next = RunRvfgen("--out " + a.Path() + " --camera 7 --hour 2024010204 --frames 3 --no-log").path;
  EXPECT_EQ(next, a.Path() + "/Camera7/20240102/2024010204_07.rvf");
  EXPECT_FALSE(fs::exists(a.Path() + "/Camera7/20240102/2024010204_07.log"));
  EXPECT_TRUE(fs::exists(pathA));
}

TEST(Rvfgen, ClocksTextsAndAudio) {
  TempDir dir;
  ASSERT_FALSE(RunRvfgen("--out " + dir.Path() + " --camera 2 --hour 2024010203 --frames 50"
                         " --fps 7.5 --text-every 6 --audio").path.empty());
  CRecordingFile reader;
  auto frames = ReadAll(dir.Path(), 2, Hour(2024, 1, 2, 3), reader);
  ASSERT_EQ(frames.size(), 50u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The expected clock is truncated to whole milliseconds. For example, i = 49 gives 49000 / 7.5
    // = 6533.3, so 6533 ms, which packs as 0 min, 6 s and 533 ms.
    long ms = static_cast<long>(i * 1000 / 7.5);
    EXPECT_EQ(frames[i].record.clock, rvf::PackClockFields(ms / 60000, ms / 1000 % 60, ms % 1000)) << i;
    // With --text-every 6, frames 0, 6, …, 48 carry a text, which is 9 texts in all.
    EXPECT_EQ(frames[i].record.textOffset != 0, i % 6 == 0) << i;
    EXPECT_EQ(rvf::StampCamera(frames[i].record.chunk.stamp), 2);
  }
  EXPECT_EQ(reader.TextStream().chunkCount, 9u);
  // Audio: one chunk for each second begun (the last frame is at 6.53 s).
  EXPECT_EQ(reader.AudioStream().chunkCount, 7u);
  rvf::AudioRecord audio{};
  std::vector<std::uint8_t> pcm(8000);
  // The last audio record must be readable into an 8000-byte buffer. Its data offset and the
  // current audio index, which holds 7 entries, are checked next.
  ASSERT_TRUE(reader.ReadLastAudio(&audio, pcm.data(), pcm.size()));
  EXPECT_EQ(audio.dataOffset, 48);
  EXPECT_EQ(reader.CurrentAudioIndex().entryCount, 7);
}

// Each option set must fail with no output path and a non-zero status. The --frames 21601 case is
// one frame more than the 3600 s × 6 fps = 21600 that fill the hour.
TEST(Rvfgen, RefusesBadOptions) {
  TempDir dir;
  for (const char* args : {" --camera 1 --hour 2024023012 --frames 1",      // no such day
                           " --camera 1 --hour 20240230 --frames 1",        // short
                           " --camera 1 --hour 2024010203 --frames 21601",  // past the hour at 6 fps
                           " --camera 1 --hour 2024010203 --frames 1 --codec H264",
                           " --camera 1 --hour 2024010203 --frames 1 --width 352",
                           " --camera 0 --hour 2024010203 --frames 1"}) {
    const testsupport::Recording r = RunRvfgen("--out " + dir.Path() + args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_EQ(r.path, "") << args;
    EXPECT_NE(r.status, 0) << args;
  }
  // No failed run may leave even an empty directory behind.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// Holds what DecodeJpeg found: the coded colour space, the sampling factors of up to three
// components and the output size. It also holds the pixels at 3 bytes each, row after row. ok
// stays false when libjpeg reported an error.
struct JpegInfo {
  bool ok = false;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  int sampling[3][2] = {};
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // decoded in the requested colour space
};

// base must stay the first member, so the cinfo.err pointer that libjpeg hands back can be cast to
// JpegFail to reach jump.
struct JpegFail {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

JpegInfo DecodeJpeg(const std::vector<std::uint8_t>& data, J_COLOR_SPACE out) {
  JpegInfo info;
  jpeg_decompress_struct cinfo{};
  JpegFail err{};
  cinfo.err = jpeg_std_error(&err.base);
  // The standard error_exit ends the process. This one jumps back to the setjmp below, so a broken
  // stream becomes ok = false.
  err.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFail*>(c->err)->jump, 1); };
  // A non-zero return means an error jumped back here, so the decompressor is destroyed and the
  // failure is returned.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    info.ok = false;
    return info;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), data.size());
  jpeg_read_header(&cinfo, TRUE);
  info.space = cinfo.jpeg_color_space;
  // Only the first three components are recorded; a one-component image leaves the other entries
  // at zero.
  for (int c = 0; c < 3 && c < cinfo.num_components; ++c) {
    info.sampling[c][0] = cinfo.comp_info[c].h_samp_factor;
    info.sampling[c][1] = cinfo.comp_info[c].v_samp_factor;
  }
  // Asking for JCS_YCbCr on a YCbCr image returns the stored samples without conversion; JCS_RGB
  // converts.
  cinfo.out_color_space = out;
  jpeg_start_decompress(&cinfo);
  info.width = static_cast<int>(cinfo.output_width);
  info.height = static_cast<int>(cinfo.output_height);
  // Three bytes per pixel fits both colour spaces these tests request.
  info.pixels.resize(static_cast<std::size_t>(info.width) * info.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is read straight into its own row of pixels, at row × width × 3.
    JSAMPROW row = info.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * info.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  info.ok = true;
  return info;
}

// At width 640 the MJPG frame must be 640×240 YCbCr. Luma has sampling 2×1 and both chroma
// components 1×1, which halves chroma horizontally only: 4:2:2.
TEST(Rvfgen, MjpgIsVideoRangeYcbcr422) {
  TempDir dir;
  ASSERT_FALSE(RunRvfgen("--out " + dir.Path() + " --camera 1 --hour 2024010203 --frames 3 --width 640").path.empty());
  CRecordingFile reader;
  auto frames = ReadAll(dir.Path(), 1, Hour(2024, 1, 2, 3), reader);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].record.codec, rvf::kCodecMJPG);
  // Samples as stored: no colour conversion on the way out either.
  JpegInfo jpeg = DecodeJpeg(frames[0].data, JCS_YCbCr);
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, 640);
  EXPECT_EQ(jpeg.height, 240);
  EXPECT_EQ(jpeg.space, JCS_YCbCr);
  EXPECT_EQ(jpeg.sampling[0][0], 2);
  EXPECT_EQ(jpeg.sampling[0][1], 1);
  EXPECT_EQ(jpeg.sampling[1][0], 1);
  EXPECT_EQ(jpeg.sampling[2][0], 1);
  // Luma stays in the video range 16..235 (but for coding noise) and is not flat.
  std::size_t outside = 0, n = 0;
  double sum = 0, sum2 = 0;
  // The step of 3 with pixels[i] visits only the Y byte of each pixel.
  for (std::size_t i = 0; i < jpeg.pixels.size(); i += 3, ++n) {
    int y = jpeg.pixels[i];
    // The band 12..240 is a little wider than 16..235, which leaves room for coding noise.
    if (y < 12 || y > 240) ++outside;
    sum += y;
    sum2 += double(y) * y;
  }
  // The standard deviation is sqrt(E[y²] − mean²), taken over every luma sample.
  double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
  // Fewer than one sample in a thousand may leave the band, and a deviation above 15 rules out a
  // flat picture.
  EXPECT_LT(outside, n / 1000);
  EXPECT_GT(sd, 15.0);
}

// A frame stored under codec 201 must carry groupOffset 0 and decode in plain libjpeg as a 320×240
// RGB picture.
TEST(Rvfgen, Code201IsAnOrdinaryJpeg) {
  TempDir dir;
  ASSERT_FALSE(RunRvfgen("--out " + dir.Path() + " --camera 1 --hour 2024010203 --frames 2 --codec 201").path.empty());
  CRecordingFile reader;
  auto frames = ReadAll(dir.Path(), 1, Hour(2024, 1, 2, 3), reader);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].record.codec, 201u);
  EXPECT_EQ(frames[0].record.groupOffset, 0u);
  JpegInfo jpeg = DecodeJpeg(frames[0].data, JCS_RGB);
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, 320);
  EXPECT_EQ(jpeg.height, 240);
  // Sky above, blue over red; road below, grey.
  const std::uint8_t* top = &jpeg.pixels[(5 * 320 + 160) * 3];
  EXPECT_GT(top[2], top[0] + 40);
  // This is the pixel at row 230, column 300; red and blue within 20 of each other read as grey.
  const std::uint8_t* road = &jpeg.pixels[(230 * 320 + 300) * 3];
  EXPECT_LT(std::abs(road[0] - road[2]), 20);
}

// Decodes frames with libavcodec's MS-MPEG-4 v2 decoder; the count of pictures out.
int DecodeMp42(const std::vector<Frame>& frames, std::size_t from, std::size_t to, int width) {
  // A missing decoder gives -1, which no test count can match.
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
  if (codec == nullptr) return -1;
  // The size is set on the context before avcodec_open2; the height is always 240.
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = 240;
  int pictures = 0;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    for (std::size_t i = from; i < to; ++i) {
      // libavcodec reads past the end of input by up to AV_INPUT_BUFFER_PADDING_SIZE bytes, so
      // each payload is copied with that many zero bytes added. The packet size below still
      // excludes the padding.
      std::vector<std::uint8_t> padded(frames[i].data);
      padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE);
      packet->data = padded.data();
      packet->size = static_cast<int>(frames[i].data.size());
      // The first packet the decoder refuses ends the loop, and the pictures counted so far are
      // returned.
      if (avcodec_send_packet(ctx, packet) < 0) break;
      // Every picture ready after a packet is drained. Only pictures of the expected size that are
      // not flagged corrupt are counted.
      while (avcodec_receive_frame(ctx, picture) == 0) {
        if (picture->width == width && picture->height == 240 && !(picture->flags & AV_FRAME_FLAG_CORRUPT))
          ++pictures;
      }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
  }
  avcodec_free_context(&ctx);
  return pictures;
}

// 40 MP42 frames with --gop 12 form groups starting at frames 0, 12, 24 and 36.
TEST(Rvfgen, Mp42GroupsDecode) {
  TempDir dir;
  ASSERT_FALSE(RunRvfgen("--out " + dir.Path() + " --camera 1 --hour 2024010203 --frames 40"
                         " --codec MP42 --gop 12 --width 640").path.empty());
  CRecordingFile reader;
  auto frames = ReadAll(dir.Path(), 1, Hour(2024, 1, 2, 3), reader);
  ASSERT_EQ(frames.size(), 40u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].record.codec, rvf::kCodecMP42);
    EXPECT_EQ(frames[i].record.width, 640);
    // Key frames start the groups; the rest point at their group's key frame.
    std::uint32_t key = frames[i / 12 * 12].record.chunk.offset;
    EXPECT_EQ(frames[i].record.groupOffset, i % 12 == 0 ? 0u : key) << i;
  }
  EXPECT_EQ(DecodeMp42(frames, 0, 40, 640), 40);
  // A group decodes from its key frame alone.
  EXPECT_EQ(DecodeMp42(frames, 24, 31, 640), 7);
  // Inter frames of the scene are much smaller than the key frames.
  EXPECT_LT(frames[1].data.size() * 2, frames[0].data.size());
}

}  // namespace
}  // namespace rvftest
