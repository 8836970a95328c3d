// RIFF building blocks: a little-endian byte builder for headers and
// indexes assembled in memory, and a file sink that appends chunks at the
// end of the file and patches remembered offsets later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace avifile {

// Bytes of a chunk's data after padding to even length.
constexpr std::uint64_t PaddedSize(std::uint64_t n) { return n + (n & 1u); }

// In-memory little-endian writer with chunk begin/end that back-fills sizes
// and pads to even length.
class ByteBuilder {
 public:
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v);
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void FourCC(win::FOURCC v) { U32(v); }
  void Bytes(const void* data, std::size_t n);
  void Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }

  // Writes the chunk id and a size placeholder; returns the header offset.
  std::size_t BeginChunk(win::FOURCC id);
  // "LIST"/"RIFF" header followed by the list type.
  std::size_t BeginList(win::FOURCC listId, win::FOURCC type);
  // Back-fills the size of the chunk begun at `start` and pads to even.
  void EndChunk(std::size_t start);

  void PatchU32(std::size_t offset, std::uint32_t v);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A file written through a descriptor: appends at the end, patches in place.
// A failed append is cut off again so the file ends after the last whole
// write; the errno of a failure is kept for the caller.
class RiffFile {
 public:
  RiffFile() = default;
  RiffFile(const RiffFile&) = delete;
  RiffFile& operator=(const RiffFile&) = delete;
  ~RiffFile();

  // Creates or truncates the file. False with errno kept on failure.
  [[nodiscard]] bool Create(const std::string& path);
  // Closes the descriptor; false when the close reported an error.
  [[nodiscard]] bool Close();
  bool IsOpen() const { return fd_ >= 0; }

  std::uint64_t End() const { return end_; }
  int LastErrno() const { return lastErrno_; }

  // Appends bytes at the end; on failure the file is cut back to where the
  // append began.
  [[nodiscard]] bool Append(const void* data, std::size_t n);
  // Appends a chunk (id, size, data, pad byte) in one write.
  [[nodiscard]] bool AppendChunk(win::FOURCC id, const void* data, std::uint32_t n);
  // Appends a "LIST"/"RIFF" header with a zero size; `start` receives its
  // offset, to be ended with EndList.
  [[nodiscard]] bool BeginList(win::FOURCC listId, win::FOURCC type, std::uint64_t* start);
  // Back-fills the size of the list begun at `start` (chunks inside are
  // padded, so the list is even).
  [[nodiscard]] bool EndList(std::uint64_t start);

  // Overwrites bytes inside the file.
  [[nodiscard]] bool WriteAt(std::uint64_t offset, const void* data, std::size_t n);
  [[nodiscard]] bool PatchU32(std::uint64_t offset, std::uint32_t v);
  // Cuts the file back to `offset`.
  [[nodiscard]] bool TruncateTo(std::uint64_t offset);

 private:
  struct Piece {
    const void* data;
    std::size_t size;
  };
  [[nodiscard]] bool AppendPieces(const Piece* pieces, int count);

  int fd_ = -1;
  std::uint64_t end_ = 0;
  int lastErrno_ = 0;
};

}  // namespace avifile
