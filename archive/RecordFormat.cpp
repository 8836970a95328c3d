/*
 * Converts between packed stamp and clock fields and local times, and between on-disk record bytes
 * and the record structs. Every record starts with the same seven-field chunk header, which the
 * shared Read and Write helpers handle; each Decode or Encode then handles that record's own
 * fields in file order. Decode reads through a ByteReader over the given span and checks its
 * sticky error only once at the end, so a short span still returns false, with the fields it could
 * not reach left zero. Encode appends to the vector without clearing it, so several records can be
 * built one after another in one buffer.
 */
#include "archive/RecordFormat.h"

#include <ctime>

namespace rvf {

// Returns 0 when the time cannot be split into local fields. tm_year counts from 1900 and tm_mon
// from 0, so tm_year 124 and tm_mon 2 pack as year 2024, month 3.
DWORD StampOfTime(platform::TimeValue time, int camera) {
  std::tm tm{};
  if (!platform::LocalFields(time, tm)) return 0;
  return PackStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, camera);
}

// A stamp holds no minutes or seconds, so this is the start of the stamped hour.
platform::TimeValue StampHourTime(DWORD stamp) {
  return platform::MakeLocalTime(StampYear(stamp), StampMonth(stamp), StampDay(stamp),
                                 StampHour(stamp), 0, 0);
}

// The clock's millisecond bits are dropped here; only minute and second reach the time.
platform::TimeValue StampClockTime(DWORD stamp, DWORD clock) {
  return platform::MakeLocalTime(StampYear(stamp), StampMonth(stamp), StampDay(stamp),
                                 StampHour(stamp), ClockMinute(clock), ClockSecond(clock));
}

namespace {

// The field order is the on-disk order, offsets 0 to 24; Write must keep exactly the same order.
void Read(ByteReader& r, ChunkHeader& h) {
  h.tag = r.U32();
  h.stamp = r.U32();
  h.sequence = r.I32();
  h.offset = r.U32();
  h.payloadSize = r.U32();
  h.prevOffset = r.I32();
  h.nextOffset = r.U32();
}

void Write(ByteWriter& w, const ChunkHeader& h) {
  w.U32(h.tag);
  w.U32(h.stamp);
  w.I32(h.sequence);
  w.U32(h.offset);
  w.U32(h.payloadSize);
  w.I32(h.prevOffset);
  w.U32(h.nextOffset);
}

}  // namespace

bool Decode(std::span<const BYTE> bytes, ChunkHeader& out) {
  ByteReader r(bytes);
  Read(r, out);
  return !r.Failed();
}

bool Decode(std::span<const BYTE> bytes, FileHeader& out) {
  ByteReader r(bytes);
  Read(r, out.chunk);
  out.version = r.U32();
  // The 32 maker bytes are copied raw, and no terminator is added.
  r.Bytes(out.maker, sizeof out.maker);
  out.hourTime = r.U32();
  out.createdClock = r.U32();
  out.videoStreamOffset = r.U32();
  out.audioStreamOffset = r.U32();
  out.textStreamOffset = r.U32();
  return !r.Failed();
}

bool Decode(std::span<const BYTE> bytes, StreamHeader& out) {
  ByteReader r(bytes);
  Read(r, out.chunk);
  out.streamId = r.U32();
  out.chunkCount = r.U32();
  out.firstChunk = r.I32();
  out.lastChunk = r.U32();
  out.firstIndex = r.I32();
  out.lastIndex = r.U32();
  return !r.Failed();
}

bool Decode(std::span<const BYTE> bytes, IndexBlock& out) {
  ByteReader r(bytes);
  Read(r, out.chunk);
  out.reserved28 = r.U32();
  out.reserved32 = r.U32();
  out.entryCount = r.I32();
  out.reserved40 = r.U32();
  out.reserved44 = r.U32();
  // All 512 keys are read before any offset, which matches slotKeys at 48 and slotOffsets at 2096.
  for (DWORD& k : out.slotKeys) k = r.U32();
  for (DWORD& o : out.slotOffsets) o = r.U32();
  return !r.Failed();
}

