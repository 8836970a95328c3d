// The choice between vector code (SSE2 on x86-64) and portable code in the
// encoder's kernels. Both give the same results; tests compare them.
#pragma once

namespace vfw::indeo {

enum class Kernels { Best, Portable };

}  // namespace vfw::indeo
