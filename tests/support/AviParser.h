// Reads an AVI file back for tests: the main and first stream header, the
// stream format, the frame chunks of every "movi" list (plain and OpenDML
// "AVIX" segments), the "idx1" index and the OpenDML indexes, each entry
// checked against the chunk it points at. Written independently of the
// writer: every size and offset is checked against the file, and a
// malformed file gives ok == false with a reason instead of a crash.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tests/support/Files.h"

namespace testsupport {

// Packs the characters little-endian, so the first character is the low byte, the same order in
// which U32 reads a chunk id from the file.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24);
}

// Reverses FourCC for error messages: byte i of v becomes character i, so
// FourCCText(FourCC("movi")) is "movi".
inline std::string FourCCText(std::uint32_t v) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Fields are in the order of the "avih" data, each a 32-bit word at four times its position;
// ParseHdrl fills all ten.
struct AviMainHeader {
  std::uint32_t microSecPerFrame = 0, maxBytesPerSec = 0, paddingGranularity = 0, flags = 0,
                totalFrames = 0, initialFrames = 0, streams = 0, suggestedBufferSize = 0, width = 0,
                height = 0;
};

// Mirrors the 56-byte "strh" layout that ParseStrl reads: priority and language are 16-bit words
// at 12 and 14, and the frame rectangle is four 16-bit values from 48.
struct AviStreamHeader {
  std::uint32_t fccType = 0, fccHandler = 0, flags = 0;
  std::uint16_t priority = 0, language = 0;
  std::uint32_t initialFrames = 0, scale = 0, rate = 0, start = 0, length = 0,
                suggestedBufferSize = 0, quality = 0, sampleSize = 0;
  std::int16_t frame[4] = {};  // left, top, right, bottom
};

// The first 24 bytes of the bitmap header in "strf". They are filled only when "strf" holds at
// least 40 bytes and stay zero otherwise.
struct AviBitmapHeader {
  std::uint32_t size = 0;
  std::int32_t width = 0, height = 0;
  std::uint16_t planes = 0, bitCount = 0;
  std::uint32_t compression = 0, sizeImage = 0;
};

// One data chunk of the first stream, as found in a "movi" list.
struct AviChunk {
  // The data starts 8 bytes later. This is the same convention as AviIndexEntry::offset, so index
  // entries and chunks can be matched by offset.
  std::uint64_t offset = 0;  // chunk header, from the start of the file
  std::uint32_t id = 0;
  std::uint32_t size = 0;
  int segment = 0;  // 0 = "AVI " RIFF, 1.. = "AVIX"
};

// One index entry, resolved to the chunk it points at.
struct AviIndexEntry {
  std::uint64_t offset = 0;  // chunk header
  std::uint32_t size = 0;
  // Set from idx1 flag 0x10, or from a clear top bit in an OpenDML entry's size.
  bool key = false;
};

// Filled by ParseAvi. When ok is false, error holds the first failure, and the other fields keep
// whatever was read before it.
struct AviFile {
  bool ok = false;
  std::string error;
  std::uint64_t fileSize = 0;
  int riffCount = 0;
  AviMainHeader avih;
  bool hasStream = false;
  std::uint64_t strhOffset = 0;  // of the first stream header's data
  AviStreamHeader strh;
  std::vector<std::uint8_t> strf;
  AviBitmapHeader bih;
  std::vector<AviChunk> chunks;  // frames of stream 0 in file order
  bool hasIdx1 = false;
  std::vector<AviIndexEntry> idx1;
  bool odml = false;
  // The first word of "dmlh". It is read, and odml is set, only when that chunk has at least 4
  // bytes.
  std::uint32_t dmlhTotalFrames = 0;
  std::vector<AviIndexEntry> odmlIndex;  // all standard index entries, in order

  // The index a player uses: OpenDML when present, else idx1.
  const std::vector<AviIndexEntry>& Index() const { return odml ? odmlIndex : idx1; }
};

