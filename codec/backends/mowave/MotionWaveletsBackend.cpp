// The MotionWavelets codec family. Not built yet: registers nothing.
#include "CodecBackend.h"

namespace kvx::mowave {

int RegisterBackend(CodecTable& /*table*/) { return 0; }

}  // namespace kvx::mowave
