#include "app/gui/ConverterApp.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "KvxCodec.h"
#include "app/gui/ConverterDlg.h"
#include "platform/gdi/Text.h"

namespace gui {

bool CConverterApp::HasDisplay() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int CConverterApp::Run(int argc, char** argv) {
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "Rvfexport: the dialog needs a display; to convert without one, run "
                 "'Rvfexport convert RECORDING.rvf [-o OUTPUT.avi]' (see 'Rvfexport --help').\n");
    return 2;
  }
  // Caption texts are 8-bit text in the recorder's code page (default cp950).
  if (const char* codePage = std::getenv("RVF_CODEPAGE"); codePage != nullptr && *codePage != '\0') {
    if (!gdi::SetAnsiCodePage(codePage)) {
      std::fprintf(stderr, "Rvfexport: unknown code page in RVF_CODEPAGE: %s\n", codePage);
      return 2;
    }
  }
  QApplication app(argc, argv);
  InitInstance();
  return ExitInstance();
}

bool CConverterApp::InitInstance() {
  // No codec at all: the program ends without a window or a message.
  if (KVX_CodecInit() != CODEC_OK) return false;
  {
    CConverterDlg dialog;
    dialog.exec();  // its result is not looked at
  }  // members released in reverse order of declaration: decoder first, dialog last
  return false;
}

int CConverterApp::ExitInstance() {
  KVX_CodecClose();
  return m_nExitCode;
}

}  // namespace gui
