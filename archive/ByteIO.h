// Little-endian byte reader and writer over spans. The reader never reads past
// its span: past the end it returns 0 and sets a sticky error that the caller
// checks once per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace rvf {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  std::uint8_t U8() {
    if (!Take(1)) return 0;
    return m_bytes[m_pos - 1];
  }
  std::uint16_t U16() {
    if (!Take(2)) return 0;
    const std::uint8_t* p = m_bytes.data() + m_pos - 2;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::uint32_t U32() {
    if (!Take(4)) return 0;
    const std::uint8_t* p = m_bytes.data() + m_pos - 4;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  // Copies n bytes; on a short span the destination is zero-filled.
  void Bytes(void* dst, std::size_t n) {
    if (!Take(n)) {
      std::memset(dst, 0, n);
      return;
    }
    if (n != 0) std::memcpy(dst, m_bytes.data() + m_pos - n, n);
  }
  void Skip(std::size_t n) { Take(n); }

  bool Failed() const { return m_failed; }
  std::size_t Position() const { return m_pos; }
  std::size_t Remaining() const { return m_bytes.size() - m_pos; }

 private:
  bool Take(std::size_t n) {
    // Compare against what is left, so no sum can overflow.
    if (m_failed || n > m_bytes.size() - m_pos) {
      m_failed = true;
      return false;
    }
    m_pos += n;
    return true;
  }

  std::span<const std::uint8_t> m_bytes;
  std::size_t m_pos = 0;
  bool m_failed = false;
};

// Appends little-endian values to a byte vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

  void U8(std::uint8_t v) { m_out.push_back(v); }
  void U16(std::uint16_t v) {
    m_out.push_back(static_cast<std::uint8_t>(v));
    m_out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Bytes(const void* src, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(src);
    m_out.insert(m_out.end(), p, p + n);
  }
  void Zeros(std::size_t n) { m_out.insert(m_out.end(), n, 0); }

 private:
  std::vector<std::uint8_t>& m_out;
};

}  // namespace rvf
