// Bits as the Indeo bitstream packs them: fields from the least significant
// bit of each byte on, Huffman codes with their first bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/vfw/indeo/Tables.h"

namespace vfw::indeo {

// A prefix code built from a descriptor, ready to be written: `code` holds
// each symbol's code bit-reversed, so that it goes out as one field.
struct Codebook {
  int count = 0;  // symbols that have a code (0: the descriptor is invalid)
  std::uint8_t length[256] = {};
  std::uint16_t code[256] = {};

  // The codes the decoder builds from `desc`: at most 256, none longer
  // than 13 bits.
  static Codebook Build(const HuffDesc& desc);
};

// Appends to a byte vector that it owns no part of; nothing is written
// until bits make whole bytes or the stream is aligned.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out), start_(out.size()) {}

  // The low `count` bits of `value` (count <= 32, higher bits clear).
  void Put(std::uint32_t value, unsigned count) {
    acc_ |= std::uint64_t{value} << fill_;
    fill_ += count;
    if (fill_ >= 32) {
      const auto word = static_cast<std::uint32_t>(acc_);
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                     static_cast<std::uint8_t>(word >> 16),
                                     static_cast<std::uint8_t>(word >> 24)};
      out_.insert(out_.end(), bytes, bytes + 4);
      acc_ >>= 32;
      fill_ -= 32;
    }
  }
  void PutSymbol(const Codebook& book, int symbol) { Put(book.code[symbol], book.length[symbol]); }

  // Zero bits up to the next byte boundary, and every whole byte stored.
  void Align() {
    fill_ = (fill_ + 7) & ~7u;
    while (fill_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      fill_ -= 8;
    }
  }

  // Appends bytes; the stream must be aligned.
  void PutBytes(std::span<const std::uint8_t> bytes) {
    Align();
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

  // Bits written since this writer was made.
  std::size_t BitCount() const { return (out_.size() - start_) * 8 + fill_; }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t start_;
  std::uint64_t acc_ = 0;
  unsigned fill_ = 0;
};

}  // namespace vfw::indeo
