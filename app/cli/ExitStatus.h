// Exit statuses of the command line, shared by every subcommand; --help
// lists them (kExitStatusHelp).
#pragma once

namespace cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitInternal = 1,        // an unexpected error inside the program
  kExitUsage = 2,           // bad arguments, or an output that is refused (exists without -y;
                            // a recording, an hour log, the input, inside the input's archive);
                            // the dialog without a display
  kExitInputMissing = 3,    // the recording does not exist, is a folder, or cannot be read
  kExitRecordingError = 4,  // "Rvf file error !!": the recording could not be opened or read
  kExitCodecError = 5,      // the output could not be opened (missing folder, a folder, no
                            // permission, read-only, full disk) or the compressor refused it
  kExitWriteFailed = 6,     // frames could not be written: the output is incomplete
  kExitStopped = 7,         // interrupted: the output is complete but holds only the frames so far
  kExitNoCodec = 8,         // the codec the recording's frames need cannot be had (engine
                            // library missing, unknown codec, no codec at all); nothing written
  kExitUndecodable = 9,     // converted, but some frames could not be decoded (each is listed
                            // and shows the picture before it)
  kExitSourceChanged = 10,  // export --shard: a source is not the recording the plan names
  kExitUnitsMissing = 11,   // export --finish/--status: units of the plan are missing or damaged
};

// The "Exit status:" block of the help text.
inline constexpr char kExitStatusHelp[] =
    "Exit status:\n"
    "  0  done: the output was written (convert), the recording was read (info)\n"
    "  1  unexpected internal error\n"
    "  2  bad arguments, or the output is refused: it exists (add -y to replace it),\n"
    "     or it is a recording, an hour log, the recording itself, or a place inside\n"
    "     the recording's archive (refused even with -y); or the dialog was asked\n"
    "     for without a display\n"
    "  3  the recording does not exist, is a folder, or cannot be read\n"
    "  4  \"Rvf file error !!\": the recording is damaged or not a recording\n"
    "  5  the output could not be opened: its folder is missing, it is a folder, no\n"
    "     permission, a read-only file system, a full disk, or the compressor refused it\n"
    "  6  frames could not be written: the output is incomplete\n"
    "  7  interrupted (Ctrl-C): the output is complete but holds only the frames so far\n"
    "  8  the codec of the recording's frames cannot be had (its engine library is\n"
    "     missing, the codec is unknown, or the codec library found no codec at all);\n"
    "     nothing was written\n"
    "  9  converted with undecodable frames: each is listed (frame, recorded time,\n"
    "     reason) and shows the picture before it";

}  // namespace cli
