/*
 * Scans an AVI file's top-level RIFF chunks, "AVI " first and then any "AVIX", to collect the
 * video stream's format block, its handler code and the data offset and size of every
 * "00dc"/"00db" chunk, and then gives each frame a key flag. Open resets all state, takes the file
 * size, and hands each RIFF to WalkList, which recurses into the lists that matter and fills
 * m_frames, m_idx1 and m_ix. Key flags are settled only once every RIFF has been walked. Every
 * read goes through ReadAt, which checks it against the size taken in Open, so Open must come
 * before ReadFrame.
 */
#include "export/AviSegmentReader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace exporter {

namespace {

// Packs four characters with the first one in the low byte, the order RIFF stores chunk ids in, so
// a tag compares directly with U32 of the file's bytes.
constexpr std::uint32_t Tag(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24);
}

// Little-endian 32-bit read from raw bytes, so the result does not depend on the host's byte
// order.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The low dword comes first in the file.
std::uint64_t U64(const std::uint8_t* p) { return U32(p) | (std::uint64_t{U32(p + 4)} << 32); }

// "00dc" / "00db": data of stream 0.
bool IsFrameChunk(std::uint32_t id) { return id == Tag("00dc") || id == Tag("00db"); }

// Bit of the flags dword, the second field of an idx1 entry.
constexpr std::uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME

}  // namespace

bool CAviSegmentReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  // The test is written as size > m_size - offset so that offset + size cannot overflow; at offset
  // == m_size only a size of 0 passes.
  if (offset > m_size || size > m_size - offset) return false;
  // Clears the eof or fail state left by an earlier short read, without which seekg and read would
  // do nothing.
  m_file.clear();
  m_file.seekg(static_cast<std::streamoff>(offset));
  m_file.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(m_file.gcount()) == size;
}

// Walks the chunks between start and end. It descends only into hdrl, strl, movi and "rec " lists
// and skips every other list whole. Nesting deeper than four levels fails with an error.
bool CAviSegmentReader::WalkList(std::uint64_t start, std::uint64_t end, int depth, std::string& error) {
  if (depth > 4) {
    error = "lists nested too deep";
    return false;
  }
  std::uint64_t at = start;
  while (at + 8 <= end) {
    std::uint8_t header[12];
    if (!ReadAt(at, header, 8)) break;
    const std::uint32_t id = U32(header);
    const std::uint32_t size = U32(header + 4);
    const std::uint64_t data = at + 8;
    // A chunk that runs past its parent ends this level without an error.
    if (size > end - data) break;  // cut short: what came before stands
    if (id == Tag("LIST") && size >= 4) {
      if (!ReadAt(data, header + 8, 4)) break;
      const std::uint32_t type = U32(header + 8);
      if (type == Tag("hdrl") || type == Tag("strl") || type == Tag("movi") || type == Tag("rec ")) {
        if (!WalkList(data + 4, data + size, depth + 1, error)) return false;
      }
    } else if (id == Tag("strh") && size >= 8 && m_handler == 0) {
      std::uint8_t strh[8];
      if (ReadAt(data, strh, 8)) m_handler = U32(strh + 4);
    } else if (id == Tag("strf") && m_format.empty()) {
      if (size > (1u << 20)) {
        error = "stream format too large";
        return false;
      }
      m_format.resize(size);
      if (!ReadAt(data, m_format.data(), size)) return false;
    } else if (IsFrameChunk(id)) {
      // The key flag is left false here and settled in Open from the indexes.
      m_frames.push_back({data, size, false});
    } else if (id == Tag("idx1")) {
      // Entries are 16 bytes each (id, flags, offset, size), and a partial tail is ignored: a size
      // of 50 reads 3 entries, 48 bytes. Only frame-chunk entries are kept, in file order.
      const std::uint64_t entries = size / 16;
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entries) * 16);
      if (!ReadAt(data, bytes.data(), bytes.size())) break;
      for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = bytes.data() + i * 16;
        if (IsFrameChunk(U32(e))) m_idx1.emplace_back(U32(e), (U32(e + 4) & kKeyFrame) != 0);
      }
    } else if ((id & 0xFFFF) == (Tag("ix00") & 0xFFFF) && size >= 24) {
      // A standard index: qwBaseOffset, then entries {offset, size}; bit 31
      // of the size marks a frame that is not a key frame.
      std::vector<std::uint8_t> bytes(size);
      if (!ReadAt(data, bytes.data(), size)) break;
      const std::uint32_t inUse = U32(bytes.data() + 4);
      const std::uint64_t base = U64(bytes.data() + 12);
      // Stops at nEntriesInUse or at the end of the chunk, whichever comes first, so a count
      // larger than the chunk reads nothing beyond it.
      for (std::uint64_t i = 0; i < inUse && 24 + (i + 1) * 8 <= size; ++i) {
        const std::uint8_t* e = bytes.data() + 24 + i * 8;
        m_ix.emplace_back(base + U32(e), (U32(e + 4) & 0x80000000u) == 0);
      }
    }
    // Chunks are padded to even length: a size of 7 puts the next header at data + 8.
    at = data + size + (size & 1);
  }
  return true;
}

