// The installed drivers and one open instance of a driver, backed by
// libavcodec. Internal to the compression manager.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/vfw/DibFrame.h"
#include "platform/vfw/IndeoCompressor.h"
#include "platform/vfw/Vfw.h"

struct AVCodecContext;
struct AVPacket;

namespace vfw::detail {

struct DriverInfo {
  win::FOURCC fourcc;          // handler, as ICInfo reports it
  const char16_t* name;        // ICINFO szName
  const char16_t* description; // ICINFO szDescription
  int codecId;                 // AVCodecID: decompression, and compression with libavcodec
  bool canCompress;
  bool ownEncoder;             // compresses with our Indeo Video 5 encoder, not libavcodec
};

// Every driver this build has, in enumeration order.
std::span<const DriverInfo> AllDrivers();

// The quantiser (2..31) that a compression quality (0..10000) maps to.
int QuantiserForQuality(DWORD quality);

// The four characters of the compressed format a driver writes into
// biCompression: its handler, but Indeo's in capitals, as Indeo files carry it.
win::FOURCC FormatFourCC(const DriverInfo& info);

// Four characters compared as Windows compares handler names: ignoring case.
bool SameFourCC(win::FOURCC a, win::FOURCC b);

class DriverInstance {
 public:
  DriverInstance(const DriverInfo& info, UINT mode);
  ~DriverInstance();
  DriverInstance(const DriverInstance&) = delete;
  DriverInstance& operator=(const DriverInstance&) = delete;

  const DriverInfo& Info() const { return info_; }
  LRESULT Message(UINT msg, std::uintptr_t dw1, std::uintptr_t dw2);
  DWORD Compress(DWORD flags, BITMAPINFOHEADER* outFormat, void* outData,
                 const BITMAPINFOHEADER* inFormat, const void* inData, DWORD* ckid,
                 DWORD* outFlags, DWORD quality);
  DWORD Decompress(DWORD flags, const BITMAPINFOHEADER* inFormat, const void* inData,
                   const BITMAPINFOHEADER* outFormat, void* outData);

 private:
  bool CompressedOk(const BITMAPINFOHEADER& bih) const;
  DWORD CompressBound(const DibLayout& layout) const;
  LRESULT CompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) const;
  LRESULT CompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const;
  LRESULT CompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
  void CompressEnd();
  LRESULT DecompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const;
  LRESULT DecompressGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) const;
  LRESULT DecompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
  void DecompressEnd();
  LRESULT GetState(void* buffer, DWORD size) const;
  LRESULT SetState(const void* block, DWORD size);
  LRESULT FramesInfo(const ICCOMPRESSFRAMES* info, DWORD size);
  // One picture through the encoder; the packet is left in packet_.
  [[nodiscard]] bool EncodeOnce(bool key, int quantiser);
  DWORD CompressIndeo(const void* inData, bool key, DWORD quality, DWORD capacity, BITMAPINFOHEADER* outFormat,
                      void* outData, DWORD* ckid, DWORD* outFlags);

  const DriverInfo& info_;
  const bool compressMode_;
  const bool decompressMode_;
  std::vector<std::uint8_t> state_;
  LONG keyRate_ = 0;
  DWORD defaultQuality_ = 7500;

  // Compression, between begin and end: libavcodec's encoder or ours.
  AVCodecContext* encoder_ = nullptr;
  std::unique_ptr<IndeoCompressor> indeo_;
  DibLayout encLayout_{};
  AVFrame* encFrame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::int64_t pts_ = 0;
  LONG sinceKey_ = 0;     // frames coded since the last key frame, it included
  bool forceKey_ = false; // the last frame was lost: restart with a key frame
  DibConverter encConverter_;

  // Decompression, between begin and end.
  AVCodecContext* decoder_ = nullptr;
  int decWidth_ = 0;
  int decHeight_ = 0;
  AVFrame* decFrame_ = nullptr;
  AVPacket* decPacket_ = nullptr;
  AVFrame* lastFrame_ = nullptr;  // last picture decoded, for null frames
  bool haveLast_ = false;
  bool haveReference_ = false;    // an intra picture decoded since the last key frame start
  DibConverter decConverter_;
};

}  // namespace vfw::detail