namespace detail {

// A bounds-checked little-endian reader. U16 and U32 return 0 rather than read past the end, so a
// caller that must tell a real zero from a short file checks Has first. At does no check of its
// own.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : d_(data) {}
  std::uint64_t size() const { return d_.size(); }
  // Tests off first, then compares n with the remaining length, so off + n is never formed and
  // cannot wrap around for huge values.
  bool Has(std::uint64_t off, std::uint64_t n) const { return off <= d_.size() && n <= d_.size() - off; }
  std::uint16_t U16(std::uint64_t off) const {
    return Has(off, 2) ? static_cast<std::uint16_t>(d_[off] | (d_[off + 1] << 8)) : 0;
  }
  std::uint32_t U32(std::uint64_t off) const {
    if (!Has(off, 4)) return 0;
    return static_cast<std::uint32_t>(d_[off]) | (static_cast<std::uint32_t>(d_[off + 1]) << 8) |
           (static_cast<std::uint32_t>(d_[off + 2]) << 16) |
           (static_cast<std::uint32_t>(d_[off + 3]) << 24);
  }
  // Low word first. If only the high half lies past the end, that half reads as 0.
  std::uint64_t U64(std::uint64_t off) const {
    return static_cast<std::uint64_t>(U32(off)) | (static_cast<std::uint64_t>(U32(off + 4)) << 32);
  }
  // Unchecked. Callers reach it only after Has or Walk has proved that the bytes lie inside the
  // span.
  const std::uint8_t* At(std::uint64_t off) const { return d_.data() + off; }

 private:
  std::span<const std::uint8_t> d_;
};

// The low two bytes hold the stream number "00" and the high two the type "dc" or "db". So "00dc"
// matches, while "01dc" and "00wb" do not.
inline bool IsStream0Data(std::uint32_t id) {
  return (id & 0xFFFF) == (FourCC("00xx") & 0xFFFF) &&
         ((id >> 16) == (FourCC("xxdc") >> 16) || (id >> 16) == (FourCC("xxdb") >> 16));
}

// Run walks the file from the top. Its fields carry state between passes: firstMovi is the base
// for idx1 offsets, and the "indx" position found in the stream list is resolved only after every
// RIFF has been walked.
struct Parser {
  Bytes b;
  AviFile& f;
  std::uint64_t firstMovi = 0;  // offset of the first "movi" FourCC
  bool sawMovi = false;
  // indxOffset stays 0 when no "indx" was seen, and ParseOdmlIndex then does nothing.
  std::uint64_t indxOffset = 0, indxSize = 0;

  // Keeps only the first reason. Returning false lets a caller write "return Fail(...)", and
  // nested walks pass that false up unchanged.
  bool Fail(const std::string& why) {
    if (f.error.empty()) f.error = why;
    return false;
  }

  // Walks chunks in [begin, end), calling fn(id, dataOffset, size) for each.
  template <typename Fn>
  bool Walk(std::uint64_t begin, std::uint64_t end, Fn fn) {
    // A child must lie inside [begin, end). A false from fn stops the walk at once and travels up
    // to every enclosing Walk.
    std::uint64_t off = begin;
    while (off < end) {
      if (end - off < 8) return Fail("truncated chunk header at " + std::to_string(off));
      std::uint32_t id = b.U32(off);
      std::uint64_t size = b.U32(off + 4);
      // Written as a subtraction so it cannot overflow. It keeps a child inside its parent, and
      // therefore inside the file.
      if (size > end - off - 8) return Fail("chunk " + FourCCText(id) + " overruns its parent at " + std::to_string(off));
      if (!fn(id, off + 8, static_cast<std::uint32_t>(size))) return false;
      // Chunks are padded to an even length: a 5-byte chunk at 100 moves off to 100 + 8 + 5 + 1 =
      // 114.
      off += 8 + size + (size & 1u);
    }
    // Because of the size check, off can pass end only by that single pad byte, and that is
    // accepted while the byte is still inside the file.
    if (off > end) {
      // The pad byte of the last chunk may sit at the end of a list; never past the file.
      if (off > b.size()) return Fail("pad byte past the end of the file");
    }
    return true;
  }

