// A 64-bit hash of a byte stream given in pieces of any size: the same bytes give the same
// value however they are split. Not cryptographic; it tells whether a file is the one
// another file was written with (the hard-link table beside a saved tree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ambrel {

class ContentHash {
 public:
  void Add(const uint8_t* p, std::size_t n) {
    length_ += n;
    while (n > 0 && held_ > 0) {
      tail_[held_++] = *p++;
      --n;
      if (held_ == 8) {
        Mix(Word(tail_));
        held_ = 0;
      }
    }
    for (; n >= 8; p += 8, n -= 8) Mix(Word(p));
    for (; n > 0; --n) tail_[held_++] = *p++;
  }

  uint64_t Value() const {
    uint64_t h = h_;
    uint8_t last[8] = {};
    std::memcpy(last, tail_, held_);
    h = Step(h, Word(last));
    h = Step(h, length_);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
  }

 private:
  static uint64_t Word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  static uint64_t Step(uint64_t h, uint64_t w) {
    w *= 0x87C37B91114253D5ull;
    w = (w << 31) | (w >> 33);
    h ^= w * 0x4CF5AD432745937Full;
    return ((h << 27) | (h >> 37)) * 5 + 0x52DCE729;
  }
  void Mix(uint64_t w) { h_ = Step(h_, w); }

  uint64_t h_ = 0x9E3779B97F4A7C15ull;
  uint64_t length_ = 0;
  uint8_t tail_[8] = {};
  std::size_t held_ = 0;
};

}  // namespace ambrel
