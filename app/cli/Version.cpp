#include "app/cli/Version.h"

#include <QtGlobal>

#include "platform/versions/LibraryVersions.h"

namespace cli {

std::string VersionText() {
  std::string text = "Rvfexport " RVF_VERSION;
  for (const platform::LibraryVersion& library : platform::RuntimeLibraryVersions()) {
    // Qt (the dialog's toolkit) goes before FreeType, which draws the captions.
    if (library.name == "FreeType") text += std::string("\nQt ") + qVersion();
    text += "\n" + library.name + " " + library.version;
  }
  return text;
}

}  // namespace cli
