// The Video for Windows codec family. Not built yet: registers nothing.
#include "CodecBackend.h"

namespace kvx::vfw {

int RegisterBackend(CodecTable& /*table*/) { return 0; }

}  // namespace kvx::vfw
