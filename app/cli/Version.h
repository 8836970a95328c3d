// What `Rvfexport --version` prints: the program's version, then the version
// of each library it runs with, one per line.
#pragma once

#include <string>

namespace cli {

std::string VersionText();

}  // namespace cli
