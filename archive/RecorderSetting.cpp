// The recorder's settings, read from its registry key.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/RecordingFile.h"
#include "platform/registry/Registry.h"

namespace rvf {

int ReadRecorderSetting(const char* subkey, const char* valueName, const void* defaultData,
                        DWORD defaultSize, void* out, DWORD outSize) {
  char keyPath[win::MAX_PATH];
  int n = std::snprintf(keyPath, sizeof keyPath, "SOFTWARE\\Tarvelcom Systems\\RVF\\%s",
                        subkey != nullptr ? subkey : "");
  auto* bytes = static_cast<BYTE*>(out);
  if (bytes != nullptr && outSize > 0) std::memset(bytes, 0, outSize);
  // A key path that does not fit is a key that cannot be opened.
  platform::HKEY key = nullptr;
  bool opened = n >= 0 && static_cast<std::size_t>(n) < sizeof keyPath &&
                platform::RegOpenKeyA(platform::HKEY_LOCAL_MACHINE, keyPath, &key) ==
                    platform::ERROR_SUCCESS;
  bool read = false;
  if (opened && bytes != nullptr) {
    DWORD size = outSize;
    read = platform::RegQueryValueExA(key, valueName, nullptr, nullptr, bytes, &size) ==
           platform::ERROR_SUCCESS;
  }
  if (!read && bytes != nullptr && outSize > 0 && bytes[0] == 0 && defaultSize > 0 &&
      defaultData != nullptr) {
    // The default never runs past the output buffer.
    std::memcpy(bytes, defaultData, std::min(defaultSize, outSize));
  }
  platform::RegCloseKey(key);
  return 1;
}

}  // namespace rvf
