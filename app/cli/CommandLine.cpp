/*
 * Parses the command line with CLI11 into option structs and runs the convert, info or export
 * subcommand, returning an exit status from ExitStatus.h. Convert identifies the named recording
 * and checks the code page, codec, playback rate, output path and first-frame decoder before
 * anything is written. It then drives a CTransferDriver through a ConsoleHost and turns the
 * TransferResult into messages on stderr and one status. Info identifies the recording and prints
 * its description as text or JSON. Configure builds the same option tree for both PrintHelp and
 * RunCommandLine, so help and parsing agree.
 */
#include "app/cli/CommandLine.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/ConsoleHost.h"
#include "app/cli/DecoderCheck.h"
#include "app/cli/Export.h"
#include "app/cli/Info.h"
#include "app/cli/OutputPolicy.h"
#include "app/cli/Version.h"
#include "archive/RecordingIdentity.h"
#include "pipeline/Transfer.h"
#include "platform/gdi/Text.h"
#include "platform/messages/LibraryMessages.h"
#include "platform/vfw/Vfw.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The top-level help text; Configure sets it as the application's description.
constexpr char kDescription[] =
    "Rvfexport converts recordings of RVF surveillance recorders into AVI files.\n"
    "A recording (.rvf) holds one clock hour of one camera; in the recorder's archive\n"
    "it lies at ROOT/CameraN/YYYYMMDD/YYYYMMDDHH_NN.rvf, but any copy of it, under any\n"
    "name, converts the same: the file named is the file read, and its camera and hour\n"
    "come from its own stamps. Every converted frame carries the camera number and\n"
    "the recording time, and the caption texts the recorder stored with it. Nothing\n"
    "is ever written into the recording's folder or its archive.";

// The compressors of --codec: the name, its aliases, and what it writes.
struct CodecChoice {
  // The canonical --codec value. FindCodec compares against it as it stands, so it must be
  // lowercase; CodecHelp pads it to eight columns.
  const char* name;
  int compressorIndex;  // the AVI writer's: 0 Indeo, 1 MPEG-4
  const char* fourcc;   // the handler FourCC written into the AVI file
  // Further accepted spellings; FindCodec lowercases each one before comparing, so their case here
  // does not matter.
  std::vector<std::string> aliases;
};
// The first entry, mp42, is the ConvertOptions default codec.
const CodecChoice kCodecs[] = {
    {"mp42", 1, "MP42", {"MS_MEPG4_v3", "MS_MPEG4_v3"}},
    {"indeo5", 0, "iv50", {"INDEO_v51"}},
};

// The cast through unsigned char keeps bytes above 127 from reaching tolower as negative values,
// which it does not accept.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The compressor a --codec value names, case-insensitively; null for none.
const CodecChoice* FindCodec(const std::string& value) {
  // Lowering the input once and each alias per comparison makes "MP42", "Mp42" and "ms_mpeg4_v3"
  // all resolve to the mp42 entry.
  const std::string v = Lower(value);
  for (const CodecChoice& c : kCodecs) {
    if (v == c.name) return &c;
    for (const std::string& alias : c.aliases)
      if (v == Lower(alias)) return &c;
  }
  // An empty or unknown value also gives null; callers treat it as a usage error.
  return nullptr;
}

// Whether a compressor for this handler FourCC is installed.
bool CompressorInstalled(const char* fourcc) {
  // Builds the FourCC from the string's first four characters, so fourcc must hold at least four.
  // Asks Video for Windows for a compressor of that handler in compress mode; the handle serves
  // only as a probe and is closed at once.
  vfw::HIC hic = vfw::ICOpen(vfw::ICTYPE_VIDEO, win::MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                             vfw::ICMODE_COMPRESS);
  if (hic == nullptr) return false;
  vfw::ICClose(hic);
  return true;
}

// The rate used when --fps recorded cannot measure the recording; PlaybackRate's warning names the
// same 6.
constexpr double kDefaultFps = 6.0;

