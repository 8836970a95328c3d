// A stand-in "MoWave.dll" that records every call the MotionWavelets family
// makes and fails on request: what the real engine cannot show (the exact
// arguments, an engine that cannot tell its buffer size, failing calls).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Holds one newline-terminated line per engine call, until MWRec_Reset clears it.
std::string g_log;
int g_fail = 0;        // MWRec_ bits: which calls fail
// Compressors and decompressors share this counter and MWRec_Reset does not reset it, so ids keep
// rising across cases.
int g_nextHandle = 1;  // handles are small numbers cast to pointers

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 256-byte buffer, so vsnprintf truncates longer lines.
void Log(const char* fmt, ...) {
  char line[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  g_log += line;
  g_log += '\n';
}

// Handles are 1, 2, 3 and so on and are never dereferenced; Id turns one back into its number for
// the log.
void* NewHandle() { return reinterpret_cast<void*>(static_cast<uintptr_t>(g_nextHandle++)); }
unsigned Id(const void* h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

}  // namespace

#define REC_API extern "C" __attribute__((visibility("default")))

// Bits for MWRec_Reset's argument; OR them to fail several calls at once.
enum : int {
  kFailInitCompressor = 1,
  kFailInitDecompressor = 2,
  kFailMinBuffer = 4,
  kFailCompress = 8,
  kFailDecompress = 16,
};

// Clears the log and sets which calls fail; the failure mask stays in effect until the next reset.
REC_API void MWRec_Reset(int fail) {
  g_log.clear();
  g_fail = fail;
}
REC_API const char* MWRec_Log() { return g_log.c_str(); }

REC_API int MW_Initialize_Compressor(int height, int width, int reserved, int colourCode,
                                     float target, void** compressor, uint32_t* streamInfo,
                                     uint32_t* compressorInfo) {
  Log("InitC %d %d %d %d %.4f", height, width, reserved, colourCode, target);
  // On failure it returns 7 and leaves every output untouched.
  if (g_fail & kFailInitCompressor) return 7;
  *compressor = NewHandle();
  *streamInfo = 0x5000 + Id(*compressor);
  *compressorInfo = 42;
  // streamInfo is 0x5000 plus the handle id, so the InitD log line shows which compressor's stream
  // info reached the decompressor: the first handle gives 0x5001.
  return 0;
}
REC_API int MW_Compress_Frame(void* compressor, const void* picture, int reserved1, int reserved2,
                              void* data, uint32_t capacity, uint32_t* compressedBytes) {
  Log("Compress c%u %d %d %d cap %u", Id(compressor), picture != nullptr, reserved1, reserved2,
      capacity);
  if (g_fail & kFailCompress) {
    *compressedBytes = 3;
    // A failing compress still reports 3 bytes, so callers must rely on the return code.
    return 5;
  }
  // Writes at most 10 bytes of 0x77, fewer if capacity is smaller, yet always reports 10.
  std::memset(data, 0x77, capacity < 10 ? capacity : 10);
  *compressedBytes = 10;
  return 0;
}
REC_API int MW_Compress_Get_Min_Buffer_Size(void* compressor, uint32_t* size) {
  // Logs the incoming *size, recording what the caller passed in.
  Log("MinBuffer c%u in %u", Id(compressor), *size);
  if (g_fail & kFailMinBuffer) return 1;
  *size = 99999;
  return 0;
}
REC_API int MW_Release_Compressor(void* compressor) {
  Log("ReleaseC c%u", Id(compressor));
  return 0;
}
REC_API int MW_Initialize_Decompressor(int reserved, int colourCode, void** decompressor,
                                       uint32_t streamInfo) {
  Log("InitD %d %d 0x%x", reserved, colourCode, streamInfo);
  if (g_fail & kFailInitDecompressor) return 9;
  *decompressor = NewHandle();
  return 0;
}
REC_API int MW_Decompress_Frame(void* decompressor, const void* data, uint32_t* dataBytes,
                                void* picture, int reserved1, int reserved2) {
  Log("Decompress d%u %d bytes %u %d %d %d", Id(decompressor), data != nullptr, *dataBytes,
      picture != nullptr, reserved1, reserved2);
  *dataBytes = 1;  // whatever the engine leaves there
  return (g_fail & kFailDecompress) ? 4 : 0;
}
REC_API int MW_Release_Decompressor(void* decompressor) {
  Log("ReleaseD d%u", Id(decompressor));
  return 0;
}
// The remaining exports return 0 and log nothing.
REC_API int MW_Compress_Update_TargetBitsPerPixel(void*, float) { return 0; }
REC_API int MW_Compress_Support(int, int, int) { return 0; }
REC_API int MW_Decompress_Get_Frame_Header_Size(void*, uint32_t*) { return 0; }
REC_API int MW_Decompress_Get_Output_Buffer_Size(void*, uint32_t*) { return 0; }
REC_API int MW_Decompress_Update_Flags(void*, int) { return 0; }
