// A 64-bit hash of a byte stream given in pieces of any size: the same bytes give the same
// value however they are split. Not cryptographic; it tells whether a file is the one
// another file was written with (the hard-link table beside a saved tree). Four
// independent lanes over 32-byte blocks, so that it runs at several bytes per cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ambrel {

class ContentHash {
 public:
  void Add(const uint8_t* p, std::size_t n) {
    length_ += n;
    if (held_ > 0) {
      const std::size_t take = n < kBlock - held_ ? n : kBlock - held_;
      std::memcpy(tail_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < kBlock) return;
      Block(tail_);
      held_ = 0;
    }
    for (; n >= kBlock; p += kBlock, n -= kBlock) Block(p);
    std::memcpy(tail_, p, n);
    held_ = n;
  }

  uint64_t Value() const {
    uint64_t lanes[4] = {lane_[0], lane_[1], lane_[2], lane_[3]};
    uint8_t last[kBlock] = {};
    std::memcpy(last, tail_, held_);
    for (int k = 0; k < 4; ++k) lanes[k] = Step(lanes[k], Word(last + 8 * k));
    uint64_t h = length_;
    for (uint64_t l : lanes) h = Step(h, l);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
  }

 private:
  static constexpr std::size_t kBlock = 32;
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
  void Block(const uint8_t* p) {
    for (int k = 0; k < 4; ++k) lane_[k] = Step(lane_[k], Word(p + 8 * k));
  }

  uint64_t lane_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  uint64_t length_ = 0;
  uint8_t tail_[kBlock] = {};
  std::size_t held_ = 0;
};

}  // namespace ambrel
