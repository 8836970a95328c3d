#include "app/cli/CommandLine.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/ConsoleHost.h"
#include "app/cli/Info.h"
#include "app/cli/Version.h"
#include "pipeline/Transfer.h"
#include "platform/gdi/Text.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr char kDescription[] =
    "Rvfexport converts recordings of RVF surveillance recorders into AVI files.\n"
    "A recording (.rvf) holds one clock hour of one camera; it lies in the recorder's\n"
    "archive as ROOT/CameraN/YYYYMMDD/YYYYMMDDHH_NN.rvf. Every converted frame carries\n"
    "the camera number and the recording time, and the caption texts the recorder\n"
    "stored with it. The AVI file plays at 6 frames per second.";

constexpr char kExitStatuses[] =
    "Exit status:\n"
    "  0  done: the AVI file was written (convert), the recording was read (info)\n"
    "  1  unexpected internal error\n"
    "  2  bad arguments\n"
    "  3  the recording file does not exist or cannot be read\n"
    "  4  \"Rvf file error !!\": the recording could not be found in its archive folder,\n"
    "     or it is damaged (info: not a recording file)\n"
    "  5  \"This computer doesn't support the CODEC!\": the AVI file could not be opened\n"
    "     with the chosen compressor, or the output file could not be created\n"
    "  6  frames could not be written: the AVI file is incomplete\n"
    "  7  interrupted (Ctrl-C): the AVI file is complete but holds only the frames so far\n"
    "  8  the codec library found no codec at all";

constexpr char kCodecMpeg4[] = "MS_MEPG4_v3";
constexpr char kCodecIndeo[] = "INDEO_v51";

struct ConvertOptions {
  std::string recording;
  std::string output;
  std::string codec = kCodecMpeg4;
  std::string codePage = "CP950";
  bool quiet = false;
  int threads = DefaultTransferThreads();
};

struct InfoOptions {
  std::string recording;
  bool json = false;
};

void Error(const std::string& text) { std::fprintf(stderr, "Rvfexport: %s\n", text.c_str()); }

// The recording as an absolute path: its archive root is found from the
// folders above it, which a relative path may not name.
bool ResolveRecording(const std::string& given, std::string& absolute) {
  std::error_code ec;
  fs::path path = fs::absolute(given, ec);
  if (ec) {
    Error(given + ": " + ec.message());
    return false;
  }
  path = path.lexically_normal();
  if (!fs::is_regular_file(path, ec)) {
    Error(given + ": no such recording file");
    return false;
  }
  if (!std::ifstream(path, std::ios::binary)) {
    Error(given + ": cannot be read");
    return false;
  }
  absolute = path.string();
  return true;
}

// Where the driver looks for a recording: the hint for "Rvf file error !!".
std::string ArchivePathOf(const std::string& recording) {
  std::string name = FileNameOfPath(recording);
  platform::TimeValue hour = ParseFileHour(name);
  int camera = CameraFromPath(recording);
  char tail[96];
  std::string cameraFolder =
      camera >= 1 ? "Camera" + std::to_string(camera) : std::string("Audio");
  std::snprintf(tail, sizeof tail, "%s/%s", platform::FormatTime(hour, "%Y%m%d").c_str(),
                platform::FormatTime(hour, "%Y%m%d%H").c_str());
  char cam[16];
  std::snprintf(cam, sizeof cam, "_%02d.rvf", camera);
  return GetArchiveRoot(recording) + cameraFolder + "/" + tail + cam;
}