// CLI11 fills this while parsing; a field keeps its default when its option is not given.
struct ConvertOptions {
  std::string recording;
  std::string output;
  std::string codec = "mp42";
  // A string rather than a number, because --fps also accepts the word recorded.
  std::string fps = "6";
  std::string codePage = "CP950";
  bool overwrite = false;
  // -n only states the default behaviour; CLI11 rejects it together with -y.
  bool noOverwrite = false;
  bool quiet = false;
  int threads = DefaultTransferThreads();
};

struct InfoOptions {
  std::string recording;
  bool json = false;
};

// Every message goes to stderr behind the program name, which leaves stdout for the single result
// line of a successful convert.
void Error(const std::string& text) { std::fprintf(stderr, "Rvfexport: %s\n", text.c_str()); }

// Recordings below a folder (a few levels deep), for the message that the
// input is a folder.
std::vector<std::string> RecordingsIn(const std::string& folder, std::size_t most) {
  std::vector<std::string> found;
  std::error_code ec;
  std::size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::end(it) && seen < 10000; it.increment(ec), ++seen) {
    // Entries below depth 3 are still visited, but their folders are not entered, which bounds the
    // walk to a few levels.
    if (it.depth() > 3) it.disable_recursion_pending();
    if (it->is_regular_file(ec) && Lower(it->path().extension().string()) == ".rvf") {
      found.push_back(it->path().string());
      if (found.size() >= most) break;
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Identifies the recording the user named; an exit status when it cannot.
int Identify(const std::string& given, rvf::RecordingIdentity& id) {
  // Maps each IdentifyStatus to an exit status. Ok gives kExitOk; a folder, or a missing or
  // unreadable path, gives kExitInputMissing; any other status is a recording error.
  const rvf::IdentifyStatus status = rvf::IdentifyRecording(given, id);
  switch (status) {
    case rvf::IdentifyStatus::Ok:
      return kExitOk;
    case rvf::IdentifyStatus::IsFolder: {
      std::string text = rvf::DescribeIdentifyStatus(status, given);
      // For a folder, the message names the first of up to three recordings found below it as an
      // example of what to give instead.
      const std::vector<std::string> some = RecordingsIn(given, 3);
      if (!some.empty()) text += ", for example " + some.front();
      Error(text);
      return kExitInputMissing;
    }
    case rvf::IdentifyStatus::Missing:
    case rvf::IdentifyStatus::Unreadable:
      Error(rvf::DescribeIdentifyStatus(status, given));
      return kExitInputMissing;
    default:
      // Every other status counts as a damaged or foreign recording and is prefixed with
      // kMsgRecordingError.
      Error(std::string(kMsgRecordingError) + " " + rvf::DescribeIdentifyStatus(status, given));
      return kExitRecordingError;
  }
}

// The playback rate (dwRate over dwScale 100) that --fps asks for.
bool PlaybackRate(const std::string& fps, const rvf::RecordingIdentity& id, double& rate) {
  // The word recorded is matched in any case. A recording without a measurable rate falls back to
  // 6 with a warning and still succeeds. A measured rate is clamped to 0.01..1000, so the later
  // conversion to hundredths stays at least 1; for example, 0.004 becomes 0.01.
  if (Lower(fps) == "recorded") {
    if (id.recordedRate <= 0) {
      Error("warning: --fps recorded: the recording's rate cannot be told (fewer than two frames, "
            "or no time between its first and last); the AVI file plays at 6 frames per second");
      rate = kDefaultFps;
    } else {
      rate = std::clamp(id.recordedRate, 0.01, 1000.0);
    }
    return true;
  }
  // The whole string must parse and the value must lie in 1..60. So "12.5" is accepted, while
  // "12fps", "0.5", "" and "nan" are refused; NaN fails both comparisons.
  char* end = nullptr;
  const double value = std::strtod(fps.c_str(), &end);
  if (fps.empty() || end == nullptr || *end != '\0' || !(value >= 1.0 && value <= 60.0)) {
    Error("--fps " + fps + ": give a rate from 1 to 60 frames per second, or \"recorded\"");
    return false;
  }
  rate = value;
  return true;
}

std::string Rate(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", fps);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Checks run before any file is opened. The recording must be identified and the codec library
// must have found some codec. The code page, codec and rate must be valid, the output allowed, and
// a decoder present for the first frame. A nonzero codecStatus means codec initialisation failed.
int RunConvert(const ConvertOptions& options, int codecStatus) {
  rvf::RecordingIdentity id;
  if (int status = Identify(options.recording, id); status != kExitOk) return status;
  if (codecStatus != 0) {
    Error("the codec library found no codec at all; nothing can be converted");
    return kExitNoCodec;
  }
  // Sets the process-wide code page that caption texts are converted from; an unknown name is a
  // usage error.
  if (!gdi::SetAnsiCodePage(options.codePage)) {
    Error("unknown code page \"" + options.codePage + "\" (try CP950, BIG5, CP1252, UTF-8)");
    return kExitUsage;
  }
  const CodecChoice* codec = FindCodec(options.codec);
  double fps = kDefaultFps;
  // A null codec and an invalid --fps both end as usage errors. PlaybackRate has already printed
  // its reason, and the option's validator rejects unknown codecs during parsing.
  if (codec == nullptr || !PlaybackRate(options.fps, id, fps)) return kExitUsage;

  // Where the output goes: never over a file without -y, never into the
  // evidence.
  const std::string output =
      options.output.empty() ? DefaultOutputPath(id.path, "avi") : options.output;
  // CheckOutput uses the input path and archive root to refuse the recording itself or a place in
  // its archive; overwrite decides whether an existing file is refused.
  OutputRules rules;
  rules.overwrite = options.overwrite;
  rules.input = id.path;
  rules.archiveRoot = id.archiveRoot;
  const OutputCheck check = CheckOutput(output, rules);
  if (!check.Ok()) {
    Error(check.message);
    // Refusals (an existing file without -y, a forbidden place) give exit 2; any other failure to
    // open gives exit 5.
    return check.Refused() ? kExitUsage : kExitCodecError;
  }

  // A decoder for the first frame must be there: without it every frame
  // would come out black.
  if (id.frameCount > 0 && id.firstWidth > 0) {
    std::string why;
    if (!CheckDecoderFor(id.firstCodec, why)) {
      Error(why);
      return kExitNoCodec;
    }
  }
  // Warns when the recorded rate differs from playback by more than 10 percent. For example,
  // recorded 2.5 against 6 differs by 3.5, which is more than 0.6, so the file plays faster than
  // recorded.
  if (id.recordedRate > 0 && std::abs(id.recordedRate - fps) > 0.1 * fps)
    Error("warning: the recording was made at " + Rate(id.recordedRate) +
          " frames per second, but the AVI file plays at " + Rate(fps) + " (" +
          (id.recordedRate > fps ? "slower" : "faster") +
          " than recorded); --fps recorded plays it at its recorded speed");

  // A file that outgrows the size limit must fail its writes, which the
  // writer reports, rather than end the program half-written.
  std::signal(SIGXFSZ, SIG_IGN);
  // The bar is drawn only when stderr is a terminal and -q is absent, so redirected stderr holds
  // just the messages.
  ConsoleHost host(!options.quiet && isatty(STDERR_FILENO));
  CTransferDriver driver(host);
  driver.SetCompressorIndex(codec->compressorIndex);
  TransferOptions transfer;
  transfer.keepHourLog = false;  // the named file alone, read-only; no hour log
  // Hundredths of a frame per second, at least 1: 6 fps gives 600, 29.97 gives 2997, and a clamped
  // 0.01 gives 1.
  transfer.playbackRate = static_cast<std::uint32_t>(std::max(1.0, std::round(fps * 100)));
  driver.SetOptions(transfer);
  driver.SetThreads(options.threads);
  // Attach installs the Ctrl-C handler only for the transfer. Detaching restores the default
  // handling, and Finish ends the bar's line before any result message is printed.
  host.Attach(&driver);
  TransferResult result = driver.OnTransferStart(id.path, output);
  host.Attach(nullptr);
  host.Finish();

  // The frame count, used by several messages below.
  const std::string holds = "the AVI file " + output + " holds " +
                            std::to_string(result.framesWritten) + " frames";
  switch (result.status) {
    // NoRecording and Busy end here without a message of their own; the other failing statuses say
    // what failed.
    case TransferStatus::NoRecording:
      return kExitUsage;
    case TransferStatus::RecordingError:
      Error(id.path + ": the recording is damaged: its first frame cannot be read, or its size (" +
            std::to_string(id.firstWidth) + "x" + std::to_string(id.firstHeight) +
            ") cannot be converted");
      return kExitRecordingError;
    case TransferStatus::CodecError:
      // A compressor or format failure is told apart by probing for the compressor: it is either
      // not installed, or installed but refusing the picture format.
      if (result.writerOpenError == AVIW_E_COMPRESSOR || result.writerOpenError == AVIW_E_FORMAT) {
        Error("could not open " + output + " for writing with the " + codec->name +
              " compressor (FourCC " + codec->fourcc + "): " +
              (CompressorInstalled(codec->fourcc) ? "it refused the picture format"
                                                  : "no such compressor is installed here; use --codec mp42") +
              " (AVI writer status " + std::to_string(result.writerOpenError) + ")");
      } else {
        // Other open failures are described by DescribeOutputError from the output path.
        Error(DescribeOutputError(output, 0).message + " (AVI writer status " +
              std::to_string(result.writerOpenError) + ")");
      }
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
  // Every undecodable frame is named, whatever else happened.
  for (const std::string& line : DescribeUndecodable(result)) Error(line);

  // A failed write is never a success: say what was lost and what is left.
  std::error_code ec;
  // Write and close failures outrank skipped frames and interruption: they always give exit 6,
  // with an interruption only noted.
  if (result.writeFailures > 0 || result.closeError != 0) {
    std::vector<std::string> gone;
    // An output file that no longer exists means its frames are lost. That message takes the place
    // of the close-error and frame-count messages.
    for (const std::string& file : result.files)
      if (!fs::exists(file, ec)) gone.push_back(file);
    if (result.writeFailures > 0) {
      // The output is examined again after the writes so that a full disk can be named.
      const OutputCheck why = DescribeOutputError(output, 0);
      Error(std::to_string(result.writeFailures) + " frames could not be written" +
            (why.verdict == OutputVerdict::DiskFull
                 ? " (the disk is full)"
                 : " (disk full, file too large, or no permission?)") +
            " (AVI writer status " + std::to_string(result.firstWriteError) + ")");
    }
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
  // Reached only when every write and the close succeeded.
  if (result.framesSkipped > 0)
    Error("warning: " + std::to_string(result.framesSkipped) +
          " frames could not be read back and are not in the file");
  if (result.status == TransferStatus::Stopped) {
    Error("interrupted; " + holds);
    return kExitStopped;
  }
  // Frames handed on are those written plus those skipped. Fewer than the count the recording
  // lists means its frame data ended early; for example, 3600 listed, 3500 written and 20 skipped
  // gives 3520 and a warning.
  const int handed = result.framesWritten + result.framesSkipped;
  if (handed < result.frameCount)
    Error("warning: the recording lists " + std::to_string(result.frameCount) +
          " frames but its frames end after " + std::to_string(handed) +
          " (a damaged or truncated recording)");
  // The one line on stdout: the output path and frame count. Everything else went to stderr.
  std::printf("%s: %d frames\n", output.c_str(), result.framesWritten);
  // Past the writer's time limit the conversion goes on in further files.
  for (size_t i = 1; i < result.files.size(); ++i)
    std::printf("continued in %s\n", result.files[i].c_str());
  // Undecodable frames still leave a complete file, but the status is 9 instead of 0.
  return result.undecodable.empty() ? kExitOk : kExitUndecodable;
}

// Uses the same identification as convert, so a missing path or a folder gives the same status.
// ReadRecordingInfo then reads the description separately.
int RunInfo(const InfoOptions& options) {
  rvf::RecordingIdentity id;
  if (int status = Identify(options.recording, id); status != kExitOk) return status;
  RecordingInfo info;
  std::string error;
  if (!ReadRecordingInfo(id.path, info, error)) {
    Error(std::string(kMsgRecordingError) + " " + error);
    return kExitRecordingError;
  }
  std::cout << (options.json ? InfoAsJson(info) : InfoAsText(info));
  return kExitOk;
}

// Built whenever Configure runs. Each entry shows the name padded to eight columns, its FourCC, a
// description chosen by compressor index, a note when the compressor cannot be opened here, and
// its aliases. Each build probes Video for Windows once per codec.
std::string CodecHelp() {
  std::string text = "Compressor (any case):";
  for (const CodecChoice& c : kCodecs) {
    std::string name = c.name;
    name.resize(8, ' ');
    text += "\n  " + name + "FourCC \"" + c.fourcc + "\", " +
            (c.compressorIndex == 1 ? "MS-MPEG-4 v2: the default" : "Indeo Video 5") +
            (CompressorInstalled(c.fourcc) ? "" : ": not installed here");
    text += "\n          (also";
    for (std::size_t i = 0; i < c.aliases.size(); ++i) text += (i ? ", " : " ") + c.aliases[i];
    text += ")";
  }
  return text;
}

// convert and info must outlive parsing, because CLI11 writes the parsed values into them by
// reference.
void Configure(CLI::App& app, ConvertOptions& convert, InfoOptions& info) {
  app.description(kDescription);
  app.footer(std::string("\nRun \"Rvfexport COMMAND --help\" for a command's options. Started without\nany argument, Rvfexport opens its dialog window instead.\n\n") +
             kExitStatusHelp);
  app.set_version_flag("--version", VersionText);

  CLI::App* c = app.add_subcommand("convert", "Convert one recording into an AVI file");
  c->description(
      "Converts one recording into an AVI file. Every frame is decoded and stamped\n"
      "with \"[camera] m/d/yy HH:MM:SS\" at the top left; the caption texts the\n"
      "recorder stored are drawn centred, stacked upwards from line 240 of the\n"
      "picture, where the recorder software puts them: at the bottom of 320x240\n"
      "output, across the middle of 640x480 output. The file named is the file\n"
      "converted, wherever it lies and whatever its name; camera and hour come from\n"
      "its own stamps (a name that says otherwise is reported). It is only read:\n"
      "nothing, not even an hour log, is written beside it. A frame that cannot be\n"
      "decoded shows the picture before it and is listed. Ctrl-C stops after the\n"
      "current frame and leaves a complete, shorter AVI file.");
  c->add_option("RECORDING", convert.recording, "The recording file (.rvf)")->required();
  c->add_option("-o,--output", convert.output,
                "The AVI file to write; default: in the current folder, named after the\n"
                "recording (2024031515_02.rvf -> 2024031515_02.avi). Never a recording, an\n"
                "hour log, or a place inside the recording's archive");
  // -y is kept so that -n can exclude it; giving both is a parse error and exits with 2.
  CLI::Option* yes = c->add_flag("-y,--overwrite", convert.overwrite, "Replace the output if it exists");
  c->add_flag("-n,--no-overwrite", convert.noOverwrite,
              "Never replace an existing output (the default): stop with status 2")
      ->excludes(yes);
  // Accepts exactly what FindCodec accepts and leaves the value unchanged; an empty returned
  // string means valid.
  c->add_option("--codec", convert.codec, CodecHelp())
      ->check(CLI::Validator(
          [](std::string& value) {
            return FindCodec(value) != nullptr ? std::string()
                                               : "unknown codec \"" + value + "\": use mp42 or indeo5";
          },
          "CODEC"));
  c->add_option("--fps", convert.fps,
                "Playback rate of the AVI file: 6 (the default, as the recorder software's\n"
                "files play), \"recorded\" (the recording's own average rate: frames over\n"
                "the time from its first to its last), or any rate from 1 to 60. A\n"
                "recorded rate more than 10% away from the one written is reported");
  c->add_option("--code-page", convert.codePage,
                "Code page of the recorder's caption texts (any iconv name); default CP950\n"
                "(Traditional Chinese Big5)");
  c->add_flag("-q,--quiet", convert.quiet, "No progress bar");
  // Limited to 1 or 2; capture_default_str shows the DefaultTransferThreads value in --help.
  c->add_option("--threads", convert.threads,
                "1: everything on one thread; 2: read, decode and caption on one thread,\n"
                "compress and write on another (the same bytes)")
      ->check(CLI::Range(1, 2))
      ->capture_default_str();
  // The callback runs when -v is parsed, before the subcommand runs, so library messages are
  // printed from the start.
  c->add_flag_callback(
      "-v,--verbose", [] { platform::RouteLibraryMessages(platform::PrintLibraryMessage); },
      "Show the codec libraries' own messages (hidden otherwise), each after the\n"
      "library's name: \"libavcodec: ac-tex damaged at 10 5\"");
  c->footer(std::string("\n") + kExitStatusHelp);

  CLI::App* i = app.add_subcommand("info", "Describe a recording without converting it");
  i->description(
      "Prints what a recording holds: its header (version, hour, camera) and what its\n"
      "file name says against it, the chunk counts of its video, audio (not\n"
      "converted) and text streams, its index blocks, and what a walk over its frames\n"
      "finds (count, first and last recorded time with milliseconds, recorded rate,\n"
      "frame sizes, codecs, frames with caption text). The file may lie anywhere;\n"
      "nothing is written.");
  i->add_option("RECORDING", info.recording, "The recording file (.rvf)")->required();
  i->add_flag("--json", info.json, "Print JSON instead of text");
  i->footer(std::string("\n") + kExitStatusHelp);
}

}  // namespace

// Builds the full option tree, export included, only to print its help; nothing is parsed.
int PrintHelp() {
  CLI::App app{"", "Rvfexport"};
  ConvertOptions convert;
  InfoOptions info;
  Configure(app, convert, info);
  ExportOptions exportOptions;
  ConfigureExport(app, exportOptions);
  std::cout << app.help();
  return kExitOk;
}

int RunCommandLine(int argc, char** argv, int codecStatus) {
  CLI::App app{"", "Rvfexport"};
  ConvertOptions convert;
  InfoOptions info;
  Configure(app, convert, info);
  ExportOptions exportOptions;
  ConfigureExport(app, exportOptions);
  // At most one subcommand; with none, the help is printed.
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the parse error. Code 0 (help, version) becomes
    // kExitOk, and every other parse failure becomes kExitUsage.
    int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  // A standard exception escaping any subcommand becomes exit 1 with its message.
  try {
    if (app.got_subcommand("convert")) return RunConvert(convert, codecStatus);
    if (app.got_subcommand("info")) return RunInfo(info);
    if (app.got_subcommand("export"))
      return RunExport(exportOptions, std::vector<std::string>(argv, argv + argc), codecStatus);
    std::cout << app.help();
    return kExitOk;
  } catch (const std::exception& e) {
    Error(std::string("internal error: ") + e.what());
    return kExitInternal;
  }
}

}  // namespace cli
