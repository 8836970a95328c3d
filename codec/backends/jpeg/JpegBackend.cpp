// The JPEG codec family. Not built yet: registers nothing.
#include "CodecBackend.h"

namespace kvx::jpeg {

int RegisterBackend(CodecTable& /*table*/) { return 0; }

}  // namespace kvx::jpeg
