// Writes the seeds that rvfgen cannot make directly (see make-seeds).
//
//   fuzz_seedwriter recording ROOT
//     A recording with 520 frames of tiny placeholder data, so that the video
//     index spans two blocks and a group of frames starts in the first block
//     and ends in the second (ROOT/Camera3/20240315/2024031514_03.rvf and its
//     hour log). The data is not a picture; the reader never looks inside it.
//   fuzz_seedwriter decoder OUT MJPG.rvf JPEG201.rvf MP42.rvf
//     Inputs of the decoder target (fuzz_decoder.cpp tells their layout):
//     frames taken from rvfgen recordings, and frames encoded by every codec
//     of the library that can encode, for its family mode.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvxCodec.h"
#include "tests/support/CodecParams.h"
#include "archive/RecordingFile.h"
#include "archive/RecordingWriter.h"
#include "platform/time/Time.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const platform::TimeValue kHour = platform::MakeLocalTime(2024, 3, 15, 14, 0, 0);

int WriteRecording(const std::string& root) {
  const std::string day = root + "/Camera3/20240315";
  std::filesystem::create_directories(day);
  rvf::CRecordingWriter writer;
  if (!writer.Create(day + "/2024031514_03.rvf", 3, kHour, rvf::PackClockFields(0, 0, 0))) return 1;
  rvf::CaptionText text;
  text.text = "GATE 1\nOPEN";
  for (int i = 0; i < 520; ++i) {
    Bytes data(4 + i % 5, static_cast<std::uint8_t>(i));
    rvf::FrameInput frame;
    frame.clock = rvf::PackClockFields(i / 360, i / 6 % 60, i % 6 * 166);
    frame.codec = rvf::kCodecMP42;
    frame.role = i % 10 == 0 ? rvf::GroupRole::Key : rvf::GroupRole::Delta;
    frame.data = data;
    frame.text = i % 50 == 0 ? &text : nullptr;
    if (!writer.AddFrame(frame)) return 1;
    if (i % 100 == 0) {
      Bytes pcm(16, 0x80);
      if (!writer.AddAudio(frame.clock, pcm)) return 1;
    }
  }
  if (!writer.Finish()) return 1;
  // The hour log as the reader writes it.
  rvf::CRecordingFile reader;
  reader.Initialize(3, 0, root, win::FALSE);
  return reader.OpenRecording(kHour) && reader.WriteLog(win::TRUE) ? 0 : 1;
}

