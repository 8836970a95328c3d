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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvxCodec.h"
#include "archive/RecordingFile.h"
#include "archive/RecordingWriter.h"
#include "platform/time/Time.h"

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

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first `count` frames (record and data) of a recording.
std::vector<std::pair<rvf::FrameRecord, Bytes>> FramesOf(const std::string& path, int count) {
  const std::string root = std::filesystem::temp_directory_path() / "rvf-seedwriter";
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
  std::filesystem::remove_all(root);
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

// A few frames of a moving gradient, encoded by the codec with that FourCC
// from 24-bit pictures of 160 x 120 (small, so that the seeds stay small).
std::vector<Bytes> Encode(std::uint32_t fourcc, int frames) {
  std::vector<Bytes> out;
  KVX_HANDLE codec = KVX_AcquireCodec4CC(fourcc, CODEC_MODE_ENCODE);
  if (codec == nullptr) return out;
  CodecParams p;
  std::memset(&p, 0, sizeof p);
  p.size = sizeof p;
  KVX_GetParam(codec, &p);
  p.pixelFormat = KVX_FMT_RGB3;
  p.width = 160;
  p.height = 120;
  if (KVX_SetParam(codec, &p) == 0 && KVX_GetParam(codec, &p) == 0 && KVX_EncodeStart(codec) == 0) {
    const std::size_t capacity = p.compressedSize ? p.compressedSize : 160 * 120 * 3;
    Bytes picture(160 * 120 * 3), data(capacity);
    for (int f = 0; f < frames; ++f) {
      for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
          std::uint8_t* px = &picture[(y * 160 + x) * 3];
          px[0] = static_cast<std::uint8_t>(x + 4 * f);
          px[1] = static_cast<std::uint8_t>(y * 2);
          px[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y + 6 * f) / 12.0));
        }
      std::uint32_t size = static_cast<std::uint32_t>(capacity), flags = f == 0 ? 1 : 0;
      if (KVX_EncodeFrame(codec, picture.data(), data.data(), &size, &flags) != 0 || size == 0) break;
      out.emplace_back(data.begin(), data.begin() + size);
    }
    KVX_EncodeEnd(codec);
  }
  KVX_ReleaseCodec(codec);
  return out;
}

int WriteDecoderSeeds(const std::string& outDir, const std::string& mjpg, const std::string& jpeg201,
                      const std::string& mp42) {
  std::filesystem::create_directories(outDir);
  auto mj = FramesOf(mjpg, 2);
  auto j201 = FramesOf(jpeg201, 1);
  auto m4 = FramesOf(mp42, 3);
  if (mj.empty() || j201.empty() || m4.empty()) return 1;

  // Frames mode: each codec on its own, then a mix that changes codec and width.
  Bytes one;
  Put(one, 0, 1);
  AddFrame(one, 1, 320, 240, mj[0].second);
  Save(outDir + "/seed-frames-mjpg", one);
  one.assign(1, 0);
  AddFrame(one, 0, 320, 240, j201[0].second);
  Save(outDir + "/seed-frames-201", one);
  one.assign(1, 0);
  AddFrame(one, 2, 320, 240, m4[0].second);
  Save(outDir + "/seed-frames-mp42", one);
  one.assign(1, 0);
  AddFrame(one, 1, 320, 240, mj[1].second);
  AddFrame(one, 0, 320, 240, j201[0].second);
  AddFrame(one, 1, 640, 240, mj[0].second);
  AddFrame(one, 3, 320, 240, Bytes(8, 1));
  Save(outDir + "/seed-frames-mixed", one);

  // Family mode: every codec that the library can reach by FourCC.
  Save(outDir + "/seed-family-mjpg-yuy2", FamilyInput(0, 4, 320, 240, {mj[0].second}));
  Save(outDir + "/seed-family-mjpg-rgb3", FamilyInput(0, 1, 320, 240, {j201[0].second}));
  Save(outDir + "/seed-family-mp42-rgb2",
       FamilyInput(1, 0, 320, 240, {m4[0].second, m4[1].second, m4[2].second}));
  Save(outDir + "/seed-family-iv50-rgb3", FamilyInput(3, 1, 320, 240, {m4[0].second}));
  struct Encoded {
    const char* name;
    int choice;
    std::uint32_t fourcc;
  };
  const Encoded encoded[] = {{"mp43", 2, win::MakeFourCC("MP43")},
                             {"xvid", 4, win::MakeFourCC("XVID")},
                             {"mw30", 5, win::MakeFourCC("MW30")}};
  for (const Encoded& e : encoded) {
    std::vector<Bytes> frames = Encode(e.fourcc, 3);
    if (frames.empty()) {
      std::printf("no %s encoder in this build: no seed\n", e.name);
      continue;
    }
    Save(outDir + "/seed-family-" + e.name + "-rgb3", FamilyInput(e.choice, 1, 160, 120, frames));
  }

  // Group mode: selector 3 and a whole recording.
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"mp42", mp42}, {"mjpg", mjpg}}) {
    Bytes group{3};
    Bytes file = ReadFile(path);
    group.insert(group.end(), file.begin(), file.end());
    Save(outDir + "/seed-group-" + name, group);
  }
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