int RunConvert(const ConvertOptions& options, int codecStatus) {
  std::string recording;
  if (!ResolveRecording(options.recording, recording)) return kExitInputMissing;
  if (codecStatus != 0) {
    Error("the codec library found no codec at all; nothing can be converted");
    return kExitNoCodec;
  }
  if (!gdi::SetAnsiCodePage(options.codePage)) {
    Error("unknown code page \"" + options.codePage + "\" (try CP950, BIG5, CP1252, UTF-8)");
    return kExitUsage;
  }
  std::string output = options.output.empty() ? DefaultAviPath(recording) : options.output;
  std::error_code ec;
  if (fs::exists(output, ec) && fs::equivalent(output, recording, ec)) {
    Error("the output file " + output + " is the recording itself; choose another with -o");
    return kExitUsage;
  }

  // A file that outgrows the size limit must fail its writes, which the
  // writer reports, rather than end the program half-written.
  std::signal(SIGXFSZ, SIG_IGN);
  ConsoleHost host(!options.quiet && isatty(STDERR_FILENO));
  CTransferDriver driver(host);
  driver.SetCompressorIndex(options.codec == kCodecIndeo ? 0 : 1);
  driver.SetThreads(options.threads);
  host.Attach(&driver);
  TransferResult result = driver.OnTransferStart(recording, output);
  host.Attach(nullptr);
  host.Finish();

  const std::string holds = "the AVI file " + output + " holds " +
                            std::to_string(result.framesWritten) + " frames";
  switch (result.status) {
    case TransferStatus::NoRecording:
      return kExitUsage;
    case TransferStatus::RecordingError:
      Error("the recording is read from its archive folder, here " + ArchivePathOf(recording) +
            " (camera and hour come from the file name); it is missing there, damaged, or "
            "its first frame cannot be converted");
      return kExitRecordingError;
    case TransferStatus::CodecError:
      Error("could not open " + output + " for writing with the " + options.codec +
            " compressor (AVI writer status " + std::to_string(result.writerOpenError) + ")");
      return kExitCodecError;
    case TransferStatus::PictureError:
      Error("a frame's picture could not be made (out of memory?); " + holds);
      return kExitWriteFailed;
    case TransferStatus::Busy:
      return kExitInternal;
    case TransferStatus::Completed:
    case TransferStatus::Stopped:
      break;
  }
  // A failed write is never a success: say what was lost and what is left.
  if (result.writeFailures > 0 || result.closeError != 0) {
    std::vector<std::string> gone;
    for (const std::string& file : result.files)
      if (!fs::exists(file, ec)) gone.push_back(file);
    if (result.writeFailures > 0)
      Error(std::to_string(result.writeFailures) +
            " frames could not be written (disk full, file too large, or no permission?) "
            "(AVI writer status " + std::to_string(result.firstWriteError) + ")");
    if (!gone.empty()) {
      for (const std::string& file : gone)
        Error("the AVI file " + file +
              " is gone (was its folder removed during the conversion?); its frames are lost");
    } else if (result.closeError != 0) {
      Error("the end of the AVI file could not be written (AVI writer status " +
            std::to_string(result.closeError) + "); " + holds + " but may not play");
    } else {
      Error(holds);
    }
    if (result.status == TransferStatus::Stopped) Error("interrupted");
    return kExitWriteFailed;
  }
  if (result.decodeFailures > 0)
    Error("warning: " + std::to_string(result.decodeFailures) +
          " frames could not be decoded; each shows the picture before it");
  if (result.framesSkipped > 0)
    Error("warning: " + std::to_string(result.framesSkipped) +
          " frames could not be read back and are not in the file");
  if (result.status == TransferStatus::Stopped) {
    Error("interrupted; " + holds);
    return kExitStopped;
  }
  const int handed = result.framesWritten + result.framesSkipped;
  if (handed < result.frameCount)
    Error("warning: the recording lists " + std::to_string(result.frameCount) +
          " frames but its frames end after " + std::to_string(handed) +
          " (a damaged or truncated recording)");
  std::printf("%s: %d frames\n", output.c_str(), result.framesWritten);
  // Past the writer's time limit the conversion goes on in further files.
  for (size_t i = 1; i < result.files.size(); ++i)
    std::printf("continued in %s\n", result.files[i].c_str());
  return kExitOk;
}

