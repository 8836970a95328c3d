// The sixteen exports: codec table, handle list, handle validation and
// forwarding to the family that serves a handle.
#include <algorithm>
#include <cstring>
#include <new>

#include "CodecBackend.h"

namespace {

constexpr uint32_t kHandleMagic = 0x20030318;

struct Library {
  kvx::CodecTable table;
  std::vector<KvxCodecHandle*> handles;  // live handles, in acquisition order
};

Library* g_library = nullptr;
std::function<int(kvx::CodecTable&)> g_testRegistration;
// The next token; never reset, so handles of a closed library stay invalid.
uintptr_t g_nextToken = 0x10000;

}  // namespace

// What a caller holds is a token, not the address of this record: the token
// is looked up in the handle list, so a released or made-up handle is never
// read through, and since no token is handed out twice in a process, a stale
// one cannot reach the codec acquired after it.
struct KvxCodecHandle {
  uint32_t magic;
  uint32_t mode;
  void* context;  // null when CreateContext failed
  kvx::CodecBackend* backend;
  uintptr_t token;
};

namespace kvx {
void SetTestRegistration(std::function<int(CodecTable&)> registration) {
  g_testRegistration = std::move(registration);
}
}  // namespace kvx

namespace {

// The live handle record behind a caller's handle, or null. Only the
// handle list is read, never the caller's pointer.
KvxCodecHandle* Find(KVX_HANDLE handle) {
  if (handle == nullptr || g_library == nullptr) return nullptr;
  const auto token = reinterpret_cast<uintptr_t>(handle);
  for (KvxCodecHandle* h : g_library->handles) {
    if (h->token == token) return h->magic == kHandleMagic ? h : nullptr;
  }
  return nullptr;
}

// A handle whose context could not be made is refused by every operation
// that would hand the context to its family.
KvxCodecHandle* FindUsable(KVX_HANDLE handle) {
  KvxCodecHandle* h = Find(handle);
  return h != nullptr && h->context != nullptr ? h : nullptr;
}

void DestroyHandle(KvxCodecHandle* h) {
  h->backend->DestroyContext(h->context);  // result ignored
  h->magic = 0;
  delete h;
}

template <typename Match>
KVX_HANDLE Acquire(uint32_t mode, Match match) {
  if (mode != CODEC_MODE_ENCODE && mode != CODEC_MODE_DECODE) return nullptr;
  if (g_library == nullptr) return nullptr;
  kvx::CodecBackend* backend = nullptr;
  for (auto& entry : g_library->table) {
    if (match(*entry)) {
      backend = entry.get();
      break;
    }
  }
  if (backend == nullptr) return nullptr;

  auto* h = new (std::nothrow) KvxCodecHandle{kHandleMagic, mode, nullptr, backend, g_nextToken};
  if (h == nullptr) return nullptr;
  g_nextToken += 0x10;  // looks like an aligned address in a debugger, is none
  void* context = nullptr;
  if (backend->CreateContext(&context, mode) == CODEC_OK) {
    h->context = context;
    CodecParams defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.size = sizeof(CodecParams);
    defaults.pixelFormat = KVX_FMT_YUY2;
    defaults.width = 320;
    defaults.height = 240;
    defaults.flags = 1;
    defaults.quality = 0xFFFFFFCEu;  // -50
    backend->SetParam(&defaults, h->context);  // result ignored
  } else {
    h->context = nullptr;
  }
  try {
    g_library->handles.push_back(h);
  } catch (const std::bad_alloc&) {
    DestroyHandle(h);
    return nullptr;
  }
  return reinterpret_cast<KVX_HANDLE>(h->token);
}

}  // namespace

