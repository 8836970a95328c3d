// Fuzz target: the hour log reader on arbitrary file bytes. The input becomes
// the hour log of camera 3 in a scratch archive (with no recording beside it,
// so that nothing rewrites it), which the reader opens and loads.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "archive/RecordingFile.h"

namespace {

struct Archive {
  std::string root;
  std::string log;
  platform::TimeValue hour = 0;
};
Archive g_archive;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  g_archive.root = fuzz::ScratchFolder() + "/archive";
  const std::string day = g_archive.root + "/Camera3/20240315";
  fuzz::MakeFolders(day);
  g_archive.log = day + "/2024031514_03.log";
  g_archive.hour = platform::MakeLocalTime(2024, 3, 15, 14, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::WriteFile(g_archive.log, bytes, size);

  rvf::CRecordingFile reader;
  reader.Initialize(3, 0, g_archive.root, win::FALSE);
  if (reader.OpenLog(g_archive.hour)) {
    // Only entries that are in the file are loaded, whatever the counts say.
    const std::size_t present = size / sizeof(rvf::LogEntry);
    if (reader.LogVideoEntries().size() > present || reader.LogAudioEntries().size() > present)
      fuzz::Fail("the hour log reader loaded more entries than the file holds");
    for (const rvf::LogEntry& e : reader.LogVideoEntries()) (void)e.blockOffset;
    for (const rvf::LogEntry& e : reader.LogAudioEntries()) (void)e.blockOffset;
    reader.OpenLog(0);  // again through the stored path
  }
  reader.Close();
  return 0;
}
