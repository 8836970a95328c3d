#include "platform/registry/Registry.h"

namespace platform {

bool RegistryExport::Parse(std::string_view) { return false; }
bool RegistryExport::LoadFile(const std::string&) { return false; }
bool RegistryExport::HasKey(std::string_view) const { return false; }
std::optional<RegistryValue> RegistryExport::Query(std::string_view, std::string_view) const {
  return std::nullopt;
}
std::string RegistryFilePath() { return "/etc/rvf/recorder.reg"; }
LONG RegOpenKeyA(HKEY, const char*, HKEY* result) {
  if (result) *result = nullptr;
  return ERROR_FILE_NOT_FOUND;
}
LONG RegQueryValueExA(HKEY, const char*, DWORD*, DWORD*, BYTE*, DWORD*) { return ERROR_INVALID_HANDLE; }
LONG RegCloseKey(HKEY) { return ERROR_SUCCESS; }

}  // namespace platform