extern "C" {

KVX_API int32_t KVX_CodecInit(void) {
  if (g_library != nullptr) return g_library->table.empty() ? CODEC_E_NOCODEC : CODEC_OK;
  g_library = new Library;
  int count = 0;
  if (g_testRegistration) count += g_testRegistration(g_library->table);
  count += kvx::xvid::RegisterBackend(g_library->table);
  count += kvx::vfw::RegisterBackend(g_library->table);
  count += kvx::jpeg::RegisterBackend(g_library->table);
  count += kvx::mowave::RegisterBackend(g_library->table);
  return count > 0 ? CODEC_OK : CODEC_E_NOCODEC;
}

KVX_API int32_t KVX_CodecClose(void) {
  if (g_library == nullptr) return CODEC_OK;
  for (KvxCodecHandle* h : g_library->handles) DestroyHandle(h);
  g_library->handles.clear();
  g_library->table.clear();  // each family unloads its engine
  delete g_library;
  g_library = nullptr;
  return CODEC_OK;
}

KVX_API int32_t KVX_EnumCodec(KVX_ENUM_CALLBACK callback, void* user) {
  if (g_library == nullptr) return 0;
  if (callback != nullptr) {
    for (auto& entry : g_library->table) {
      if (!callback(entry->GetName(), user)) break;
    }
  }
  return static_cast<int32_t>(g_library->table.size());
}

KVX_API KVX_HANDLE KVX_AcquireCodec4CC(uint32_t fourcc, uint32_t mode) {
  return Acquire(mode, [fourcc](kvx::CodecBackend& b) { return b.GetFourCC() == fourcc; });
}

KVX_API KVX_HANDLE KVX_AcquireCodec(const char* name, uint32_t mode) {
  if (name == nullptr) return nullptr;
  return Acquire(mode, [name](kvx::CodecBackend& b) {
    const char* own = b.GetName();
    return own != nullptr && std::strcmp(own, name) == 0;
  });
}

KVX_API int32_t KVX_ReleaseCodec(KVX_HANDLE handle) {
  KvxCodecHandle* h = Find(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  auto& list = g_library->handles;
  list.erase(std::find(list.begin(), list.end(), h));
  DestroyHandle(h);
  return CODEC_OK;
}

KVX_API int32_t KVX_GetParam(KVX_HANDLE handle, CodecParams* params) {
  KvxCodecHandle* h = FindUsable(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  if (params == nullptr || params->size != sizeof(CodecParams)) return CODEC_E_PARAM;
  return h->backend->GetParam(params, h->context);
}

KVX_API int32_t KVX_SetParam(KVX_HANDLE handle, CodecParams* params) {
  KvxCodecHandle* h = FindUsable(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  if (params == nullptr || params->size != sizeof(CodecParams)) return CODEC_E_PARAM;
  return h->backend->SetParam(params, h->context);
}

KVX_API int32_t KVX_EncodeStart(KVX_HANDLE handle) {
  KvxCodecHandle* h = FindUsable(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  return h->backend->EncodeStart(h->context);
}

KVX_API int32_t KVX_EncodeFrame(KVX_HANDLE handle, const void* picture, void* data,
                                uint32_t* size, uint32_t* flags) {
  KvxCodecHandle* h = FindUsable(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  return h->backend->EncodeFrame(h->context, picture, data, size, flags);
}

KVX_API int32_t KVX_EncodeEnd(KVX_HANDLE handle) {
  KvxCodecHandle* h = FindUsable(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  return h->backend->EncodeEnd(h->context);
}

KVX_API int32_t KVX_DecodeStart(KVX_HANDLE handle) {
  KvxCodecHandle* h = FindUsable(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  return h->backend->DecodeStart(h->context);
}

KVX_API int32_t KVX_DecodeFrame(KVX_HANDLE handle, void* picture, const void* data,
                                uint32_t* size, uint32_t* flags) {
  KvxCodecHandle* h = FindUsable(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  return h->backend->DecodeFrame(h->context, picture, data, size, flags);
}

KVX_API int32_t KVX_DecodeEnd(KVX_HANDLE handle) {
  KvxCodecHandle* h = FindUsable(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  return h->backend->DecodeEnd(h->context);
}

KVX_API uint16_t KVX_GetPixelFormats(KVX_HANDLE handle, uint32_t* formats, uint16_t capacity) {
  KvxCodecHandle* h = Find(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  return h->backend->GetPixelFormats(formats, capacity);
}

KVX_API uint32_t KVX_GetFourCC(KVX_HANDLE handle) {
  KvxCodecHandle* h = Find(handle);
  if (h == nullptr) return CODEC_E_HANDLE;
  return h->backend->GetFourCC();
}

}  // extern "C"
