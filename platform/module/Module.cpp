/*
 * Maps Windows module names to shared library names, and loads, resolves and unloads those
 * libraries with dlopen, dlsym and dlclose. To find the folder to search from, LoadModule and
 * ModuleSearchPlaces both use FolderHolding, which asks dladdr for the file holding an address and
 * resolves its symlinks. ModuleSearchPlaces only describes places, for messages.
 */
#include "platform/module/Module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace platform {
namespace fs = std::filesystem;

std::string ModuleFileName(const std::string& windowsName) {
  std::string base = windowsName;
  // Drop any folder part the caller gave; the search decides the folder.
  if (auto slash = base.find_last_of("/\\"); slash != std::string::npos) base.erase(0, slash + 1);
  // A trailing ".dll" in any case is dropped, and only when a name is left before it:
  // "C:\Codecs\Foo.DLL" gives "libFoo.so".
  if (base.size() > 4) {
    std::string ext = base.substr(base.size() - 4);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".dll") base.erase(base.size() - 4);
  }
  return "lib" + base + ".so";
}

namespace {

void* OpenFile(const fs::path& path) {
  std::error_code ec;
  // The file is checked first so a missing one costs no dlopen. RTLD_NOW resolves every symbol at
  // load, so an incomplete library fails here rather than at a later call. RTLD_LOCAL keeps its
  // symbols from resolving other libraries' references.
  if (!fs::is_regular_file(path, ec)) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The folder of the shared object (or program) that holds `code`.
fs::path FolderHolding(const void* code) {
  Dl_info info{};
  if (dladdr(code, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  // canonical follows symlinks to the real file; if that fails, the name dladdr reported is used
  // as it is.
  fs::path self = fs::canonical(info.dli_fname, ec);
  if (ec) self = info.dli_fname;
  return self.parent_path();
}

// Uses an address inside this code, so the folder is that of the object this file is built into.
fs::path OwnFolder() { return FolderHolding(reinterpret_cast<const void*>(&OwnFolder)); }

}  // namespace

std::vector<std::string> ModuleSearchPlaces(const void* code) {
  std::vector<std::string> places;
  // When set, this folder is the only place listed, matching LoadModule.
  if (const char* dir = std::getenv("KVX_ENGINE_DIR"); dir != nullptr) {
    places.push_back(std::string(dir) + " (KVX_ENGINE_DIR)");
    return places;
  }
  if (fs::path own = FolderHolding(code); !own.empty()) {
    places.push_back(own.string());
    const fs::path lib = (own / ".." / "lib").lexically_normal();
    // Skipped when the own folder already is that lib folder: "/x/lib" normalises to itself.
    if (lib != own.lexically_normal()) places.push_back(lib.string());
  }
  const char* path = std::getenv("LD_LIBRARY_PATH");
  places.push_back(std::string("the dynamic loader's path (") +
                   (path != nullptr && *path != '\0' ? std::string("LD_LIBRARY_PATH ") + path + ", then " : "") +
                   "the system's library folders)");
  return places;
}

ModuleHandle LoadModule(const char* windowsName) {
  if (windowsName == nullptr || *windowsName == '\0') return nullptr;
  const std::string file = ModuleFileName(windowsName);

  if (const char* dir = std::getenv("KVX_ENGINE_DIR"); dir != nullptr) {
    return OpenFile(fs::path(dir) / file);
  }
  if (fs::path own = OwnFolder(); !own.empty()) {
    if (void* h = OpenFile(own / RVF_ENGINE_SUBDIR / file)) return h;
    if (void* h = OpenFile(own / file)) return h;
    if (void* h = OpenFile(own / ".." / "lib" / file)) return h;
  }
  // A bare file name makes dlopen search LD_LIBRARY_PATH and the system's folders.
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* ResolveEntry(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void FreeModule(ModuleHandle module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace platform
