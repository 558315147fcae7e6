// A read-ahead job's place in the walk's order (see ReadAhead::Job::key): a short list of
// numbers compared lexicographically. The numbers are kept as 4-byte big-endian words, so
// that one memcmp compares two keys; keys of up to kInline numbers sit inside the object
// (no allocation per job), longer ones take a heap block.
//
// A key holds at most kMaxLength numbers: folders deeper than that below the pass root
// take their ancestor's key at that depth and come in no set order among themselves. The
// order only steers which folders are read ahead first; without the cut, a chain of
// thousands of nested folders would cost time and memory in the square of its depth.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ambrel {

class JobKey {
 public:
  static constexpr std::size_t kInline = 24;
  static constexpr std::size_t kMaxLength = 64;

  JobKey() = default;
  JobKey(const JobKey&) = delete;
  JobKey& operator=(const JobKey&) = delete;

  // The key `prefix` (n numbers) followed by `last`, both cut to kMaxLength numbers.
  void Assign(const uint32_t* prefix, std::size_t n, uint32_t last) {
    uint8_t* d = Reserve(n + 1);
    for (std::size_t i = 0; i < size_ && i < n; ++i) Put(d, i, prefix[i]);
    if (n < size_) Put(d, n, last);
  }
  void Assign(const std::vector<uint32_t>& prefix, uint32_t last) { Assign(prefix.data(), prefix.size(), last); }
  void Assign(const JobKey& prefix, uint32_t last) {
    const std::size_t n = prefix.size_;
    uint8_t* d = Reserve(n + 1);
    std::memcpy(d, prefix.bytes(), 4 * std::min<std::size_t>(n, size_));
    if (n < size_) Put(d, n, last);
  }

  std::size_t size() const { return size_; }
  uint32_t Get(std::size_t i) const {
    const uint8_t* d = bytes() + 4 * i;
    return static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 | static_cast<uint32_t>(d[2]) << 8 |
           d[3];
  }
  void Set(std::size_t i, uint32_t v) { Put(bytes(), i, v); }

  // The first 16 bytes of an encoding of the key, after one byte that puts keys marked
  // first before all others, as two numbers, high part first: their order is the order
  // of (first ones first, then the keys lexicographically) where two heads differ, and
  // equal heads decide nothing. Each number of the key takes 1 to 5 bytes, the shorter
  // forms for the smaller numbers, so that keys of some levels of small positions are
  // decided by their heads alone.
  struct HeadBytes {
    uint64_t high = 0, low = 0;
    friend bool operator==(const HeadBytes& a, const HeadBytes& b) { return a.high == b.high && a.low == b.low; }
    friend bool operator<(const HeadBytes& a, const HeadBytes& b) {
      return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
  };
  HeadBytes Head(bool first) const {
    // Written whole into a buffer with room for one number past the 16th byte, so that
    // no byte needs its own bound check; what lies past it is dropped.
    uint8_t buf[16 + 5] = {};
    std::size_t n = 0;
    buf[n++] = first ? 0 : 1;
    for (uint32_t i = 0; i < size_ && n < 16; ++i) {
      const uint32_t v = Get(i);
      if (v < 0x80u) {
        buf[n++] = static_cast<uint8_t>(v);
      } else if (v < 0x4000u) {
        buf[n++] = static_cast<uint8_t>(0x80u | v >> 8);
        buf[n++] = static_cast<uint8_t>(v);
      } else if (v < 0x200000u) {
        buf[n++] = static_cast<uint8_t>(0xC0u | v >> 16);
        buf[n++] = static_cast<uint8_t>(v >> 8);
        buf[n++] = static_cast<uint8_t>(v);
      } else if (v < 0x10000000u) {
        buf[n++] = static_cast<uint8_t>(0xE0u | v >> 24);
        buf[n++] = static_cast<uint8_t>(v >> 16);
        buf[n++] = static_cast<uint8_t>(v >> 8);
        buf[n++] = static_cast<uint8_t>(v);
      } else {
        buf[n++] = 0xF0u;
        Put(buf + n, 0, v);
        n += 4;
      }
    }
    HeadBytes h;
    for (int k = 0; k < 8; ++k) {
      h.high = h.high << 8 | buf[k];
      h.low = h.low << 8 | buf[8 + k];
    }
    return h;
  }

  friend bool operator<(const JobKey& a, const JobKey& b) {
    const std::size_t n = std::min(a.size_, b.size_);
    const int c = std::memcmp(a.bytes(), b.bytes(), 4 * n);
    return c != 0 ? c < 0 : a.size_ < b.size_;
  }

 private:
  // Room for n numbers (at most kMaxLength); sets the size.
  uint8_t* Reserve(std::size_t n) {
    n = std::min(n, kMaxLength);
    if (n > kInline) {
      if (heap_ == nullptr || n > size_) heap_.reset(new uint8_t[4 * n]);
    } else {
      heap_.reset();
    }
    size_ = static_cast<uint32_t>(n);
    return bytes();
  }
  static void Put(uint8_t* d, std::size_t i, uint32_t v) {
    d += 4 * i;
    d[0] = static_cast<uint8_t>(v >> 24);
    d[1] = static_cast<uint8_t>(v >> 16);
    d[2] = static_cast<uint8_t>(v >> 8);
    d[3] = static_cast<uint8_t>(v);
  }
  const uint8_t* bytes() const { return heap_ ? heap_.get() : inline_; }
  uint8_t* bytes() { return heap_ ? heap_.get() : inline_; }

  uint32_t size_ = 0;
  uint8_t inline_[4 * kInline] = {};
  std::unique_ptr<uint8_t[]> heap_;
};

}  // namespace ambrel