void Put(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Save(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
}

using testsupport::ReadFile;

// The first `count` frames (record and data) of a recording.
std::vector<std::pair<rvf::FrameRecord, Bytes>> FramesOf(const std::string& path, int count) {
  const testsupport::TempDir dir("rvf-seedwriter");
  const std::string root = dir.Path();
  const std::string day = root + "/Camera3/20240315";
  std::filesystem::create_directories(day);
  std::filesystem::copy_file(path, day + "/2024031514_03.rvf",
                             std::filesystem::copy_options::overwrite_existing);
  std::vector<std::pair<rvf::FrameRecord, Bytes>> frames;
  {
    rvf::CRecordingFile reader;
    reader.Initialize(3, 0, root, win::FALSE);
    reader.OpenRecording(kHour);
    Bytes data(230400);
    rvf::FrameRecord rec{};
    if (reader.ReadFirstFrame(&rec, data.data(), data.size())) {
      for (int i = 0; i < count && rec.chunk.sequence != -1; ++i) {
        frames.emplace_back(rec, Bytes(data.begin(), data.begin() + rec.dataSize));
        rec = reader.ReadNextFrame(data.data(), data.size(), rec, 1);
      }
    }
  }
  return frames;
}

// Frames mode: selector 0, then per frame codec choice, width, height,
// 24-bit length and the data.
void AddFrame(Bytes& out, int codecChoice, int width, int height, const Bytes& data) {
  Put(out, static_cast<std::uint32_t>(codecChoice), 1);
  Put(out, static_cast<std::uint32_t>(width), 2);
  Put(out, static_cast<std::uint32_t>(height), 2);
  Put(out, static_cast<std::uint32_t>(data.size()), 3);
  out.insert(out.end(), data.begin(), data.end());
}

// Family mode: selector 2, FourCC choice, pixel format choice, width,
// height, then frames as 24-bit length and data.
Bytes FamilyInput(int fourccChoice, int formatChoice, int width, int height,
                  const std::vector<Bytes>& frames) {
  Bytes out;
  Put(out, 2, 1);
  Put(out, static_cast<std::uint32_t>(fourccChoice), 1);
  Put(out, static_cast<std::uint32_t>(formatChoice), 1);
  Put(out, static_cast<std::uint32_t>(width), 2);
  Put(out, static_cast<std::uint32_t>(height), 2);
  for (const Bytes& f : frames) {
    Put(out, static_cast<std::uint32_t>(f.size()), 3);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Frames of a moving gradient encoded by the codec with that FourCC from
// pictures in `format` (RGB3 or YUY2), each with its key-frame flag. Small
// pictures keep the seeds small and the fuzzer fast.
std::vector<std::pair<Bytes, bool>> Encode(std::uint32_t fourcc, std::uint32_t format, int width,
                                           int height, int frames) {
  std::vector<std::pair<Bytes, bool>> out;
  KVX_HANDLE codec = KVX_AcquireCodec4CC(fourcc, CODEC_MODE_ENCODE);
  if (codec == nullptr) return out;
  CodecParams p = testsupport::GetParams(codec);
  p.pixelFormat = format;
  p.width = width;
  p.height = height;
  if (KVX_SetParam(codec, &p) == 0 && KVX_GetParam(codec, &p) == 0 && KVX_EncodeStart(codec) == 0) {
    const int bpp = format == KVX_FMT_YUY2 ? 2 : 3;
    const std::size_t row = (static_cast<std::size_t>(width) * bpp + 3) & ~std::size_t{3};
    const std::size_t capacity = std::max<std::size_t>(p.compressedSize, row * height + 4096);
    Bytes picture(std::max<std::size_t>(p.imageSize, row * height)), data(capacity);
    for (int f = 0; f < frames; ++f) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const auto wave = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y + 6 * f) / 9.0));
          std::uint8_t* px = &picture[y * row + x * bpp];
          if (bpp == 3) {
            px[0] = static_cast<std::uint8_t>(x * 4 + 8 * f);
            px[1] = static_cast<std::uint8_t>(y);
            px[2] = wave;
          } else {
            px[0] = static_cast<std::uint8_t>(16 + (wave * 219) / 255);   // Y
            px[1] = static_cast<std::uint8_t>(x % 2 == 0 ? 90 + f : 160);  // U or V
          }
        }
      std::uint32_t size = static_cast<std::uint32_t>(capacity), flags = f == 0 ? 1 : 0;
      if (KVX_EncodeFrame(codec, picture.data(), data.data(), &size, &flags) != 0 || size == 0) break;
      out.emplace_back(Bytes(data.begin(), data.begin() + size), (flags & 1) != 0);
    }
    KVX_EncodeEnd(codec);
  }
  KVX_ReleaseCodec(codec);
  return out;
}

std::vector<Bytes> DataOf(const std::vector<std::pair<Bytes, bool>>& frames) {
  std::vector<Bytes> out;
  for (const auto& f : frames) out.push_back(f.first);
  return out;
}

// A recording of narrow frames (the adapter always decodes 240 lines), with
// groups as the encoder made them; `Group mode` input: selector 3 and the file.
bool NarrowRecording(const std::string& path, std::uint32_t codec, int width,
                     const std::vector<std::pair<Bytes, bool>>& frames) {
  rvf::CRecordingWriter writer;
  if (!writer.Create(path, 3, kHour, rvf::PackClockFields(0, 0, 0))) return false;
  rvf::CaptionText text;
  text.text = "LANE 2";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    rvf::FrameInput frame;
    frame.clock = rvf::PackClockFields(0, static_cast<int>(i), 0);
    frame.width = static_cast<win::WORD>(width);
    frame.codec = codec;
    if (codec == rvf::kCodecMP42)
      frame.role = frames[i].second ? rvf::GroupRole::Key : rvf::GroupRole::Delta;
    frame.data = frames[i].first;
    frame.text = i == 0 ? &text : nullptr;
    if (!writer.AddFrame(frame)) return false;
  }
  return writer.Finish();
}