bool Decode(std::span<const BYTE> bytes, FrameRecord& out) {
  ByteReader r(bytes);
  Read(r, out.chunk);
  // Both of these fields are 16-bit, which is what puts clock at offset 32.
  out.dataOffset = r.U16();
  out.reserved30 = r.U16();
  out.clock = r.U32();
  out.width = r.U16();
  out.height = r.U16();
  out.reserved40 = r.U32();
  out.codec = r.U32();
  out.dataSize = r.U32();
  out.textOffset = r.U32();
  out.groupOffset = r.U32();
  out.indexSlot = r.I32();
  out.reserved64 = r.U32();
  return !r.Failed();
}

bool Decode(std::span<const BYTE> bytes, AudioRecord& out) {
  ByteReader r(bytes);
  Read(r, out.chunk);
  out.dataOffset = r.U16();
  // The 14 reserved bytes are kept as they are, so that Encode writes them back unchanged.
  r.Bytes(out.reserved30, sizeof out.reserved30);
  out.dataSize = r.U32();
  return !r.Failed();
}

bool Decode(std::span<const BYTE> bytes, TextRecord& out) {
  ByteReader r(bytes);
  Read(r, out.chunk);
  r.Bytes(out.reserved28, sizeof out.reserved28);
  r.Bytes(out.fontBlock, sizeof out.fontBlock);
  out.textColor = r.U32();
  out.lineBase = r.U16();
  out.textLength = r.U16();
  return !r.Failed();
}

void Encode(const ChunkHeader& in, std::vector<BYTE>& out) {
  ByteWriter w(out);
  Write(w, in);
}

void Encode(const FileHeader& in, std::vector<BYTE>& out) {
  ByteWriter w(out);
  Write(w, in.chunk);
  w.U32(in.version);
  w.Bytes(in.maker, sizeof in.maker);
  w.U32(in.hourTime);
  w.U32(in.createdClock);
  w.U32(in.videoStreamOffset);
  w.U32(in.audioStreamOffset);
  w.U32(in.textStreamOffset);
}

void Encode(const StreamHeader& in, std::vector<BYTE>& out) {
  ByteWriter w(out);
  Write(w, in.chunk);
  w.U32(in.streamId);
  w.U32(in.chunkCount);
  w.I32(in.firstChunk);
  w.U32(in.lastChunk);
  w.I32(in.firstIndex);
  w.U32(in.lastIndex);
}

void Encode(const IndexBlock& in, std::vector<BYTE>& out) {
  ByteWriter w(out);
  Write(w, in.chunk);
  w.U32(in.reserved28);
  w.U32(in.reserved32);
  w.I32(in.entryCount);
  w.U32(in.reserved40);
  w.U32(in.reserved44);
  // Every slot is written, not only the entryCount used ones, so the block is always 4144 bytes.
  for (DWORD k : in.slotKeys) w.U32(k);
  for (DWORD o : in.slotOffsets) w.U32(o);
}

void Encode(const FrameRecord& in, std::vector<BYTE>& out) {
  ByteWriter w(out);
  Write(w, in.chunk);
  w.U16(in.dataOffset);
  w.U16(in.reserved30);
  w.U32(in.clock);
  w.U16(in.width);
  w.U16(in.height);
  w.U32(in.reserved40);
  w.U32(in.codec);
  w.U32(in.dataSize);
  w.U32(in.textOffset);
  w.U32(in.groupOffset);
  w.I32(in.indexSlot);
  w.U32(in.reserved64);
}

void Encode(const AudioRecord& in, std::vector<BYTE>& out) {
  ByteWriter w(out);
  Write(w, in.chunk);
  w.U16(in.dataOffset);
  w.Bytes(in.reserved30, sizeof in.reserved30);
  w.U32(in.dataSize);
}

// Only the 108-byte record is appended; the caller writes the textLength text bytes after it.
void Encode(const TextRecord& in, std::vector<BYTE>& out) {
  ByteWriter w(out);
  Write(w, in.chunk);
  w.Bytes(in.reserved28, sizeof in.reserved28);
  w.Bytes(in.fontBlock, sizeof in.fontBlock);
  w.U32(in.textColor);
  w.U16(in.lineBase);
  w.U16(in.textLength);
}

}  // namespace rvf
