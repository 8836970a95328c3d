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

}  // namespace

struct KvxCodecHandle {
  uint32_t magic;
  uint32_t mode;
  void* context;  // null when CreateContext failed
  kvx::CodecBackend* backend;
};

namespace kvx {
void SetTestRegistration(std::function<int(CodecTable&)> registration) {
  g_testRegistration = std::move(registration);
}
}  // namespace kvx

namespace {

bool Valid(KVX_HANDLE h) { return h != nullptr && h->magic == kHandleMagic; }

// A handle whose context could not be made is refused by every operation
// that would hand the context to its family.
bool Usable(KVX_HANDLE h) { return Valid(h) && h->context != nullptr; }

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

  auto* h = new (std::nothrow) KvxCodecHandle{kHandleMagic, mode, nullptr, backend};
  if (h == nullptr) return nullptr;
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
  return h;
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
  if (!Valid(handle)) return CODEC_E_HANDLE;
  if (g_library != nullptr) {
    auto& list = g_library->handles;
    auto it = std::find(list.begin(), list.end(), handle);
    if (it != list.end()) {
      list.erase(it);
      DestroyHandle(handle);
    }
  }
  return CODEC_OK;
}

KVX_API int32_t KVX_GetParam(KVX_HANDLE handle, CodecParams* params) {
  if (!Usable(handle)) return CODEC_E_HANDLE;
  if (params == nullptr || params->size != sizeof(CodecParams)) return CODEC_E_PARAM;
  return handle->backend->GetParam(params, handle->context);
}

KVX_API int32_t KVX_SetParam(KVX_HANDLE handle, CodecParams* params) {
  if (!Usable(handle)) return CODEC_E_HANDLE;
  if (params == nullptr || params->size != sizeof(CodecParams)) return CODEC_E_PARAM;
  return handle->backend->SetParam(params, handle->context);
}

KVX_API int32_t KVX_EncodeStart(KVX_HANDLE handle) {
  if (!Usable(handle)) return CODEC_E_HANDLE;
  return handle->backend->EncodeStart(handle->context);
}

KVX_API int32_t KVX_EncodeFrame(KVX_HANDLE handle, const void* picture, void* data,
                                uint32_t* size, uint32_t* flags) {
  if (!Usable(handle)) return CODEC_E_HANDLE;
  return handle->backend->EncodeFrame(handle->context, picture, data, size, flags);
}

KVX_API int32_t KVX_EncodeEnd(KVX_HANDLE handle) {
  if (!Usable(handle)) return CODEC_E_HANDLE;
  return handle->backend->EncodeEnd(handle->context);
}

KVX_API int32_t KVX_DecodeStart(KVX_HANDLE handle) {
  if (!Usable(handle)) return CODEC_E_HANDLE;
  return handle->backend->DecodeStart(handle->context);
}

KVX_API int32_t KVX_DecodeFrame(KVX_HANDLE handle, void* picture, const void* data,
                                uint32_t* size, uint32_t* flags) {
  if (!Usable(handle)) return CODEC_E_HANDLE;
  return handle->backend->DecodeFrame(handle->context, picture, data, size, flags);
}

KVX_API int32_t KVX_DecodeEnd(KVX_HANDLE handle) {
  if (!Usable(handle)) return CODEC_E_HANDLE;
  return handle->backend->DecodeEnd(handle->context);
}

KVX_API uint16_t KVX_GetPixelFormats(KVX_HANDLE handle, uint32_t* formats, uint16_t capacity) {
  if (!Valid(handle)) return CODEC_E_HANDLE;
  return handle->backend->GetPixelFormats(formats, capacity);
}

KVX_API uint32_t KVX_GetFourCC(KVX_HANDLE handle) {
  if (!Valid(handle)) return CODEC_E_HANDLE;
  return handle->backend->GetFourCC();
}

}  // extern "C"
