// The command-line front end: "Rvfexport convert" and "Rvfexport info".
#pragma once

namespace cli {

// Exit statuses of the command line; --help lists them.
enum ExitStatus : int {
  kExitOk = 0,
  kExitInternal = 1,        // an unexpected error inside the program
  kExitUsage = 2,           // bad arguments
  kExitInputMissing = 3,    // the recording file does not exist or cannot be read
  kExitRecordingError = 4,  // "Rvf file error !!": the recording could not be opened or read
  kExitCodecError = 5,      // "This computer doesn't support the CODEC!": the AVI file could not be opened
  kExitWriteFailed = 6,     // frames could not be written: the AVI file is incomplete
  kExitStopped = 7,         // interrupted: the AVI file is complete but holds only the frames so far
  kExitNoCodec = 8,         // the codec library found no codec at all
};

// Prints the program's help on standard output; returns kExitOk.
int PrintHelp();

// Parses and runs the command line; returns the exit status. codecStatus is
// the result of KVX_CodecInit.
int RunCommandLine(int argc, char** argv, int codecStatus);

}  // namespace cli
