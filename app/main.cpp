// Rvfexport: converts RVF recordings into AVI files.
//
// Started with arguments it runs headless on the command line ("convert",
// "info"); started without any it opens the dialog. The dialog is not built
// yet: until then the program prints the command line's help instead.
#include "KvxCodec.h"
#include "app/cli/CommandLine.h"

int main(int argc, char** argv) {
  // The codec library is initialised once at start and closed once at the
  // end, whatever the program does in between.
  const int codecStatus = KVX_CodecInit();
  int exitCode;
  if (argc > 1) {
    exitCode = cli::RunCommandLine(argc, argv, codecStatus);
  } else {
    exitCode = cli::PrintHelp();  // the dialog's place
  }
  KVX_CodecClose();
  return exitCode;
}
