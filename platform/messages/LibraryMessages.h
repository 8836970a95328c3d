// What the third-party codec libraries print of their own accord (libavcodec
// on a damaged frame: "ac-tex damaged at 10 5"; while encoding: "warning,
// clipping 1 dct coefficients to -127..127"): one channel for the whole
// process, hidden unless the program gives it a sink.
#pragma once

namespace platform {

enum class MessageLevel { Error, Warning, Info };

// One whole line of a library, without its line end. `library` is the
// library's name: "libavcodec", "libswscale" or "libavutil".
using LibraryMessageSink = void (*)(const char* library, MessageLevel level, const char* text);

// Sends every library message of the process to `sink`; null hides them
// all. Errors, warnings and information pass; verbose and debug lines never
// reach the sink.
//
// libavutil keeps a single log callback for the whole process, so the
// routing holds for every caller of the FFmpeg libraries, whichever copy of
// the code that calls them makes the call: the program's own compression
// manager (AVI writing) or the codec library's (decoding). Only a program
// calls this, once at start-up and again when an option changes the sink; a
// library that set the callback would take it from its host.
void RouteLibraryMessages(LibraryMessageSink sink);

// The sink of a verbose command line: "libavcodec: text" on stderr.
void PrintLibraryMessage(const char* library, MessageLevel level, const char* text);

}  // namespace platform
