// SHA-256 of frame data and files, as lower-case hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class CSha256 {
 public:
  CSha256();
  ~CSha256();
  CSha256(const CSha256&) = delete;
  CSha256& operator=(const CSha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything so far; the object starts again afterwards.
  std::string HexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> m_context;
};

std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// The digest and length of a whole file; false when it cannot be read.
bool Sha256File(const std::string& path, std::string& hex, std::uint64_t* bytes = nullptr);
