// Fuzz target: the registry export reader on arbitrary file bytes, read the
// way the recorder's settings are read: the export named by RVF_REGISTRY,
// opened and queried through the registry functions for "CurrentSaveNum" and
// "SavePath%d", and a value read into a buffer of exactly the size the
// registry reports for it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "archive/RecordingFile.h"
#include "platform/registry/Registry.h"

namespace {

using win::BYTE;
using win::DWORD;

std::string g_export;

void Check(bool ok, const char* what) {
  if (!ok) fuzz::Fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_export = fuzz::ScratchFolder() + "/recorder.reg";
  ::setenv("RVF_REGISTRY", g_export.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::WriteFile(g_export, bytes, size);
  DWORD number = 0xA5A5A5A5;
  const DWORD zero = 0;
  rvf::ReadRecorderSetting("Backup\\Recycle", "CurrentSaveNum", &zero, sizeof zero, &number,
                           sizeof number);
  char valueName[32];
  std::snprintf(valueName, sizeof valueName, "SavePath%d", static_cast<int>(number));
  // A guard byte after the 260-byte buffer shows any write past it.
  char path[win::MAX_PATH + 1];
  path[win::MAX_PATH] = '\x5A';
  rvf::ReadRecorderSetting("Backup\\Recycle", valueName, "", 0, path, win::MAX_PATH);
  Check(path[win::MAX_PATH] == '\x5A', "a setting written past its buffer");

  // The size query and a read into a buffer of exactly the size reported.
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyA(platform::HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Tarvelcom Systems\\RVF\\Backup\\Recycle",
                            &key) == platform::ERROR_SUCCESS) {
    DWORD type = 0, length = 0;
    if (platform::RegQueryValueExA(key, "SavePath0", nullptr, &type, nullptr, &length) ==
        platform::ERROR_SUCCESS) {
      std::string buffer(length, '\0');
      DWORD got = length;
      Check(platform::RegQueryValueExA(key, "SavePath0", nullptr, &type,
                                       reinterpret_cast<BYTE*>(buffer.data()), &got) ==
                    platform::ERROR_SUCCESS &&
                got == length,
            "a value that does not fit the size the registry reported");
    }
  }
  platform::RegCloseKey(key);
  return 0;
}