bool CAviSegmentReader::Open(const std::string& path, std::string& error) {
  m_frames.clear();
  m_format.clear();
  m_handler = 0;
  m_idx1.clear();
  m_ix.clear();
  std::error_code ec;
  m_size = std::filesystem::file_size(path, ec);
  m_file.open(path, std::ios::binary);
  if (ec || !m_file) {
    error = path + ": cannot be read";
    return false;
  }
  std::uint64_t at = 0;
  bool first = true;
  // Each RIFF needs a full 12-byte header, and anything after the last one that does not look like
  // a RIFF is ignored.
  while (at + 12 <= m_size) {
    std::uint8_t header[12];
    if (!ReadAt(at, header, 12)) break;
    const std::uint32_t size = U32(header + 4);
    const std::uint32_t type = U32(header + 8);
    if (U32(header) != Tag("RIFF") || (first ? type != Tag("AVI ") : type != Tag("AVIX"))) break;
    // Clipped to the file size so that a truncated last RIFF still gives up the chunks that are
    // complete.
    const std::uint64_t end = std::min<std::uint64_t>(at + 8 + size, m_size);
    if (!WalkList(at + 12, end, 0, error)) return false;
    first = false;
    at = at + 8 + size + (size & 1);
  }
  // first still true means the file did not start with a RIFF "AVI "; a format shorter than 40
  // bytes cannot hold a BITMAPINFOHEADER.
  if (first || m_format.size() < 40) {
    error = path + ": not an AVI file with a video stream";
    return false;
  }
  // Key flags: the legacy index covers the first RIFF's frames in order;
  // standard indexes name frames by the offset of their data.
  std::map<std::uint64_t, bool> byOffset(m_ix.begin(), m_ix.end());
  // Priority per frame: a standard index entry at its offset, then the legacy entry at the same
  // position, and otherwise only frame 0 counts as a key frame.
  for (std::size_t i = 0; i < m_frames.size(); ++i) {
    auto it = byOffset.find(m_frames[i].offset);
    if (it != byOffset.end())
      m_frames[i].key = it->second;
    else if (i < m_idx1.size())
      m_frames[i].key = m_idx1[i].second;
    else
      m_frames[i].key = i == 0;
  }
  return true;
}

// A frame of size 0 succeeds with empty data and no read.
bool CAviSegmentReader::ReadFrame(std::size_t index, std::vector<std::uint8_t>& data) {
  if (index >= m_frames.size()) return false;
  data.resize(m_frames[index].size);
  return data.empty() || ReadAt(m_frames[index].offset, data.data(), data.size());
}

}  // namespace exporter
