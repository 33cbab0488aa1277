#pragma once
// Wide integers behind the decimal kernels. The exact sum of two aligned mantissas, the product of
// two mantissas and the scaled dividend of a division all need up to 192 bits before the result is
// rounded back into 96; three 64-bit limbs hold any of them. Used only by the decimal*.cpp files.
#include <array>
#include <bit>
#include <cstdint>

#include "src/types/base/decimal.hpp"

namespace kavo::decimal_detail {

inline constexpr std::array<u128, 39> kPow10 = [] {
  std::array<u128, 39> table{};
  table[0] = 1;
  for (std::size_t i = 1; i < table.size(); ++i) table[i] = table[i - 1] * 10;
  return table;
}();

// The largest power of ten that fits one limb: wide values are cut by it a chunk at a time.
inline constexpr unsigned kLimbDigits = 19;

// Little-endian limbs.
struct U192 {
  uint64_t w[3] = {0, 0, 0};

  static constexpr U192 from(u128 v) noexcept {
    return U192{{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64), 0}};
  }
  constexpr bool fits_u128() const noexcept { return w[2] == 0; }
  constexpr u128 low() const noexcept { return (u128(w[1]) << 64) | w[0]; }
  constexpr bool is_zero() const noexcept { return (w[0] | w[1] | w[2]) == 0; }
  constexpr bool above_mantissa() const noexcept {
    return w[2] != 0 || (w[1] >> 32) != 0;  // >= 2^96
  }
  constexpr unsigned bit_length() const noexcept {
    for (int i = 2; i >= 0; --i) {
      if (w[i] != 0) return unsigned(64 * i) + unsigned(64 - std::countl_zero(w[i]));
    }
    return 0;
  }
};

constexpr int compare(const U192& a, const U192& b) noexcept {
  for (int i = 2; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

constexpr U192 add(const U192& a, const U192& b) noexcept {
  U192 r;
  uint64_t carry = 0;
  for (int i = 0; i < 3; ++i) {
    u128 s = u128(a.w[i]) + b.w[i] + carry;
    r.w[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  return r;
}

// Requires a >= b.
constexpr U192 sub(const U192& a, const U192& b) noexcept {
  U192 r;
  uint64_t borrow = 0;
  for (int i = 0; i < 3; ++i) {
    uint64_t d = a.w[i] - b.w[i];
    uint64_t next = (a.w[i] < b.w[i]) | (d < borrow);
    r.w[i] = d - borrow;
    borrow = next;
  }
  return r;
}

// The product must fit 192 bits: true for two mantissas, and for a mantissa times 10^k, k <= 28.
constexpr U192 mul(u128 a, u128 b) noexcept {
  uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
  uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
  u128 p00 = u128(a0) * b0;
  u128 p01 = u128(a0) * b1;
  u128 p10 = u128(a1) * b0;
  u128 p11 = u128(a1) * b1;
  U192 r;
  r.w[0] = static_cast<uint64_t>(p00);
  u128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
  r.w[1] = static_cast<uint64_t>(mid);
  u128 top = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + p11;
  r.w[2] = static_cast<uint64_t>(top);
  return r;
}

// One step of schoolbook division; requires hi < d so that the quotient fits one limb. The x86-64
// instruction does it directly, where the generic 128-bit division is a library call.
inline uint64_t div_2by1(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem) noexcept {
#if defined(__x86_64__)
  uint64_t q, r;
  __asm__("divq %[d]" : "=a"(q), "=d"(r) : [d] "rm"(d), "a"(lo), "d"(hi));
  rem = r;
  return q;
#else
  u128 n = (u128(hi) << 64) | lo;
  uint64_t q = static_cast<uint64_t>(n / d);
  rem = lo - q * d;
  return q;
#endif
}

// m / 10 and m % 10 in 64-bit multiplications (GCC turns a 128-bit division into a library call):
// 2^64 = 10 * 1844674407370955161 + 6, so the high limb's remainder carries into the low limb.
inline u128 divmod10(u128 m, uint32_t& rem) noexcept {
  uint64_t hi = static_cast<uint64_t>(m >> 64), lo = static_cast<uint64_t>(m);
  uint64_t hi_rem = hi % 10;
  uint64_t carry = hi_rem * 6 + lo % 10;  // at most 63
  uint64_t q_lo = hi_rem * 1844674407370955161u + lo / 10 + carry / 10;
  rem = static_cast<uint32_t>(carry % 10);
  return (u128(hi / 10) << 64) | q_lo;
}

// x /= d, returning the remainder; d != 0.
inline uint64_t divmod(U192& x, uint64_t d) noexcept {
  uint64_t rem = 0;
  for (int i = 2; i >= 0; --i) {
    if (rem == 0 && x.w[i] < d) {
      rem = x.w[i];
      x.w[i] = 0;
      continue;
    }
    x.w[i] = div_2by1(rem, x.w[i], d, rem);
  }
  return rem;
}

// x / d and x % d for a divisor of up to 128 bits, d != 0 (192 by 128 bits, Knuth's algorithm D
// on 64-bit digits). The quotient keeps all 192 bits; the remainder is below d.
U192 divmod_wide(const U192& x, u128 d, u128& rem) noexcept;

// A value being cut to fewer decimal places: what is kept, the most significant digit cut off and
// whether anything non-zero lies below that digit. That is all round half to even needs, however
// many digits go, so a result is rounded once from its exact value.
struct Cut {
  U192 kept;
  uint32_t last = 0;
  bool sticky = false;

  void drop(unsigned digits) noexcept {
    if (digits == 0) return;
    sticky |= last != 0;
    while (digits > kLimbDigits) {
      sticky |= divmod(kept, static_cast<uint64_t>(kPow10[kLimbDigits])) != 0;
      digits -= kLimbDigits;
    }
    uint64_t rem = divmod(kept, static_cast<uint64_t>(kPow10[digits]));
    uint64_t below = static_cast<uint64_t>(kPow10[digits - 1]);
    last = static_cast<uint32_t>(rem / below);
    sticky |= rem % below != 0;
  }
  bool rounds_up() const noexcept {
    return last > 5 || (last == 5 && (sticky || (kept.w[0] & 1) != 0));
  }
};

// Rounds the value described by `cut` at `scale` places (any scale up to 56) to the largest scale
// <= 28 at which it fits 96 bits, half to even. False when it does not fit even at scale 0.
bool round_to_fit(Cut cut, uint32_t scale, bool negative, Decimal& out) noexcept;

// The same for an exact value `exact` / 10^scale.
inline bool fit(const U192& exact, uint32_t scale, bool negative, Decimal& out) noexcept {
  return round_to_fit(Cut{exact}, scale, negative, out);
}

}  // namespace kavo::decimal_detail
