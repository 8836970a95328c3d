// rvfgen: writes an hour recording the way the recorder does, with a moving
// synthetic scene, for tests, benchmarks and demonstrations.
//
//   rvfgen --out ROOT --camera N --hour YYYYMMDDHH --frames N
//          [--codec MJPG|MP42|201] [--width 320|640] [--fps F] [--gop G]
//          [--text-every K] [--audio] [--no-log] [--seed S] [--quality Q]
//          [--start SECONDS]
//
// Writes ROOT/Camera<N>/<YYYYMMDD>/<YYYYMMDDHH>_<NN>.rvf (and its hour log
// unless --no-log) and prints the path. The same options give the same bytes.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "FrameEncoder.h"
#include "Scene.h"
#include "archive/RecordingFile.h"
#include "archive/RecordingWriter.h"
#include "platform/time/Time.h"

namespace fs = std::filesystem;

namespace {

// Every picture is made this tall, whatever --width is: the scene, both JPEG encoders, the MP42
// encoder and each frame's height field all get this value.
constexpr int kHeight = 240;  // the recorder stores 640-wide pictures as 240 lines too

// Holds the parsed command line. The initial values are the defaults, and capture_default_str
// shows them in --help.
struct Options {
  std::string root;
  int camera = 1;
  std::string hour;
  long long frames = 0;
  std::string codec = "MJPG";
  int width = 320;
  double fps = 6.0;
  int gop = 12;
  int textEvery = 0;
  bool audio = false;
  bool noLog = false;
  std::uint64_t seed = 1;
  int quality = 80;
  double start = 0;  // seconds into the hour of the first frame
};

// Caption texts as a cash register or a door controller would send them.
rvf::CaptionText MakeText(long long frame, rvfgen::Random& random) {
  // Static, so the table is built once. Below(4) yields an index from 0 to 3, one per entry.
  static const win::COLORREF kColors[] = {win::RGB(255, 255, 0), win::RGB(255, 255, 255),
                                          win::RGB(0, 255, 0), win::RGB(255, 128, 0)};
  rvf::CaptionText text;
  text.color = kColors[random.Below(4)];
  text.lineBase = static_cast<win::WORD>(random.Below(3));
  char buf[160];
  // The amount is in hundredths, from 100 to 99999. For example, 12345 prints as "TOTAL 123.45".
  unsigned amount = 100 + random.Below(99900);
  // The text kind follows the frame number's parity. With an even --text-every, only even frames
  // carry text, so every caption is a receipt.
  if (frame % 2 == 0) {
    std::snprintf(buf, sizeof buf, "POS 03  RECEIPT %06lld\nTOTAL %u.%02u", frame, amount / 100,
                  amount % 100);
  } else {
    // The card number is below 10^8 and is printed with 8 digits. About one in four reads DENIED,
    // and the zone is from 1 to 8.
    std::snprintf(buf, sizeof buf, "DOOR 2 CARD %08u\nACCESS %s\nZONE %u", random.Next() % 100000000u,
                  random.Below(4) == 0 ? "DENIED" : "GRANTED", 1 + random.Below(8));
  }
  text.text = buf;
  return text;
}

// One second of 8 kHz 8-bit audio: a soft hum with a little noise.
std::vector<std::uint8_t> MakeAudio(long long second, rvfgen::Random& random) {
  // 8000 samples make one second at 8 kHz.
  std::vector<std::uint8_t> pcm(8000);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // t is absolute time, so the hum's phase runs on across chunks. Second 2, sample 4000 gives t
    // = 2.5.
    double t = (static_cast<double>(second) * 8000 + static_cast<double>(i)) / 8000.0;
    // A 220 Hz sine of amplitude 20 around 128, plus noise from -4 to +4, stays roughly within
    // 104..152. The clamp below keeps the value in byte range.
    double v = 128 + 20 * std::sin(2 * M_PI * 220 * t) + static_cast<int>(random.Below(9)) - 4;
    pcm[i] = static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
  }
  return pcm;
}

