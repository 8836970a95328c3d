// The command-line front end: "Rvfexport convert" and "Rvfexport info".
#pragma once

#include "app/cli/ExitStatus.h"

namespace cli {

// Prints the program's help on standard output; returns kExitOk.
int PrintHelp();

// Parses and runs the command line; returns the exit status. codecStatus is
// the result of KVX_CodecInit.
int RunCommandLine(int argc, char** argv, int codecStatus);

}  // namespace cli
