// Most-significant-bit-first bit writer and reader.
//
// The writer never stores past its capacity: bytes beyond it are only
// counted, so a trial encoding learns its true size without a buffer that
// large. The reader never loads past its end: missing bytes read as zero and
// Overrun() tells that the stream asked for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mowave {

class BitWriter {
 public:
  BitWriter(uint8_t* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {}

  // Appends the low `count` bits of `bits` (count <= 32, higher bits clear).
  void Put(uint32_t bits, unsigned count) {
    acc_ = (acc_ << count) | bits;
    n_ += count;
    if (n_ >= 32) {
      n_ -= 32;
      Store(static_cast<uint32_t>(acc_ >> n_));
    }
  }

  // Pads the last byte with zero bits and stores it.
  void Finish() {
    while (n_ > 0) {
      const unsigned take = n_ >= 8 ? 8 : n_;
      const uint8_t byte = static_cast<uint8_t>((acc_ >> (n_ - take)) << (8 - take));
      if (pos_ < cap_) buf_[pos_] = byte;
      ++pos_;
      n_ -= take;
    }
  }

  uint64_t BitCount() const { return static_cast<uint64_t>(pos_) * 8 + n_; }
  // The same position and pending bits over another buffer that holds the
  // same bytes so far.
  BitWriter Rebased(uint8_t* buffer, size_t capacity) const {
    BitWriter w = *this;
    w.buf_ = buffer;
    w.cap_ = capacity;
    return w;
  }
  // Bytes of the whole stream after Finish(), stored or not.
  size_t ByteCount() const { return pos_; }

 private:
  void Store(uint32_t word) {
    if (pos_ + 4 <= cap_) {
      const uint32_t be = __builtin_bswap32(word);
      std::memcpy(buf_ + pos_, &be, 4);
    } else {
      for (int i = 0; i < 4; ++i) {
        if (pos_ + i < cap_) buf_[pos_ + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
      }
    }
    pos_ += 4;
  }

  uint8_t* buf_;
  size_t cap_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  unsigned n_ = 0;
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) { Refill(); }

  // After Refill() at least 56 bits are buffered (zeros past the end).
  void Refill() {
    if (pos_ + 8 <= size_) {
      uint64_t v;
      std::memcpy(&v, data_ + pos_, 8);
      v = __builtin_bswap64(v);
      acc_ |= v >> n_;
      pos_ += (63 - n_) >> 3;
      n_ |= 56;
    } else {
      while (n_ <= 56) {
        const uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
        acc_ |= byte << (56 - n_);
        ++pos_;
        n_ += 8;
      }
    }
  }

  // The buffered bits, next bit in the top position.
  uint64_t Peek() const { return acc_; }
  void Skip(unsigned count) {
    acc_ <<= count;
    n_ -= count;
  }
  // `count` <= 32 bits; needs that many buffered. No branch for count 0.
  uint32_t Get(unsigned count) {
    const uint32_t v = static_cast<uint32_t>((acc_ >> (63 - count)) >> 1);
    Skip(count);
    return v;
  }
  unsigned Buffered() const { return n_; }

  // True once more bits were taken than the data holds.
  bool Overrun() const { return static_cast<uint64_t>(pos_) * 8 - n_ > static_cast<uint64_t>(size_) * 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  unsigned n_ = 0;
};

}  // namespace mowave
