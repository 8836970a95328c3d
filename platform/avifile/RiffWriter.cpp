/*
 * Implements the two RIFF writers. ByteBuilder appends little-endian values to a vector and
 * back-fills chunk sizes. RiffFile writes through a POSIX descriptor and keeps its own end offset,
 * end_, instead of using the descriptor's position: appends go to end_ with pwritev, and patches
 * go to remembered offsets with pwrite. A list is begun with a zero size, its chunks are appended,
 * and EndList is called last to patch the size from end_.
 */
#include "platform/avifile/RiffWriter.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace avifile {

// Low byte first: U16(0x1234) appends 0x34, then 0x12.
void ByteBuilder::U16(std::uint16_t v) {
  U8(static_cast<std::uint8_t>(v));
  U8(static_cast<std::uint8_t>(v >> 8));
}

void ByteBuilder::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void ByteBuilder::U64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void ByteBuilder::Bytes(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (n != 0) bytes_.insert(bytes_.end(), p, p + n);
}

// The returned offset points at the id, so the size field is at start + 4 and the data at start +
// 8.
std::size_t ByteBuilder::BeginChunk(win::FOURCC id) {
  std::size_t start = bytes_.size();
  FourCC(id);
  U32(0);  // size, back-filled by EndChunk
  return start;
}

std::size_t ByteBuilder::BeginList(win::FOURCC listId, win::FOURCC type) {
  std::size_t start = BeginChunk(listId);
  FourCC(type);
  return start;
}

// The size counts only the bytes after the 8-byte header, and for a list that includes the type.
// Example: begun at 0 with 5 data bytes, the vector holds 13 bytes, size is 5, and a pad byte is
// added that the size does not count.
void ByteBuilder::EndChunk(std::size_t start) {
  std::size_t size = bytes_.size() - start - 8;
  PatchU32(start + 4, static_cast<std::uint32_t>(size));
  if (size & 1u) U8(0);
}

// The offset must leave 4 bytes inside the vector, because operator[] is unchecked.
void ByteBuilder::PatchU32(std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

RiffFile::~RiffFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Refuses while a descriptor is open, so that descriptor is not lost. end_ restarts at 0 because
// O_TRUNC empties the file.
bool RiffFile::Create(const std::string& path) {
  if (fd_ >= 0) return false;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    lastErrno_ = errno;
    return false;
  }
  end_ = 0;
  return true;
}

// fd_ is cleared even when close fails, so the descriptor is never closed twice.
bool RiffFile::Close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) {
    lastErrno_ = errno;
    return false;
  }
  return true;
}

bool RiffFile::AppendPieces(const Piece* pieces, int count) {
  if (fd_ < 0) {
    lastErrno_ = EBADF;
    return false;
  }
  // At most four pieces fit here.
  iovec iov[4];
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    iov[i].iov_base = const_cast<void*>(pieces[i].data);
    iov[i].iov_len = pieces[i].size;
    total += pieces[i].size;
  }
  const std::uint64_t start = end_;
  std::size_t done = 0;
  int first = 0;
  while (done < total) {
    ssize_t n = ::pwritev(fd_, iov + first, count - first, static_cast<off_t>(start + done));
    // An interrupted call is retried without counting any bytes.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as EIO, so the loop cannot spin.
    if (n <= 0) {
      lastErrno_ = n < 0 ? errno : EIO;
      // Cut off the partial write so the file ends after the last whole chunk.
      if (::ftruncate(fd_, static_cast<off_t>(start)) != 0) {
        // The tail stays; the caller still sees the failure.
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
    // Skip what was written.
    auto left = static_cast<std::size_t>(n);
    // Example: pieces of 8, 5 and 1 bytes and n = 10. The first piece is skipped, and the second
    // is advanced by 2 and left with 3 bytes.
    while (first < count && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < count) {
      iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  // end_ moves only on success, so after a failure it still equals the offset the file was cut
  // back to.
  end_ = start + total;
  return true;
}

bool RiffFile::Append(const void* data, std::size_t n) {
  Piece p{data, n};
  return AppendPieces(&p, 1);
}

bool RiffFile::AppendChunk(win::FOURCC id, const void* data, std::uint32_t n) {
  std::uint8_t header[8];
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(id >> (8 * i));
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  static const std::uint8_t pad = 0;
  // The pad piece is 1 byte for odd n and empty for even n. The size field holds n without the
  // pad.
  Piece pieces[3] = {{header, 8}, {data, n}, {&pad, n & 1u}};
  return AppendPieces(pieces, 3);
}

bool RiffFile::BeginList(win::FOURCC listId, win::FOURCC type, std::uint64_t* start) {
  std::uint8_t header[12] = {};
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(listId >> (8 * i));
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<std::uint8_t>(type >> (8 * i));
  *start = end_;
  // *start is set even if the append then fails.
  return Append(header, sizeof header);
}

bool RiffFile::EndList(std::uint64_t start) {
  std::uint64_t size = end_ - start - 8;
  // The size covers the type and every appended chunk. Past 4 GiB it cannot fit RIFF's 32-bit
  // field, so the call fails with EFBIG.
  if (size > 0xFFFFFFFFu) {
    lastErrno_ = EFBIG;
    return false;
  }
  return PatchU32(start + 4, static_cast<std::uint32_t>(size));
}

bool RiffFile::WriteAt(std::uint64_t offset, const void* data, std::size_t n) {
  if (fd_ < 0) {
    lastErrno_ = EBADF;
    return false;
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      lastErrno_ = w < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  // end_ grows only when a write reaches past it, so patching inside the file leaves the append
  // position unchanged.
  if (offset + n > end_) end_ = offset + n;
  return true;
}

bool RiffFile::PatchU32(std::uint64_t offset, std::uint32_t v) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return WriteAt(offset, b, sizeof b);
}

bool RiffFile::TruncateTo(std::uint64_t offset) {
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(offset)) != 0) {
    lastErrno_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  // The next append starts at the new end.
  end_ = offset;
  return true;
}

}  // namespace avifile