// Prints the message to stderr and returns 1, which main passes on as the exit status.
int Fail(const std::string& message) {
  std::cerr << "rvfgen: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Writes an RVF hour recording with a moving synthetic scene."};
  app.add_option("--out", o.root, "archive root (the folder that holds the camera folders)")->required();
  app.add_option("--camera", o.camera, "camera number")->required()->check(CLI::Range(1, 31));
  app.add_option("--hour", o.hour, "the recording's hour, YYYYMMDDHH (local time)")->required();
  app.add_option("--frames", o.frames, "number of video frames")->required()->check(CLI::NonNegativeNumber);
  app.add_option("--codec", o.codec, "frame coding")
      ->capture_default_str()->check(CLI::IsMember({"MJPG", "MP42", "201"}));
  app.add_option("--width", o.width, "picture width (height is 240)")
      ->capture_default_str()->check(CLI::IsMember({320, 640}));
  app.add_option("--fps", o.fps, "frames per second of the clock")
      ->capture_default_str()->check(CLI::Range(0.01, 1000.0));
  app.add_option("--gop", o.gop, "frames per group for MP42")
      ->capture_default_str()->check(CLI::Range(1, 100000));
  app.add_option("--text-every", o.textEvery, "every K-th frame carries a caption text (0 = none)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--audio", o.audio, "add one second of audio per second of video");
  app.add_flag("--no-log", o.noLog, "do not write the hour log");
  app.add_option("--seed", o.seed, "scene and text seed")
      ->capture_default_str();
  app.add_option("--quality", o.quality, "JPEG quality")
      ->capture_default_str()->check(CLI::Range(1, 100));
  app.add_option("--start", o.start, "seconds into the hour of the first frame")
      ->capture_default_str()->check(CLI::Range(0.0, 3599.0));
  // Returns from main on a parse error or --help, before any file is touched.
  CLI11_PARSE(app, argc, argv);

  int year, month, day, hour;
  // The length and digit checks come first, so sscanf's fixed widths split exactly four fields and
  // no sign or space can slip in.
  if (o.hour.size() != 10 || o.hour.find_first_not_of("0123456789") != std::string::npos ||
      std::sscanf(o.hour.c_str(), "%4d%2d%2d%2d", &year, &month, &day, &hour) != 4 ||
      !platform::IsValidDate(year, month, day, hour))
    return Fail("--hour must be a valid YYYYMMDDHH, got \"" + o.hour + "\"");
  // The hour's start in local time. Both the writer and the log reader use it.
  const platform::TimeValue hourTime = platform::MakeLocalTime(year, month, day, hour, 0, 0);
  // Every frame's clock must stay inside the hour.
  const double startMs = std::floor(o.start * 1000.0);
  // Example: --start 10.5, --frames 100, --fps 6 gives startMs 10500 and a last frame at 10500 +
  // floor(99000/6) = 27000 ms. With zero frames only the start is checked, and --start is at most
  // 3599.
  const double lastMs = startMs + (o.frames > 0 ? std::floor((o.frames - 1) * 1000.0 / o.fps) : 0);
  if (lastMs >= 3600000.0)
    return Fail("--frames " + std::to_string(o.frames) + " at --fps " + std::to_string(o.fps) +
                " do not fit in one hour");

  char dayName[16], fileName[32];
  std::snprintf(dayName, sizeof dayName, "%04d%02d%02d", year, month, day);
  // The camera number takes two digits in the name, so camera 7 gives "..._07".
  std::snprintf(fileName, sizeof fileName, "%04d%02d%02d%02d_%02d", year, month, day, hour, o.camera);
  const fs::path dayFolder = fs::path(o.root) / ("Camera" + std::to_string(o.camera)) / dayName;
  const std::string path = (dayFolder / (std::string(fileName) + ".rvf")).string();
  const std::string logPath = (dayFolder / (std::string(fileName) + ".log")).string();
  std::error_code ec;
  // Succeeds when the folder already exists; only a real failure sets ec.
  fs::create_directories(dayFolder, ec);
  if (ec) return Fail("cannot create " + dayFolder.string() + ": " + ec.message());
  // Any error, such as no log being there, is ignored. Removing the old log means --no-log never
  // leaves one that describes a different recording.
  fs::remove(logPath, ec);  // a log of an earlier recording of this hour no longer fits

  // The IsMember check allows just three strings, so anything other than MJPG or MP42 is "201".
  const win::DWORD codec = o.codec == "MJPG"   ? rvf::kCodecMJPG
                           : o.codec == "MP42" ? rvf::kCodecMP42
                                               : rvf::kCodecJpeg201;
  rvfgen::Scene scene(o.width, kHeight, o.seed);
  // Text and audio each get their own generator, seeded from the seed with distinct constants.
  // Turning --audio on therefore leaves the captions unchanged.
  rvfgen::Random textRandom(o.seed ^ 0x7E87);
  rvfgen::Random audioRandom(o.seed ^ 0xA0D10);
  rvfgen::Mp42Encoder mp42;
  std::string error;
  // Only MP42 needs an open encoder, and --gop matters only here.
  if (codec == rvf::kCodecMP42 && !mp42.Open(o.width, kHeight, o.gop, error)) return Fail(error);

  rvf::CRecordingWriter writer;
  if (!writer.Create(path, o.camera, hourTime, rvf::PackClockFields(0, 0, 0)))
    return Fail("cannot create " + path);

  rvfgen::RgbPicture rgb;
  rvfgen::YcbcrPicture ycc;
  std::vector<std::uint8_t> data;
  // Audio starts at the whole second holding the first frame, so --start 10.5 begins with chunk
  // 10.
  long long audioSeconds = static_cast<long long>(o.start);
  for (long long i = 0; i < o.frames; ++i) {
    // Frame clocks are floored from the start. At 6 fps, frames 1 and 2 land at +166 and +333 ms.
    const long long ms = static_cast<long long>(startMs) + static_cast<long long>(std::floor(i * 1000.0 / o.fps));
    // Splits into minutes, seconds and milliseconds. For example, 125500 ms packs as 2, 5, 500.
    const win::DWORD clock = rvf::PackClockFields(static_cast<int>(ms / 60000),
                                                  static_cast<int>(ms / 1000 % 60),
                                                  static_cast<int>(ms % 1000));
    scene.Render(ms / 1000.0, static_cast<std::uint64_t>(i), rgb);
    rvf::FrameInput frame;
    frame.clock = clock;
    frame.width = static_cast<win::WORD>(o.width);
    frame.height = kHeight;
    frame.codec = codec;
    // The 201 coding encodes RGB directly. The other two first convert to 4:2:2 video range,
    // reusing ycc from frame to frame.
    if (codec == rvf::kCodecJpeg201) {
      data = rvfgen::EncodeJpegRgb(rgb, o.quality, error);
    } else {
      rvfgen::ToVideoRange422(rgb, ycc);
      if (codec == rvf::kCodecMJPG) {
        data = rvfgen::EncodeJpegRaw422(ycc, o.quality, error);
      } else {
        bool key = false;
        if (!mp42.Encode(ycc, data, key, error)) return Fail(error);
        // Only MP42 frames get a group role, taken from what the encoder reports.
        frame.role = key ? rvf::GroupRole::Key : rvf::GroupRole::Delta;
      }
    }
    // The JPEG encoders signal failure with empty data. If they leave no message, "empty frame" is
    // reported.
    if (data.empty()) return Fail(error.empty() ? "empty frame" : error);
    frame.data = data;
    // Lives until AddFrame returns, so frame.text stays valid while it is written. Frames without
    // a caption leave frame.text unset.
    rvf::CaptionText text;
    if (o.textEvery > 0 && i % o.textEvery == 0) {
      text = MakeText(i, textRandom);
      frame.text = &text;
    }
    if (!writer.AddFrame(frame)) return Fail("cannot write " + path);
    // Audio follows the video: one chunk per second of clock begun.
    while (o.audio && audioSeconds * 1000 <= ms) {
      auto pcm = MakeAudio(audioSeconds, audioRandom);
      const win::DWORD audioClock = rvf::PackClockFields(static_cast<int>(audioSeconds / 60),
                                                         static_cast<int>(audioSeconds % 60), 0);
      if (!writer.AddAudio(audioClock, pcm)) return Fail("cannot write " + path);
      ++audioSeconds;
    }
  }
  // The file must be complete before it is opened again for the log.
  if (!writer.Finish()) return Fail("cannot write " + path);

  if (!o.noLog) {
    // The hour log as the reader writes it for a recording.
    rvf::CRecordingFile reader;
    reader.Initialize(o.camera, 0, o.root, win::FALSE);
    // Reopens the just-written recording by camera, root and hour, and has the reader produce the
    // log from it.
    if (!reader.OpenRecording(hourTime) || !reader.WriteLog(win::TRUE))
      return Fail("cannot write the hour log " + logPath);
    reader.Close();
  }
  // Only success prints anything to stdout: the recording's path.
  std::cout << path << "\n";
  return 0;
}
