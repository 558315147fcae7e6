// An unsigned 128-bit integer for the few exact products and quotients of 64-bit values
// (sizes times units, ratios of sizes). It is the compiler's own type where there is one;
// 32-bit targets (the 32-bit Windows build) have none, and get this small class with the
// same arithmetic: +, -, *, /, %, shifts, &, comparisons and explicit conversions.
#pragma once

#include <cstdint>

namespace ambrel {

#if defined(__SIZEOF_INT128__)
using UInt128 = unsigned __int128;
#else
class UInt128 {
 public:
  constexpr UInt128() = default;
  constexpr UInt128(uint64_t v) : hi_(0), lo_(v) {}                    // NOLINT: converts like an integer
  constexpr UInt128(int v) : hi_(0), lo_(static_cast<uint64_t>(v)) {}  // NOLINT
  constexpr UInt128(unsigned v) : hi_(0), lo_(v) {}                    // NOLINT
  explicit constexpr operator uint64_t() const { return lo_; }
  explicit constexpr operator unsigned long() const { return static_cast<unsigned long>(lo_); }
  explicit constexpr operator unsigned() const { return static_cast<unsigned>(lo_); }
  explicit constexpr operator int32_t() const { return static_cast<int32_t>(lo_); }

  friend constexpr bool operator==(UInt128 a, UInt128 b) { return a.hi_ == b.hi_ && a.lo_ == b.lo_; }
  friend constexpr bool operator<(UInt128 a, UInt128 b) { return a.hi_ < b.hi_ || (a.hi_ == b.hi_ && a.lo_ < b.lo_); }
  friend constexpr bool operator>(UInt128 a, UInt128 b) { return b < a; }
  friend constexpr bool operator<=(UInt128 a, UInt128 b) { return !(b < a); }
  friend constexpr bool operator>=(UInt128 a, UInt128 b) { return !(a < b); }

  friend constexpr UInt128 operator+(UInt128 a, UInt128 b) {
    UInt128 r;
    r.lo_ = a.lo_ + b.lo_;
    r.hi_ = a.hi_ + b.hi_ + (r.lo_ < a.lo_ ? 1 : 0);
    return r;
  }
  friend constexpr UInt128 operator-(UInt128 a, UInt128 b) {
    UInt128 r;
    r.lo_ = a.lo_ - b.lo_;
    r.hi_ = a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0);
    return r;
  }
  friend constexpr UInt128 operator<<(UInt128 a, int n) {
    if (n <= 0) return a;
    if (n >= 128) return UInt128();
    UInt128 r;
    if (n >= 64) {
      r.hi_ = a.lo_ << (n - 64);
    } else {
      r.hi_ = (a.hi_ << n) | (a.lo_ >> (64 - n));
      r.lo_ = a.lo_ << n;
    }
    return r;
  }
  friend constexpr UInt128 operator>>(UInt128 a, int n) {
    if (n <= 0) return a;
    if (n >= 128) return UInt128();
    UInt128 r;
    if (n >= 64) {
      r.lo_ = a.hi_ >> (n - 64);
    } else {
      r.lo_ = (a.lo_ >> n) | (a.hi_ << (64 - n));
      r.hi_ = a.hi_ >> n;
    }
    return r;
  }
  friend constexpr UInt128 operator&(UInt128 a, UInt128 b) {
    UInt128 r;
    r.hi_ = a.hi_ & b.hi_;
    r.lo_ = a.lo_ & b.lo_;
    return r;
  }
  // Product modulo 2^128, from 32-bit limbs.
  friend constexpr UInt128 operator*(UInt128 a, UInt128 b) {
    const uint64_t a0 = a.lo_ & 0xFFFFFFFFu, a1 = a.lo_ >> 32, b0 = b.lo_ & 0xFFFFFFFFu, b1 = b.lo_ >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    UInt128 r;
    r.lo_ = (mid << 32) | (p00 & 0xFFFFFFFFu);
    r.hi_ = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32) + a.hi_ * b.lo_ + a.lo_ * b.hi_;
    return r;
  }
  // Quotient and remainder by shift and subtract; division by zero gives 0.
  static constexpr void DivMod(UInt128 n, UInt128 d, UInt128& q, UInt128& r) {
    q = UInt128();
    r = UInt128();
    if (d == UInt128()) return;
    for (int i = 127; i >= 0; --i) {
      r = r << 1;
      if (((n >> i).lo_ & 1u) != 0) r.lo_ |= 1u;
      if (r >= d) {
        r = r - d;
        q = q + (UInt128(1u) << i);
      }
    }
  }
  friend constexpr UInt128 operator/(UInt128 a, UInt128 b) {
    UInt128 q, r;
    DivMod(a, b, q, r);
    return q;
  }
  friend constexpr UInt128 operator%(UInt128 a, UInt128 b) {
    UInt128 q, r;
    DivMod(a, b, q, r);
    return r;
  }

 private:
  uint64_t hi_ = 0;
  uint64_t lo_ = 0;
};
#endif

}  // namespace ambrel
