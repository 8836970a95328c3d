/*
 * Finds the versions of the codec, JPEG, XviD and font libraries at run time and returns them as
 * text. libavcodec and FreeType are asked through their own calls. The JPEG and XviD libraries are
 * opened by a shared-object name derived from the headers' interface version, queried, and closed
 * again by the Loaded guard. A library that cannot be opened or queried yields "not found".
 */
#include "platform/versions/LibraryVersions.h"

#include <dlfcn.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>
#include <xvid.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

namespace platform {

namespace {

constexpr const char* kNotFound = "not found";

// Two levels so that the macro argument is expanded before it is turned into text: a
// JPEG_LIB_VERSION of 80 gives "80", not "JPEG_LIB_VERSION".
#define RVF_STRINGIFY_(x) #x
#define RVF_STRINGIFY(x) RVF_STRINGIFY_(x)

// The shared-object names the engines link, from the interface versions of
// the headers they were built with.
constexpr const char* kJpegLibrary = "libjpeg.so." RVF_STRINGIFY(JPEG_LIB_VERSION);
std::string XvidLibrary() { return "libxvidcore.so." + std::to_string(XVID_API_MAJOR(XVID_API)); }

std::string Dotted(unsigned major, unsigned minor, unsigned micro) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

// A library opened by name for a query, closed again afterwards.
class Loaded {
 public:
  // RTLD_LOCAL keeps the library's symbols out of global lookup; when the engine already has it
  // loaded, dlopen returns that same object and dlclose only drops the extra reference.
  explicit Loaded(const char* name) : m_handle(::dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {}
  ~Loaded() {
    if (m_handle != nullptr) ::dlclose(m_handle);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  void* Symbol(const char* name) const { return m_handle != nullptr ? ::dlsym(m_handle, name) : nullptr; }

 private:
  void* m_handle;
};

}  // namespace

std::string AvcodecVersion() {
  const unsigned v = avcodec_version();
  // avcodec_version packs major << 16 | minor << 8 | micro: 0x3B2564 gives "59.37.100".
  return Dotted(v >> 16, (v >> 8) & 0xFF, v & 0xFF) + " (FFmpeg " + av_version_info() + ")";
}

std::string LibjpegTurboVersion() {
  // libjpeg-turbo has no call that returns its version; the library file
  // carries it as text ("libjpeg-turbo version 2.1.5 (build ...)").
  Loaded jpeg(kJpegLibrary);
  // dladdr names the file the symbol was actually loaded from, so the text searched is that of the
  // library in use.
  void* entry = jpeg.Symbol("jpeg_std_error");
  Dl_info info{};
  if (entry == nullptr || ::dladdr(entry, &info) == 0 || info.dli_fname == nullptr) return kNotFound;
  std::ifstream in(info.dli_fname, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const char kMark[] = "libjpeg-turbo version ";
  const std::size_t at = bytes.find(kMark);
  if (at == std::string::npos) return "libjpeg " RVF_STRINGIFY(JPEG_LIB_VERSION) " (not libjpeg-turbo)";
  const std::size_t from = at + sizeof kMark - 1;
  std::size_t to = from;
  // Keeps at most 32 letters, digits, dots and dashes: "2.1.5 (build" yields "2.1.5".
  while (to < bytes.size() && to - from < 32 && (std::isalnum(static_cast<unsigned char>(bytes[to])) ||
                                                 bytes[to] == '.' || bytes[to] == '-'))
    ++to;
  return to > from ? bytes.substr(from, to - from) : std::string(kNotFound);
}

std::string XvidcoreVersion() {
  Loaded xvid(XvidLibrary().c_str());
  using GlobalFn = int (*)(void*, int, void*, void*);
  auto global = reinterpret_cast<GlobalFn>(xvid.Symbol("xvid_global"));
  if (global == nullptr) return kNotFound;
  xvid_gbl_info_t info{};
  // xvid reads the version field to learn the layout of the structure it fills.
  info.version = XVID_VERSION;
  if (global(nullptr, XVID_GBL_INFO, &info, nullptr) < 0) return kNotFound;
  const unsigned v = static_cast<unsigned>(info.actual_version);
  // actual_version carries major, minor and patch in its low three bytes: 0x010304 gives "1.3.4".
  return Dotted((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

std::string FreetypeVersion() {
  FT_Library library = nullptr;
  // A library instance is made only to ask its version and is freed at once.
  if (FT_Init_FreeType(&library) != 0) return kNotFound;
  FT_Int major = 0, minor = 0, patch = 0;
  FT_Library_Version(library, &major, &minor, &patch);
  FT_Done_FreeType(library);
  return Dotted(static_cast<unsigned>(major), static_cast<unsigned>(minor), static_cast<unsigned>(patch));
}

std::vector<LibraryVersion> RuntimeLibraryVersions() {
  return {{"libavcodec", AvcodecVersion()},
          {"libjpeg-turbo", LibjpegTurboVersion()},
          {"xvidcore", XvidcoreVersion()},
          {"FreeType", FreetypeVersion()}};
}

}  // namespace platform
