// The XviD codec family. Not built yet: registers nothing.
#include "CodecBackend.h"

namespace kvx::xvid {

int RegisterBackend(CodecTable& /*table*/) { return 0; }

}  // namespace kvx::xvid