  // A second "strh" or "strf" in the same list overwrites the first.
  bool ParseStrl(std::uint64_t data, std::uint32_t size) {
    return Walk(data, data + size, [&](std::uint32_t id, std::uint64_t d, std::uint32_t n) {
      if (id == FourCC("strh")) {
        // 56 bytes covers every field read below; the last 16-bit frame value ends at 56.
        if (n < 56) return Fail("strh shorter than 56 bytes");
        AviStreamHeader& h = f.strh;
        f.strhOffset = d;
        h.fccType = b.U32(d);
        h.fccHandler = b.U32(d + 4);
        h.flags = b.U32(d + 8);
        h.priority = b.U16(d + 12);
        h.language = b.U16(d + 14);
        h.initialFrames = b.U32(d + 16);
        h.scale = b.U32(d + 20);
        h.rate = b.U32(d + 24);
        h.start = b.U32(d + 28);
        h.length = b.U32(d + 32);
        h.suggestedBufferSize = b.U32(d + 36);
        h.quality = b.U32(d + 40);
        h.sampleSize = b.U32(d + 44);
        for (int i = 0; i < 4; ++i) h.frame[i] = static_cast<std::int16_t>(b.U16(d + 48 + 2 * i));
        f.hasStream = true;
      } else if (id == FourCC("strf")) {
        // Copies the raw format whatever its length. Walk has already proved that n bytes lie
        // inside the parent.
        f.strf.assign(b.At(d), b.At(d) + n);
        if (n >= 40) {
          f.bih.size = b.U32(d);
          f.bih.width = static_cast<std::int32_t>(b.U32(d + 4));
          f.bih.height = static_cast<std::int32_t>(b.U32(d + 8));
          f.bih.planes = b.U16(d + 12);
          f.bih.bitCount = b.U16(d + 14);
          f.bih.compression = b.U32(d + 16);
          f.bih.sizeImage = b.U32(d + 20);
        }
      } else if (id == FourCC("indx")) {
        // Only the position is recorded here, because the entries may point into later "AVIX"
        // segments that have not been walked yet.
        indxOffset = d;
        indxSize = n;
      }
      return true;
    });
  }

  bool ParseHdrl(std::uint64_t data, std::uint32_t size) {
    // Only the first "strl" is parsed, so strh and strf describe stream 0, the same stream that
    // IsStream0Data selects chunks for.
    bool firstStrl = true;
    return Walk(data, data + size, [&](std::uint32_t id, std::uint64_t d, std::uint32_t n) {
      if (id == FourCC("avih")) {
        if (n < 56) return Fail("avih shorter than 56 bytes");
        AviMainHeader& h = f.avih;
        h.microSecPerFrame = b.U32(d);
        h.maxBytesPerSec = b.U32(d + 4);
        h.paddingGranularity = b.U32(d + 8);
        h.flags = b.U32(d + 12);
        h.totalFrames = b.U32(d + 16);
        h.initialFrames = b.U32(d + 20);
        h.streams = b.U32(d + 24);
        h.suggestedBufferSize = b.U32(d + 28);
        h.width = b.U32(d + 32);
        h.height = b.U32(d + 36);
      } else if (id == FourCC("LIST") && n >= 4) {
        std::uint32_t type = b.U32(d);
        if (type == FourCC("strl") && firstStrl) {
          firstStrl = false;
          return ParseStrl(d + 4, n - 4);
        }
        if (type == FourCC("odml")) {
          // A "dmlh" of at least 4 bytes switches Index() to the OpenDML entries, even when the
          // file also has idx1.
          return Walk(d + 4, d + n, [&](std::uint32_t id2, std::uint64_t d2, std::uint32_t n2) {
            if (id2 == FourCC("dmlh") && n2 >= 4) {
              f.odml = true;
              f.dmlhTotalFrames = b.U32(d2);
            }
            return true;
          });
        }
      }
      return true;
    });
  }

  // depth allows one level of "rec " lists and ignores deeper ones. Chunks of other streams, and
  // anything else, are stepped over without being recorded.
  bool ParseMovi(std::uint64_t data, std::uint32_t size, int segment, int depth) {
    return Walk(data, data + size, [&](std::uint32_t id, std::uint64_t d, std::uint32_t n) {
      if (IsStream0Data(id)) {
        f.chunks.push_back({d - 8, id, n, segment});
      } else if (id == FourCC("LIST") && n >= 4 && b.U32(d) == FourCC("rec ") && depth == 0) {
        return ParseMovi(d + 4, n - 4, segment, depth + 1);
      }
      return true;
    });
  }

