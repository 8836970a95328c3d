// Read-only registry, standing in for the Windows registry functions that the
// converter uses (RegOpenKeyA, RegQueryValueExA, RegCloseKey). The store is a
// registry export file as the Windows registry editor writes it ("REGEDIT4" or
// "Windows Registry Editor Version 5.00", 8-bit or UTF-16LE with a byte-order
// mark), so that the recorder's key can be exported on its own machine and
// handed over. The file is named by the environment variable RVF_REGISTRY,
// else /etc/rvf/recorder.reg; a missing or unreadable file is an empty
// registry (every key missing).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform {

using win::BYTE;
using win::DWORD;
using win::LONG;

// Value types as the registry keeps them.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Result codes of the functions below.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;  // key or value missing
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;  // the buffer is too small; nothing copied

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // as RegQueryValueExA returns it (strings with their NUL)
};

// The keys and values of one export file. Key paths and value names compare
// without regard to ASCII case, as the registry does; the unnamed default
// value is "".
class RegistryExport {
 public:
  // Parses the text of an export file; false (and an empty store) when it is
  // not one. Lines that cannot be understood are skipped, as the registry
  // editor skips them.
  bool Parse(std::string_view bytes);
  bool LoadFile(const std::string& path);

  // keyPath is the full path with its root, e.g. "HKEY_LOCAL_MACHINE\\SOFTWARE\\X".
  bool HasKey(std::string_view keyPath) const;
  std::optional<RegistryValue> Query(std::string_view keyPath, std::string_view valueName) const;

 private:
  using Values = std::map<std::string, RegistryValue>;  // lower-cased name
  std::map<std::string, Values> m_keys;                 // lower-cased path
};

// The export file in use: $RVF_REGISTRY, else /etc/rvf/recorder.reg.
std::string RegistryFilePath();

struct RegistryKey;
using HKEY = RegistryKey*;
// The one root this layer serves.
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// Opens subKey below root (only HKEY_LOCAL_MACHINE), reading the export file
// anew. A 32-bit program on 64-bit Windows sees "SOFTWARE\..." through
// "SOFTWARE\WOW6432Node\..."; an export made there is found the same way.
LONG RegOpenKeyA(HKEY root, const char* subKey, HKEY* result);
// Copies the value into data (when not null) and its size into *size.
// ERROR_MORE_DATA when *size is too small; then nothing is copied.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
// Accepts 0 (a key that did not open) as the Windows function does.
LONG RegCloseKey(HKEY key);

}  // namespace platform
