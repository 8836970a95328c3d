#include "platform/vfw/indeo/BitWriter.h"

namespace vfw::indeo {
namespace {

constexpr int kMaxCodeBits = 13;

std::uint16_t Reversed(unsigned code, int bits) {
  unsigned r = 0;
  for (int i = 0; i < bits; ++i) r |= ((code >> i) & 1u) << (bits - 1 - i);
  return static_cast<std::uint16_t>(r);
}

}  // namespace

Codebook Codebook::Build(const HuffDesc& desc) {
  Codebook book;
  if (desc.rows < 1 || desc.rows > 16) return book;
  int n = 0;
  for (int row = 0; row < desc.rows && n < 256; ++row) {
    const int xbits = desc.xbits[row];
    const int terminator = row != desc.rows - 1 ? 1 : 0;
    // Row `row`: `row` one bits, a zero unless it is the last row, the index.
    const unsigned prefix = ((1u << row) - 1u) << (xbits + terminator);
    int bits = row + xbits + terminator;
    if (bits > kMaxCodeBits) return Codebook{};
    for (int j = 0; j < (1 << xbits) && n < 256; ++j, ++n) {
      // A code of no bits (a one-row book of one symbol) is read as one bit.
      const int length = bits == 0 ? 1 : bits;
      book.length[n] = static_cast<std::uint8_t>(length);
      book.code[n] = Reversed(prefix | static_cast<unsigned>(j), length);
    }
  }
  book.count = n;
  return book;
}

}  // namespace vfw::indeo