  // The chunk an index entry names must be there, with that id and size.
  bool CheckChunk(std::uint64_t header, std::uint32_t id, std::uint32_t size, const char* what) {
    // The id and size must match the chunk exactly, and its data must fit in the file, before an
    // entry is accepted.
    if (!b.Has(header, 8)) return Fail(std::string(what) + " entry points past the file");
    if (b.U32(header) != id || b.U32(header + 4) != size)
      return Fail(std::string(what) + " entry does not match the chunk at " + std::to_string(header));
    if (!b.Has(header + 8, size)) return Fail(std::string(what) + " entry's chunk overruns the file");
    return true;
  }

  // Entries are 16 bytes: id, flags, offset and length. The offset counts from the "movi" FourCC
  // of the first movi list, so offset 4 names the header right after it. Trailing bytes short of
  // 16 are ignored.
  bool ParseIdx1(std::uint64_t data, std::uint32_t size) {
    // Without a movi list there is no base for the offsets.
    if (!sawMovi) return Fail("idx1 before movi");
    f.hasIdx1 = true;
    for (std::uint64_t off = data; off + 16 <= data + size; off += 16) {
      std::uint32_t ckid = b.U32(off);
      std::uint32_t flags = b.U32(off + 4);
      std::uint64_t header = firstMovi + b.U32(off + 8);
      std::uint32_t length = b.U32(off + 12);
      // Entries for other streams are skipped unchecked.
      if (!IsStream0Data(ckid)) continue;
      if (!CheckChunk(header, ckid, length, "idx1")) return false;
      f.idx1.push_back({header, length, (flags & 0x10u) != 0});
    }
    return true;
  }

  // The "indx" is a 24-byte header followed by 16-byte entries (a 64-bit offset, a size and a
  // duration), each pointing at a standard index chunk.
  bool ParseOdmlIndex() {
    if (indxOffset == 0) return true;
    if (indxSize < 24) return Fail("indx shorter than its header");
    std::uint16_t longsPerEntry = b.U16(indxOffset);
    // Byte 3 of the header is the index type, and 0 marks an index of indexes.
    std::uint8_t type = b.At(indxOffset)[3];
    std::uint32_t inUse = b.U32(indxOffset + 4);
    if (longsPerEntry != 4 || type != 0) return Fail("indx is not an index of indexes");
    if (inUse > (indxSize - 24) / 16) return Fail("indx claims more entries than it holds");
    for (std::uint32_t i = 0; i < inUse; ++i) {
      std::uint64_t e = indxOffset + 24 + 16ull * i;
      std::uint64_t ixOff = b.U64(e);
      std::uint32_t ixSize = b.U32(e + 8);
      std::uint32_t duration = b.U32(e + 12);
      // The chunk must hold at least its own 8-byte header plus a 24-byte index header.
      if (!b.Has(ixOff, 8) || ixSize < 8 + 24 || !b.Has(ixOff, ixSize))
        return Fail("indx entry points outside the file");
      if (b.U32(ixOff + 4) + 8u != ixSize) return Fail("indx entry size differs from its chunk");
      std::uint64_t d = ixOff + 8;
      std::uint32_t n = ixSize - 8;
      // A standard index has 2 words per entry and type 1. Its 8-byte entries give a data offset
      // relative to base, and a size.
      if (b.U16(d) != 2 || b.At(d)[3] != 1) return Fail("standard index of the wrong kind");
      std::uint32_t entries = b.U32(d + 4);
      std::uint32_t chunkId = b.U32(d + 8);
      std::uint64_t base = b.U64(d + 12);
      if (entries > (n - 24) / 8) return Fail("standard index claims more entries than it holds");
      // One entry per frame, so its count must equal the duration in the super index.
      if (entries != duration) return Fail("indx duration differs from its standard index");
      for (std::uint32_t k = 0; k < entries; ++k) {
        std::uint64_t p = d + 24 + 8ull * k;
        std::uint64_t dataOff = base + b.U32(p);
        std::uint32_t sz = b.U32(p + 4);
        if (dataOff < 8) return Fail("standard index entry before the file");
        // The top bit of the size marks a frame that is not a key frame and is cleared before the
        // check: 0x80000100 is a 256-byte frame that is not a key frame.
        if (!CheckChunk(dataOff - 8, chunkId, sz & 0x7FFFFFFFu, "ix00")) return false;
        f.odmlIndex.push_back({dataOff - 8, sz & 0x7FFFFFFFu, (sz & 0x80000000u) == 0});
      }
    }
    return true;
  }

