#include "platform/messages/LibraryMessages.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace platform {
namespace {

std::atomic<LibraryMessageSink> g_sink{nullptr};
std::mutex g_sinkMutex;  // one line at a time: codec threads log as well

constexpr std::size_t kLongestLine = 4096;

// The library a message comes from, told by the class of the object it is
// logged for (a codec context, a scaler); plain libavutil otherwise.
const char* LibraryOf(void* object) {
  const AVClass* cls = object != nullptr ? *static_cast<const AVClass* const*>(object) : nullptr;
  if (cls == nullptr) return "libavutil";
  const AVClassCategory category =
      cls->get_category != nullptr ? cls->get_category(object) : cls->category;
  switch (category) {
    case AV_CLASS_CATEGORY_ENCODER:
    case AV_CLASS_CATEGORY_DECODER:
    case AV_CLASS_CATEGORY_BITSTREAM_FILTER: return "libavcodec";
    case AV_CLASS_CATEGORY_SWSCALER: return "libswscale";
    default: return "libavutil";
  }
}

MessageLevel LevelOf(int level) {
  if (level <= AV_LOG_ERROR) return MessageLevel::Error;
  if (level <= AV_LOG_WARNING) return MessageLevel::Warning;
  return MessageLevel::Info;
}

// libavutil's log callback. A line may come in pieces, and from any thread:
// each thread gathers its pieces until the line ends.
void OnLibavMessage(void* object, int level, const char* format, va_list args) {
  const LibraryMessageSink sink = g_sink.load();
  level &= 0xFF;  // above: a colour a terminal logger may use
  if (sink == nullptr || level > AV_LOG_INFO) return;
  thread_local std::string pending;
  char piece[1024];
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(piece, sizeof piece, format, copy);
  va_end(copy);
  if (length <= 0) return;
  pending.append(piece, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof piece - 1));

  std::size_t start = 0;
  for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end == start) continue;
    const std::string line = pending.substr(start, end - start);
    const std::lock_guard<std::mutex> lock(g_sinkMutex);
    sink(LibraryOf(object), LevelOf(level), line.c_str());
  }
  pending.erase(0, start);
  if (pending.size() > kLongestLine) pending.clear();  // a line that never ends
}

}  // namespace

void RouteLibraryMessages(LibraryMessageSink sink) {
  g_sink.store(sink);
  av_log_set_callback(OnLibavMessage);
}

void PrintLibraryMessage(const char* library, MessageLevel /*level*/, const char* text) {
  // A progress line redrawn in place may stand on the terminal: the message
  // takes its place, and the next redraw brings it back below.
  if (isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
  std::fprintf(stderr, "%s: %s\n", library, text);
}

}  // namespace platform
