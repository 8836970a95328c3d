// Rvfexport: converts RVF recordings into AVI files.
//
// Started without arguments it is the dialog program; with a subcommand
// ("convert", "info") it runs headless on the command line. Both drive the
// same transfer driver, and both open the codec library once at the start
// and close it once at the end.
#include "KvxCodec.h"
#include "app/cli/CommandLine.h"
#include "app/gui/ConverterApp.h"
#include "platform/messages/LibraryMessages.h"

int main(int argc, char** argv) {
  // The codec libraries' own messages are hidden unless asked for (convert
  // -v); set before any codec is opened, by the dialog or the command line.
  platform::RouteLibraryMessages(nullptr);
  if (argc <= 1) {
    gui::CConverterApp app;
    return app.Run(argc, argv);
  }
  const int codecStatus = KVX_CodecInit();
  const int exitCode = cli::RunCommandLine(argc, argv, codecStatus);
  KVX_CodecClose();
  return exitCode;
}
