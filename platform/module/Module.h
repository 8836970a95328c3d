// Loading a module (shared library) by its Windows name, resolving entry
// points and unloading: what LoadLibraryA, GetProcAddress and FreeLibrary do.
//
// A Windows name maps to a shared library name: "ijl15.dll" -> "libijl15.so",
// "XviD.dll" -> "libXviD.so" (case kept, ".dll" dropped). The library is
// searched:
//   1. when KVX_ENGINE_DIR is set: in that folder only (an empty or missing
//      folder means no engine is installed);
//   2. otherwise, from the folder of the library or program holding this
//      code (libKvxCodec.so): in its "kvxcodec" subfolder (an installed
//      tree: lib/<multiarch>/kvxcodec/), beside it, then in "../lib" (a build
//      tree's bin/ and lib/), then on the dynamic loader's path.
#pragma once

#include <string>
#include <vector>

namespace platform {

using ModuleHandle = void*;

// The shared library file name for a Windows module name.
std::string ModuleFileName(const std::string& windowsName);

// The places LoadModule, running in the library or program that holds the
// address `code`, searches in order: folders, then "the dynamic loader's
// path (...)" naming LD_LIBRARY_PATH's folders. For messages that say
// where an engine library was looked for.
std::vector<std::string> ModuleSearchPlaces(const void* code);

// Loads the module; null when it is not found or cannot be loaded.
ModuleHandle LoadModule(const char* windowsName);

// Resolves an entry point; null when the module lacks it or the handle is null.
void* ResolveEntry(ModuleHandle module, const char* name);

// Unloads a module loaded by LoadModule; null is accepted.
void FreeModule(ModuleHandle module);

// Resolves an entry point into a typed function pointer.
template <typename Fn>
Fn ResolveEntryAs(ModuleHandle module, const char* name) {
  return reinterpret_cast<Fn>(ResolveEntry(module, name));
}

}  // namespace platform
