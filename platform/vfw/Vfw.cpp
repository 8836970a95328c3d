// The compression manager: the list of installed drivers (narrowed by
// RVF_VFW_DRIVERS), the open instances and the IC... entry points.
#include "platform/vfw/Vfw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/vfw/Driver.h"
#include "platform/vfw/VfwTrace.h"

// The object an HIC points at. ICOpen creates it, and ICClose deletes it, which also destroys the
// driver instance it owns.
struct vfw::IcInstance {
  std::unique_ptr<detail::DriverInstance> driver;
};

namespace vfw {
namespace {

using detail::DriverInfo;

// Reported as dwVersionICM in every ICINFO that Fill writes.
constexpr DWORD kIcmVersion = 0x0104;

// Lock g_mutex only for the lookup, insertion or removal of a handle.
std::mutex g_mutex;  // guards g_live only; an instance is used by one thread at a time
// Holds the handles that ICOpen returned and ICClose has not yet removed. Live checks membership
// here, so a closed or foreign pointer is rejected without being dereferenced.
std::unordered_set<IcInstance*> g_live;
// Empty until SetTraceHook gives a function; Trace skips it while it is empty.
std::function<void(const TraceEvent&)> g_trace;

// "MP42, iv50" -> the FourCCs listed; a piece that is not four characters
// after trimming names no driver.
bool Listed(std::string_view list, win::FOURCC fourcc) {
  // For example, "MP42, iv50" checked against iv50 works like this: "MP42" fails, the prefix up to
  // and past the comma is dropped, " iv50" is trimmed to "iv50", and that matches.
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == 4 &&
        detail::SameFourCC(win::MakeFourCC(item[0], item[1], item[2], item[3]), fourcc)) {
      return true;
    }
    // The last piece has no comma after it.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The installed drivers, in enumeration order. Read at every call, so that
// a changed setting takes effect at once.
std::vector<const DriverInfo*> Installed() {
  std::vector<const DriverInfo*> drivers;
  // When the variable is unset, every driver is listed. When it is set but empty, the Listed loop
  // never runs, so no driver is installed.
  const char* setting = std::getenv("RVF_VFW_DRIVERS");
  for (const DriverInfo& d : detail::AllDrivers()) {
    if (setting == nullptr || Listed(setting, d.fourcc)) drivers.push_back(&d);
  }
  return drivers;
}

bool IsVideoType(DWORD fccType) { return detail::SameFourCC(fccType, ICTYPE_VIDEO); }

// Returns the first installed driver with this handler, in enumeration order.
const DriverInfo* Find(DWORD fccType, DWORD fccHandler) {
  if (!IsVideoType(fccType)) return nullptr;
  for (const DriverInfo* d : Installed()) {
    if (detail::SameFourCC(d->fourcc, fccHandler)) return d;
  }
  return nullptr;
}

// Keeps at most capacity - 1 characters and zero-fills the rest, so the result is always
// terminated. For example, a 20-character name copied into szName[16] keeps 15 characters and one
// zero.
void CopyWide(char16_t* dst, std::size_t capacity, const char16_t* src) {
  std::size_t n = std::char_traits<char16_t>::length(src);
  n = std::min(n, capacity - 1);
  std::copy_n(src, n, dst);
  std::fill(dst + n, dst + capacity, u'\0');
}

void Fill(const DriverInfo& d, ICINFO* info) {
  std::memset(info, 0, sizeof *info);
  info->dwSize = sizeof *info;
  info->fccType = ICTYPE_VIDEO;
  info->fccHandler = d.fourcc;
  info->dwFlags = 0;
  info->dwVersion = 1;
  info->dwVersionICM = kIcmVersion;
  CopyWide(info->szName, std::size(info->szName), d.name);
  CopyWide(info->szDescription, std::size(info->szDescription), d.description);
  CopyWide(info->szDriver, std::size(info->szDriver), u"libavcodec");
}

// The driver of a live instance, or null for a closed or foreign handle.
detail::DriverInstance* Live(HIC hic) {
  // The lock covers only the lookup. The pointer returned is used after it is released, so a
  // handle must not be closed while another thread is still using it.
  std::lock_guard lock(g_mutex);
  return g_live.count(hic) != 0 ? hic->driver.get() : nullptr;
}

void Trace(const TraceEvent& event) {
  if (g_trace) g_trace(event);
}

}  // namespace

void SetTraceHook(std::function<void(const TraceEvent&)> hook) { g_trace = std::move(hook); }

BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info) {
  // An fccType of 0 matches any type.
  if (info == nullptr || (fccType != 0 && !IsVideoType(fccType))) return win::FALSE;
  std::vector<const DriverInfo*> drivers = Installed();
  const DriverInfo* found = nullptr;
  // Handlers below 256 are indexes into the narrowed list. With RVF_VFW_DRIVERS set to "iv50",
  // index 0 is iv50 and index 1 finds nothing.
  if (fccHandler < 256) {
    if (fccHandler < drivers.size()) found = drivers[fccHandler];
  } else {
    for (const DriverInfo* d : drivers) {
      if (detail::SameFourCC(d->fourcc, fccHandler)) {
        found = d;
        break;
      }
    }
  }
  if (found == nullptr) return win::FALSE;
  Fill(*found, info);
  return win::TRUE;
}

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode) {
  const DriverInfo* d = Find(fccType, fccHandler);
  if (d == nullptr) return nullptr;
  switch (mode) {
    // Compression modes need a driver that can compress. The decompression and query modes open
    // any driver.
    case ICMODE_COMPRESS:
    case ICMODE_FASTCOMPRESS:
      if (!d->canCompress) return nullptr;
      break;
    case ICMODE_DECOMPRESS:
    case ICMODE_FASTDECOMPRESS:
    case ICMODE_QUERY:
      break;
    default:
      return nullptr;  // drawing and other modes are not provided
  }
  // The nothrow forms make an allocation failure return null rather than throw out of the API.
  auto* hic = new (std::nothrow) IcInstance;
  if (hic == nullptr) return nullptr;
  hic->driver.reset(new (std::nothrow) detail::DriverInstance(*d, mode));
  if (hic->driver == nullptr) {
    delete hic;
    return nullptr;
  }
  try {
    std::lock_guard lock(g_mutex);
    // insert can throw; the handle was never registered, so it is freed here.
    g_live.insert(hic);
  } catch (...) {
    delete hic;
    return nullptr;
  }
  return hic;
}

LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD cb) {
  detail::DriverInstance* driver = Live(hic);
  if (driver == nullptr || info == nullptr) return 0;
  ICINFO full;
  Fill(driver->Info(), &full);
  // For example, cb = 12 copies dwSize, fccType and fccHandler, and returns 12.
  DWORD n = std::min<DWORD>(cb, sizeof full);
  std::memcpy(info, &full, n);
  return n;
}

LRESULT ICClose(HIC hic) {
  {
    std::lock_guard lock(g_mutex);
    // Removing the handle before deleting it makes a second ICClose, a null handle or any later
    // call with it give ICERR_BADHANDLE.
    if (g_live.erase(hic) == 0) return ICERR_BADHANDLE;
  }
  delete hic;
  return ICERR_OK;
}

LRESULT ICSendMessage(HIC hic, UINT msg, std::uintptr_t dw1, std::uintptr_t dw2) {
  detail::DriverInstance* driver = Live(hic);
  if (driver == nullptr) return ICERR_BADHANDLE;
  // Only valid handles reach the hook, and it runs before the driver does.
  Trace({TraceEvent::Kind::Message, hic, msg, dw1, dw2, 0, nullptr, nullptr, 0});
  return driver->Message(msg, dw1, dw2);
}

DWORD ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* outFormat, void* outData,
                 BITMAPINFOHEADER* inFormat, void* inData, DWORD* ckid, DWORD* outFlags,
                 LONG frameNumber, DWORD /*frameSize*/, DWORD quality,
                 BITMAPINFOHEADER* /*prevFormat*/, void* /*prevData*/) {
  detail::DriverInstance* driver = Live(hic);
  // The negative code is returned as an unsigned DWORD, so ICERR_BADHANDLE (-8) becomes
  // 0xFFFFFFF8.
  if (driver == nullptr) return static_cast<DWORD>(ICERR_BADHANDLE);
  // frameNumber is only traced; frameSize and the previous picture are never read.
  Trace({TraceEvent::Kind::Compress, hic, 0, 0, 0, flags, inFormat, outFormat, frameNumber});
  return driver->Compress(flags, outFormat, outData, inFormat, inData, ckid, outFlags, quality);
}

DWORD ICDecompress(HIC hic, DWORD flags, BITMAPINFOHEADER* inFormat, void* inData,
                   BITMAPINFOHEADER* outFormat, void* outData) {
  detail::DriverInstance* driver = Live(hic);
  if (driver == nullptr) return static_cast<DWORD>(ICERR_BADHANDLE);
  Trace({TraceEvent::Kind::Decompress, hic, 0, 0, 0, flags, inFormat, outFormat, 0});
  return driver->Decompress(flags, inFormat, inData, outFormat, outData);
}

}  // namespace vfw