int RunInfo(const InfoOptions& options) {
  std::string recording;
  if (!ResolveRecording(options.recording, recording)) return kExitInputMissing;
  RecordingInfo info;
  std::string error;
  if (!ReadRecordingInfo(recording, info, error)) {
    Error(options.recording + ": " + error);
    return kExitRecordingError;
  }
  std::cout << (options.json ? InfoAsJson(info) : InfoAsText(info));
  return kExitOk;
}

void Configure(CLI::App& app, ConvertOptions& convert, InfoOptions& info) {
  app.description(kDescription);
  app.footer(std::string("\nRun \"Rvfexport COMMAND --help\" for a command's options. Started without\nany argument, Rvfexport opens its dialog window instead.\n\n") +
             kExitStatuses);
  app.set_version_flag("--version", VersionText);

  CLI::App* c = app.add_subcommand("convert", "Convert one recording into an AVI file");
  c->description(
      "Converts one recording into an AVI file: every frame decoded, stamped with\n"
      "\"[camera] m/d/yy HH:MM:SS\" at the top left and the recording's caption texts\n"
      "at the bottom, and compressed. The recording must lie in its archive folder\n"
      "(ROOT/CameraN/YYYYMMDD/YYYYMMDDHH_NN.rvf): it is found there by the camera and\n"
      "hour in its name. Ctrl-C stops after the current frame and leaves a complete,\n"
      "shorter AVI file.");
  c->add_option("RECORDING", convert.recording, "The recording file (.rvf)")->required();
  c->add_option("-o,--output", convert.output,
                "The AVI file to write (replaced if it exists); default: the recording's\n"
                "path with \"avi\" after its last \".\"");
  c->add_option("--codec", convert.codec,
                "Compressor: MS_MEPG4_v3 (MS-MPEG-4, the default) or INDEO_v51 (Indeo 5,\n"
                "not installed on this system)")
      ->check(CLI::IsMember({std::string(kCodecMpeg4), std::string(kCodecIndeo)}));
  c->add_option("--code-page", convert.codePage,
                "Code page of the recorder's caption texts (any iconv name); default CP950\n"
                "(Traditional Chinese Big5)");
  c->add_flag("-q,--quiet", convert.quiet, "No progress bar");
  c->add_option("--threads", convert.threads,
                "1: everything on one thread; 2: read, decode and caption on one thread, "
                "compress and write on another (the same bytes)")
      ->check(CLI::Range(1, 2))
      ->capture_default_str();
  c->footer(std::string("\n") + kExitStatuses);

  CLI::App* i = app.add_subcommand("info", "Describe a recording without converting it");
  i->description(
      "Prints what a recording holds: its header (version, hour, camera), the chunk\n"
      "counts of its video, audio and text streams, its index blocks, and what a walk\n"
      "over its frames finds (count, first and last frame time, frame sizes, codecs,\n"
      "frames with caption text). The file may lie anywhere; nothing is written.");
  i->add_option("RECORDING", info.recording, "The recording file (.rvf)")->required();
  i->add_flag("--json", info.json, "Print JSON instead of text");
  i->footer(std::string("\n") + kExitStatuses);
}

}  // namespace

int PrintHelp() {
  CLI::App app{"", "Rvfexport"};
  ConvertOptions convert;
  InfoOptions info;
  Configure(app, convert, info);
  std::cout << app.help();
  return kExitOk;
}

int RunCommandLine(int argc, char** argv, int codecStatus) {
  CLI::App app{"", "Rvfexport"};
  ConvertOptions convert;
  InfoOptions info;
  Configure(app, convert, info);
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  try {
    if (app.got_subcommand("convert")) return RunConvert(convert, codecStatus);
    if (app.got_subcommand("info")) return RunInfo(info);
    std::cout << app.help();
    return kExitOk;
  } catch (const std::exception& e) {
    Error(std::string("internal error: ") + e.what());
    return kExitInternal;
  }
}

}  // namespace cli
