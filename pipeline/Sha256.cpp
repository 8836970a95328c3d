/*
 * Computes SHA-256 through OpenSSL's EVP interface. The digest context lives behind a private
 * Context that frees it together with the object. HexDigest finishes the digest and reinitialises
 * the context, so one object can hash several inputs in turn. Sha256File streams a file through
 * one object in 1 MiB reads.
 */
#include "pipeline/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <vector>

struct CSha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

CSha256::CSha256() : m_context(std::make_unique<Context>()) {
  EVP_DigestInit_ex(m_context->ctx, EVP_sha256(), nullptr);
}

CSha256::~CSha256() = default;

void CSha256::Update(const void* data, std::size_t size) {
  // Empty input is skipped, so a null pointer with size 0 never reaches OpenSSL.
  if (size > 0) EVP_DigestUpdate(m_context->ctx, data, size);
}

std::string CSha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(m_context->ctx, digest, &length);
  EVP_DigestInit_ex(m_context->ctx, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) {
    // Each byte becomes two digits, high nibble first: 0xA5 gives "a5".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  CSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.HexDigest();
}

bool Sha256File(const std::string& path, std::string& hex, std::uint64_t* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  CSha256 sha;
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t total = 0;
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read of 0 bytes is the end of the file. A negative read abandons the partial digest.
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    sha.Update(buffer.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // On a read error, hex and the byte count are left untouched.
  if (!ok) return false;
  hex = sha.HexDigest();
  if (bytes != nullptr) *bytes = total;
  return true;
}