int WriteDecoderSeeds(const std::string& outDir, const std::string& mjpg, const std::string& jpeg201,
                      const std::string& mp42) {
  std::filesystem::create_directories(outDir);
  // Real camera-like frames from rvfgen recordings, 320 wide.
  auto mj = FramesOf(mjpg, 1);
  auto j201 = FramesOf(jpeg201, 1);
  auto m4 = FramesOf(mp42, 3);
  // Narrow frames of the library's own encoders: 32 (JPEG) or 48 (MPEG-4)
  // by 240 for the adapter, 32 by 32 for the families.
  const std::uint32_t kMjpg = win::MakeFourCC("MJPG"), kMp42 = win::MakeFourCC("MP42");
  auto narrowYuy2 = Encode(kMjpg, KVX_FMT_YUY2, 32, 240, 2);
  auto narrowRgb = Encode(kMjpg, KVX_FMT_RGB3, 32, 240, 1);
  auto narrowMp42 = Encode(kMp42, KVX_FMT_RGB3, 48, 240, 6);
  if (mj.empty() || j201.empty() || m4.empty() || narrowYuy2.empty() || narrowRgb.empty() ||
      narrowMp42.empty())
    return 1;

  // Frames mode.
  Bytes one;
  Put(one, 0, 1);
  AddFrame(one, 1, 320, 240, mj[0].second);
  Save(outDir + "/seed-frames-mjpg-320", one);
  one.assign(1, 0);
  AddFrame(one, 0, 320, 240, j201[0].second);
  Save(outDir + "/seed-frames-201-320", one);
  one.assign(1, 0);
  AddFrame(one, 2, 320, 240, m4[0].second);
  Save(outDir + "/seed-frames-mp42-320", one);
  // A mix that changes codec and width, so slots are set up again.
  one.assign(1, 0);
  AddFrame(one, 1, 32, 240, narrowYuy2[0].first);
  AddFrame(one, 0, 32, 240, narrowRgb[0].first);
  AddFrame(one, 2, 48, 240, narrowMp42[0].first);
  AddFrame(one, 3, 32, 240, Bytes(8, 1));
  Save(outDir + "/seed-frames-narrow-mixed", one);

  // Family mode: every codec that the library reaches by FourCC, small pictures.
  Save(outDir + "/seed-family-mjpg-yuy2", FamilyInput(0, 4, 32, 240, DataOf(narrowYuy2)));
  Save(outDir + "/seed-family-mjpg-rgb3", FamilyInput(0, 1, 32, 240, DataOf(narrowRgb)));
  Save(outDir + "/seed-family-mp42-rgb2", FamilyInput(1, 0, 48, 240, {narrowMp42[0].first,
                                                                       narrowMp42[1].first}));
  Save(outDir + "/seed-family-iv50-rgb3", FamilyInput(3, 1, 48, 240, {narrowMp42[0].first}));
  struct Other {
    const char* name;
    int choice;
    std::uint32_t fourcc;
  };
  const Other others[] = {{"mp43", 2, win::MakeFourCC("MP43")},
                          {"xvid", 4, win::MakeFourCC("XVID")},
                          {"mw30", 5, win::MakeFourCC("MW30")}};
  for (const Other& o : others) {
    auto frames = Encode(o.fourcc, KVX_FMT_RGB3, 32, 32, 3);
    if (frames.empty()) {
      std::printf("no %s encoder in this build: no seed\n", o.name);
      continue;
    }
    Save(outDir + "/seed-family-" + o.name + "-rgb3", FamilyInput(o.choice, 1, 32, 32, DataOf(frames)));
  }

  // Group mode: selector 3 and a whole recording.
  const testsupport::TempDir scratchDir("rvf-seedwriter");
  const std::string scratch = scratchDir / "group.rvf";
  const std::pair<std::string, bool> groups[] = {
      {"narrow-mp42", NarrowRecording(scratch, rvf::kCodecMP42, 48, narrowMp42)},
      {"narrow-mjpg", false}};
  for (const auto& [name, made] : groups) {
    if (name == "narrow-mjpg" && !NarrowRecording(scratch, rvf::kCodecMJPG, 32, narrowYuy2)) return 1;
    if (name == "narrow-mp42" && !made) return 1;
    Bytes group{3};
    Bytes file = ReadFile(scratch);
    group.insert(group.end(), file.begin(), file.end());
    Save(outDir + "/seed-group-" + name, group);
  }
  Bytes group{3};
  Bytes file = ReadFile(mp42);
  group.insert(group.end(), file.begin(), file.end());
  Save(outDir + "/seed-group-mp42-320", group);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "recording" && argc == 3) return WriteRecording(argv[2]);
  if (mode == "decoder" && argc == 6) {
    if (KVX_CodecInit() != 0) return 1;
    int rc = WriteDecoderSeeds(argv[2], argv[3], argv[4], argv[5]);
    KVX_CodecClose();
    return rc;
  }
  std::fprintf(stderr,
               "usage: fuzz_seedwriter recording ROOT\n"
               "       fuzz_seedwriter decoder OUT MJPG.rvf JPEG201.rvf MP42.rvf\n");
  return 2;
}
