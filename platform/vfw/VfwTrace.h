// Tests only: watch the calls that reach the installed drivers, to count
// messages and flags that a real driver does not show in its output.
#pragma once

#include <functional>

#include "platform/vfw/Vfw.h"

namespace vfw {

struct TraceEvent {
  enum class Kind { Message, Compress, Decompress };
  Kind kind;
  HIC hic;
  UINT msg;                  // Message: the message
  std::uintptr_t dw1, dw2;   // Message: its two parameters
  DWORD flags;               // Compress, Decompress: the flags passed
  const BITMAPINFOHEADER* in;   // Compress: the picture's format; Decompress: the data's
  const BITMAPINFOHEADER* out;  // Compress: the data's format; Decompress: the picture's
  LONG frameNumber;          // Compress: the frame number passed
};

// Called for every ICSendMessage, ICCompress and ICDecompress on a valid
// instance, before the driver runs. An empty function removes the hook.
void SetTraceHook(std::function<void(const TraceEvent&)> hook);

}  // namespace vfw