  // The first RIFF must be "AVI " and every later one "AVIX". hdrl and idx1 are honoured only in
  // segment 0, and movi lists in every segment.
  bool Run() {
    f.fileSize = b.size();
    std::uint64_t off = 0;
    while (off < b.size()) {
      if (b.size() - off < 12) return Fail("truncated RIFF header at " + std::to_string(off));
      if (b.U32(off) != FourCC("RIFF")) return Fail("no RIFF chunk at " + std::to_string(off));
      std::uint64_t size = b.U32(off + 4);
      std::uint32_t type = b.U32(off + 8);
      // The size must cover at least the 4-byte type word.
      if (size < 4 || size > b.size() - off - 8) return Fail("RIFF size overruns the file");
      if (f.riffCount == 0 ? type != FourCC("AVI ") : type != FourCC("AVIX"))
        return Fail("unexpected RIFF type " + FourCCText(type));
      const int segment = f.riffCount++;
      bool ok = Walk(off + 12, off + 8 + size, [&](std::uint32_t id, std::uint64_t d, std::uint32_t n) {
        if (id == FourCC("LIST") && n >= 4) {
          std::uint32_t lt = b.U32(d);
          if (lt == FourCC("hdrl") && segment == 0) return ParseHdrl(d + 4, n - 4);
          if (lt == FourCC("movi")) {
            if (!sawMovi) {
              sawMovi = true;
              firstMovi = d;
            }
            return ParseMovi(d + 4, n - 4, segment, 0);
          }
        } else if (id == FourCC("idx1") && segment == 0) {
          return ParseIdx1(d, n);
        }
        return true;
      });
      if (!ok) return false;
      off += 8 + size + (size & 1u);
    }
    if (f.riffCount == 0) return Fail("empty file");
    if (!sawMovi) return Fail("no movi list");
    if (!f.hasStream) return Fail("no stream header");
    // The OpenDML index is read last, because its entries may point into any segment.
    return ParseOdmlIndex();
  }
};

}  // namespace detail

// The parser holds a reference to f, so f is complete when Run returns, and its result becomes
// f.ok.
inline AviFile ParseAvi(std::span<const std::uint8_t> data) {
  AviFile f;
  detail::Parser p{detail::Bytes(data), f};
  f.ok = p.Run();
  return f;
}

// Complete stream-0 frame chunks in the first "movi" list of a file that may
// have been cut off anywhere (a killed writer): counts up to the first chunk
// that overruns the bytes. -1 when there is no "movi" list.
inline long CompleteFrameChunks(std::span<const std::uint8_t> data) {
  // Starts after the 12-byte RIFF header and steps over top-level chunks by their stated sizes. It
  // stops at the first "movi" list, or when fewer than 12 bytes remain.
  detail::Bytes b(data);
  // The first LIST "movi" at the top level of the first RIFF.
  std::uint64_t off = 12, movi = 0;
  while (movi == 0 && b.Has(off, 12)) {
    const std::uint64_t size = b.U32(off + 4);
    if (b.U32(off) == FourCC("LIST") && b.U32(off + 8) == FourCC("movi")) movi = off + 12;
    off += 8 + size + (size & 1u);
  }
  if (movi == 0) return -1;
  long count = 0;
  // A chunk whose header is cut off ends the loop through Has, just as a chunk whose data is cut
  // off ends it through the break below.
  for (std::uint64_t pos = movi; b.Has(pos, 8);) {
    const std::uint32_t id = b.U32(pos);
    const std::uint64_t size = b.U32(pos + 4);
    if (id == FourCC("LIST")) {  // a "rec " list: its chunks follow
      pos += 12;
      continue;
    }
    if (!b.Has(pos + 8, size)) break;  // the chunk the cut fell into
    if (detail::IsStream0Data(id)) ++count;
    pos += 8 + size + (size & 1u);
  }
  return count;
}

// An unreadable file and an empty one both give ok == false with this message.
inline AviFile ParseAviFile(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadFile(path);
  if (bytes.empty()) {
    AviFile f;
    f.error = "cannot read " + path;
    return f;
  }
  return ParseAvi(bytes);
}

}  // namespace testsupport
