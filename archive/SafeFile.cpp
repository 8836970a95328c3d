#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/RecordingFile.h"

namespace rvf {

namespace {
// Large enough that a walk over small frames reads the file in big pieces,
// small enough to stay in cache; reads at least this large bypass the window.
constexpr std::size_t kWindow = 256 * 1024;
}  // namespace

CSafeFile::~CSafeFile() { Close(); }

bool CSafeFile::Open(const std::string& path, Mode mode) {
  Close();
  int flags = O_CLOEXEC | O_NONBLOCK;  // non-blocking so that a FIFO cannot stall the open
  switch (mode) {
    case Mode::ReadOnly: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::CreateWriteOnly: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Only regular files: a directory or a device is not a recording.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_fd = fd;
  m_pos = 0;
  DropCache();
  return true;
}

bool CSafeFile::Close() {
  if (m_fd < 0) return false;
  ::close(m_fd);
  m_fd = -1;
  m_pos = 0;
  DropCache();
  return true;
}

bool CSafeFile::Seek(std::uint64_t offset) {
  if (m_fd < 0) return false;
  m_pos = offset;
  return true;
}

std::size_t CSafeFile::Read(void* buffer, std::size_t size) {
  if (m_fd < 0 || buffer == nullptr) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    if (m_pos >= m_cacheStart && m_pos - m_cacheStart < m_cacheSize) {
      std::size_t at = static_cast<std::size_t>(m_pos - m_cacheStart);
      std::size_t n = std::min(size - done, m_cacheSize - at);
      std::memcpy(out + done, m_cache.get() + at, n);
      done += n;
      m_pos += n;
      continue;
    }
    if (m_pos > static_cast<std::uint64_t>(INT64_MAX)) break;
    std::size_t want = size - done;
    ssize_t got;
    if (want >= kWindow) {
      // Big reads go straight into the caller's buffer.
      do {
        got = ::pread(m_fd, out + done, want, static_cast<off_t>(m_pos));
      } while (got < 0 && errno == EINTR);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
      m_pos += static_cast<std::uint64_t>(got);
      continue;
    }
    if (!m_cache) m_cache = std::make_unique<std::uint8_t[]>(kWindow);
    m_cacheSize = 0;
    do {
      got = ::pread(m_fd, m_cache.get(), kWindow, static_cast<off_t>(m_pos));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) break;
    m_cacheStart = m_pos;
    m_cacheSize = static_cast<std::size_t>(got);
  }
  return done;
}

bool CSafeFile::Write(const void* buffer, std::size_t size) {
  if (m_fd < 0 || (buffer == nullptr && size != 0)) return false;
  DropCache();
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = ::pwrite(m_fd, in + done, size - done, static_cast<off_t>(m_pos));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
    m_pos += static_cast<std::uint64_t>(put);
  }
  return true;
}

// Writes go straight to the system; nothing is held back here.
bool CSafeFile::Flush() { return m_fd >= 0; }

std::uint64_t CSafeFile::Length() const {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void CSafeFile::DropCache() {
  m_cacheStart = 0;
  m_cacheSize = 0;
}

}  // namespace rvf
