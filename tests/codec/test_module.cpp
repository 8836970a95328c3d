// Module names map to shared library names; missing modules and entries load as null.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/module/Module.h"

// The path is cut at the last backslash and a .dll or .DLL ending is dropped. The name then gets
// lib in front and .so after it.
TEST(Module, WindowsNamesMapToSharedLibraryNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"ijl15.dll", "libijl15.so"},   {"XviD.dll", "libXviD.so"},
      {"MoWave.DLL", "libMoWave.so"}, {"C:\\x\\ijl15.dll", "libijl15.so"},
      {"plain", "libplain.so"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(platform::ModuleFileName(in), out) << in;
}

TEST(Module, MissingModuleAndEntryAreNull) {
  // The engine directory is pointed at a path that does not exist, so the module cannot be found.
  setenv("KVX_ENGINE_DIR", "/nonexistent-engine-dir", 1);
  EXPECT_EQ(platform::LoadModule("ijl15.dll"), nullptr);
  EXPECT_EQ(platform::LoadModule(nullptr), nullptr);
  EXPECT_EQ(platform::ResolveEntry(nullptr, "x"), nullptr);
  // Freeing a null module must simply return.
  platform::FreeModule(nullptr);
}
