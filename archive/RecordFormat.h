// The records of an ".rvf" hour recording. Every integer in the file is
// little-endian; the structs below keep the on-disk sizes and offsets so that
// records can pass by value, but bytes always go through Decode/Encode (never
// a raw copy into a struct), so the layout of this machine does not matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/ByteIO.h"
#include "platform/time/Time.h"
#include "platform/wintypes.h"

namespace rvf {

using win::BYTE;
using win::DWORD;
using win::FOURCC;
using win::LONG;
using win::WORD;

// Chunk tags.
inline constexpr FOURCC kTagFile = win::MakeFourCC("AVDB");
inline constexpr FOURCC kTagStream = win::MakeFourCC("STRM");
inline constexpr FOURCC kTagIndex = win::MakeFourCC("INDX");
inline constexpr FOURCC kTagVideo = win::MakeFourCC("VIDO");
inline constexpr FOURCC kTagAudio = win::MakeFourCC("AUDO");
inline constexpr FOURCC kTagText = win::MakeFourCC("TEXT");

// Frame codecs: two FourCCs and one plain number.
inline constexpr DWORD kCodecMJPG = win::MakeFourCC("MJPG");
inline constexpr DWORD kCodecMP42 = win::MakeFourCC("MP42");
inline constexpr DWORD kCodecJpeg201 = 201;

// Stream ids of the three stream headers.
inline constexpr DWORD kStreamVideo = 100;
inline constexpr DWORD kStreamAudio = 101;
inline constexpr DWORD kStreamText = 102;

inline constexpr DWORD kFileVersion = 0x04000003;  // top byte 0x04 is what opening checks
inline constexpr char kMaker[] = "Tarvelcom TECHNOLOGIES, Inc.";

inline constexpr int kIndexSlots = 512;

// prevOffset uses -1 for none, nextOffset 0: both are tested exactly so.
inline constexpr LONG kNoPrev = -1;
inline constexpr DWORD kNoNext = 0;
inline constexpr LONG kNoChunk = -1;  // firstChunk / firstIndex of an empty stream

// Record sizes on disk.
inline constexpr std::size_t kChunkHeaderSize = 28;
inline constexpr std::size_t kFileHeaderSize = 84;
inline constexpr std::size_t kStreamHeaderSize = 52;
inline constexpr std::size_t kIndexBlockSize = 4144;
inline constexpr std::size_t kFrameRecordSize = 68;
inline constexpr std::size_t kAudioRecordSize = 48;
inline constexpr std::size_t kTextRecordSize = 108;

// Where the header and the three stream headers lie in every file.
inline constexpr DWORD kVideoStreamOffset = 84;
inline constexpr DWORD kAudioStreamOffset = 136;
inline constexpr DWORD kTextStreamOffset = 188;
inline constexpr DWORD kFirstDataOffset = 240;

struct ChunkHeader {
  FOURCC tag;
  DWORD stamp;        // packed hour and camera, see PackStamp
  LONG sequence;      // -1: invalid record (end or failure)
  DWORD offset;       // file offset of this chunk itself
  DWORD payloadSize;  // bytes of the record after these 28
  LONG prevOffset;    // -1 = none
  DWORD nextOffset;   // 0 = none
};

struct FileHeader {  // "AVDB", at offset 0
  ChunkHeader chunk;
  DWORD version;
  char maker[32];
  DWORD hourTime;  // seconds since 1970 of the recording's hour
  DWORD createdClock;
  DWORD videoStreamOffset;
  DWORD audioStreamOffset;
  DWORD textStreamOffset;
};

struct StreamHeader {  // "STRM"
  ChunkHeader chunk;
  DWORD streamId;  // 100 video, 101 audio, 102 text
  DWORD chunkCount;
  LONG firstChunk;  // -1 = the stream is empty
  DWORD lastChunk;
  LONG firstIndex;  // -1 = no index blocks
  DWORD lastIndex;
};

struct IndexBlock {  // "INDX"
  ChunkHeader chunk;
  DWORD reserved28;
  DWORD reserved32;
  LONG entryCount;  // used slots, 1..512
  DWORD reserved40;
  DWORD reserved44;
  DWORD slotKeys[kIndexSlots];
  DWORD slotOffsets[kIndexSlots];
};

struct FrameRecord {  // "VIDO", followed by dataSize bytes of compressed frame
  ChunkHeader chunk;
  WORD dataOffset;  // 68: the data follows the record
  WORD reserved30;
  DWORD clock;  // packed minute, second, millisecond, see PackClockFields
  WORD width;
  WORD height;
  DWORD reserved40;
  DWORD codec;  // kCodecMJPG, kCodecMP42 or kCodecJpeg201
  DWORD dataSize;
  DWORD textOffset;   // offset of this frame's "TEXT" chunk; 0 = none
  DWORD groupOffset;  // offset of the group's key frame; 0 = decodes on its own
  LONG indexSlot;     // slot in its video index block
  DWORD reserved64;
};

struct AudioRecord {  // "AUDO", followed by dataSize bytes
  ChunkHeader chunk;
  WORD dataOffset;
  BYTE reserved30[14];
  DWORD dataSize;
};

struct TextRecord {  // "TEXT", followed by textLength bytes of 8-bit text
  ChunkHeader chunk;
  BYTE reserved28[12];
  BYTE fontBlock[60];
  DWORD textColor;  // 0x00BBGGRR
  WORD lineBase;    // text lines of room left below the caption
  WORD textLength;  // lines separated by "\n", no terminator
};

// In-memory layouts match the file's (natural alignment gives no padding).
static_assert(sizeof(ChunkHeader) == kChunkHeaderSize);
static_assert(sizeof(FileHeader) == kFileHeaderSize);
static_assert(sizeof(StreamHeader) == kStreamHeaderSize);
static_assert(sizeof(IndexBlock) == kIndexBlockSize);
static_assert(sizeof(FrameRecord) == kFrameRecordSize);
static_assert(sizeof(AudioRecord) == kAudioRecordSize);
static_assert(sizeof(TextRecord) == kTextRecordSize);
static_assert(offsetof(ChunkHeader, nextOffset) == 24);
static_assert(offsetof(FileHeader, version) == 28 && offsetof(FileHeader, maker) == 32 &&
              offsetof(FileHeader, hourTime) == 64 && offsetof(FileHeader, textStreamOffset) == 80);
static_assert(offsetof(StreamHeader, streamId) == 28 && offsetof(StreamHeader, lastIndex) == 48);
static_assert(offsetof(IndexBlock, entryCount) == 36 && offsetof(IndexBlock, slotKeys) == 48 &&
              offsetof(IndexBlock, slotOffsets) == 2096);
static_assert(offsetof(FrameRecord, dataOffset) == 28 && offsetof(FrameRecord, clock) == 32 &&
              offsetof(FrameRecord, width) == 36 && offsetof(FrameRecord, height) == 38 &&
              offsetof(FrameRecord, codec) == 44 && offsetof(FrameRecord, dataSize) == 48 &&
              offsetof(FrameRecord, textOffset) == 52 && offsetof(FrameRecord, groupOffset) == 56 &&
              offsetof(FrameRecord, indexSlot) == 60);
static_assert(offsetof(AudioRecord, dataOffset) == 28 && offsetof(AudioRecord, dataSize) == 44);
static_assert(offsetof(TextRecord, fontBlock) == 40 && offsetof(TextRecord, textColor) == 100 &&
              offsetof(TextRecord, lineBase) == 104 && offsetof(TextRecord, textLength) == 106);

// --- stamp: bits 0-6 year-2000, 7-10 month, 11-15 day, 16-20 hour, 21-25 camera.
// The year is taken modulo 128 and the camera's low five bits are kept.
constexpr DWORD PackStamp(int year, int month, int day, int hour, int camera) {
  return (static_cast<DWORD>(year - 2000) & 0x7Fu) | ((static_cast<DWORD>(month) & 0xFu) << 7) |
         ((static_cast<DWORD>(day) & 0x1Fu) << 11) | ((static_cast<DWORD>(hour) & 0x1Fu) << 16) |
         ((static_cast<DWORD>(camera) & 0x1Fu) << 21);
}
constexpr int StampYear(DWORD stamp) { return static_cast<int>(stamp & 0x7Fu) + 2000; }
constexpr int StampMonth(DWORD stamp) { return static_cast<int>((stamp >> 7) & 0xFu); }
constexpr int StampDay(DWORD stamp) { return static_cast<int>((stamp >> 11) & 0x1Fu); }
constexpr int StampHour(DWORD stamp) { return static_cast<int>((stamp >> 16) & 0x1Fu); }
constexpr int StampCamera(DWORD stamp) { return static_cast<int>((stamp >> 21) & 0x1Fu); }

// --- clock: bits 0-5 minute, 6-11 second, 12-21 millisecond.
constexpr DWORD PackClockFields(int minute, int second, int millisecond) {
  return (static_cast<DWORD>(minute) & 0x3Fu) | ((static_cast<DWORD>(second) & 0x3Fu) << 6) |
         ((static_cast<DWORD>(millisecond) & 0x3FFu) << 12);
}
constexpr int ClockMinute(DWORD clock) { return static_cast<int>(clock & 0x3Fu); }
constexpr int ClockSecond(DWORD clock) { return static_cast<int>((clock >> 6) & 0x3Fu); }
constexpr int ClockMillisecond(DWORD clock) { return static_cast<int>((clock >> 12) & 0x3FFu); }

// Stamp of the hour that holds a local time, for a camera.
DWORD StampOfTime(platform::TimeValue time, int camera);
// The hour a stamp names, minutes and seconds 0 (local time, tm_isdst = -1).
platform::TimeValue StampHourTime(DWORD stamp);
// Local time of a frame: hour from the stamp, minute and second from the clock.
platform::TimeValue StampClockTime(DWORD stamp, DWORD clock);

// --- Decoding from file bytes. Each returns false (out filled as far as it
// went, the rest zero) when the bytes are fewer than the record's size.
bool Decode(std::span<const BYTE> bytes, ChunkHeader& out);
bool Decode(std::span<const BYTE> bytes, FileHeader& out);
bool Decode(std::span<const BYTE> bytes, StreamHeader& out);
bool Decode(std::span<const BYTE> bytes, IndexBlock& out);
bool Decode(std::span<const BYTE> bytes, FrameRecord& out);
bool Decode(std::span<const BYTE> bytes, AudioRecord& out);
bool Decode(std::span<const BYTE> bytes, TextRecord& out);

// --- Encoding: appends exactly the record's size in bytes.
void Encode(const ChunkHeader& in, std::vector<BYTE>& out);
void Encode(const FileHeader& in, std::vector<BYTE>& out);
void Encode(const StreamHeader& in, std::vector<BYTE>& out);
void Encode(const IndexBlock& in, std::vector<BYTE>& out);
void Encode(const FrameRecord& in, std::vector<BYTE>& out);
void Encode(const AudioRecord& in, std::vector<BYTE>& out);
void Encode(const TextRecord& in, std::vector<BYTE>& out);

// A record is valid when its tag is the expected one and its sequence is not -1.
constexpr bool IsValidChunk(const ChunkHeader& h, FOURCC tag) {
  return h.tag == tag && h.sequence != -1;
}
constexpr bool IsFrame(const FrameRecord& r) { return IsValidChunk(r.chunk, kTagVideo); }
constexpr bool IsAudio(const AudioRecord& r) { return IsValidChunk(r.chunk, kTagAudio); }
constexpr bool IsText(const TextRecord& r) { return IsValidChunk(r.chunk, kTagText); }
// An index block is valid only with a usable entry count (1..512), so that
// slot arithmetic on it can never leave the slot arrays.
constexpr bool IsIndex(const IndexBlock& b) {
  return IsValidChunk(b.chunk, kTagIndex) && b.entryCount >= 1 && b.entryCount <= kIndexSlots;
}

}  // namespace rvf
