// Decimal arithmetic kernels, comparison and text form. Every kernel first tries the exact result
// in 128-bit arithmetic, which covers realistic prices, sizes and fees, and only falls back to the
// 192-bit path (decimal_wide.hpp) when the aligned operands or the product could exceed 128 bits.
#include "src/types/base/decimal.hpp"

#include <algorithm>

#include "src/types/base/decimal_wide.hpp"
#include "src/util/messages.hpp"

namespace kavo {

using decimal_detail::Cut;
using decimal_detail::kPow10;
using decimal_detail::U192;

// ---- Wide helpers ----

namespace decimal_detail {

U192 divmod_wide(const U192& x, u128 d, u128& rem) noexcept {
  uint64_t d1 = static_cast<uint64_t>(d >> 64);
  if (d1 == 0) {
    U192 q = x;
    rem = divmod(q, static_cast<uint64_t>(d));
    return q;
  }
  // Normalise so that the divisor's top bit is set: a quotient digit estimated from the top two
  // digits of the running remainder is then at most two too large.
  int shift = std::countl_zero(d1);
  u128 v = d << shift;
  uint64_t v1 = static_cast<uint64_t>(v >> 64), v0 = static_cast<uint64_t>(v);
  uint64_t u[4];
  if (shift == 0) {
    u[0] = x.w[0], u[1] = x.w[1], u[2] = x.w[2], u[3] = 0;
  } else {
    u[0] = x.w[0] << shift;
    u[1] = (x.w[1] << shift) | (x.w[0] >> (64 - shift));
    u[2] = (x.w[2] << shift) | (x.w[1] >> (64 - shift));
    u[3] = x.w[2] >> (64 - shift);
  }
  U192 q;
  for (int j = 1; j >= 0; --j) {
    uint64_t qhat;
    u128 rhat;
    if (u[j + 2] >= v1) {  // the estimate would not fit one digit; start from the largest digit
      qhat = ~uint64_t{0};
      rhat = u128(u[j + 1]) + v1;
    } else {
      uint64_t r;
      qhat = decimal_detail::div_2by1(u[j + 2], u[j + 1], v1, r);
      rhat = r;
    }
    // With a two-digit divisor this test weighs qhat against the whole divisor and the whole
    // three-digit window, so the digit leaves it exact and no add-back step is needed. It stops
    // early only once rhat >= 2^64, when qhat * v cannot exceed the window either.
    while ((rhat >> 64) == 0 && u128(qhat) * v0 > ((rhat << 64) | u[j])) {
      --qhat;
      rhat += v1;
    }
    U192 window = sub(U192{{u[j], u[j + 1], u[j + 2]}}, mul(qhat, v));
    u[j] = window.w[0], u[j + 1] = window.w[1], u[j + 2] = window.w[2];
    q.w[j] = qhat;
  }
  u128 r = (u128(u[1]) << 64) | u[0];
  rem = r >> shift;
  return q;
}

bool round_to_fit(Cut cut, uint32_t scale, bool negative, Decimal& out) noexcept {
  uint32_t dropped = scale > Decimal::kMaxScale ? scale - Decimal::kMaxScale : 0;
  cut.drop(dropped);
  while (cut.kept.above_mantissa()) {
    if (dropped >= scale) return false;
    // Each decimal digit removes at least 3.32 bits, so this many digits cannot overshoot the
    // smallest cut that fits; a product of two full mantissas needs two or three rounds.
    unsigned bits = cut.kept.bit_length();
    uint32_t step = bits > 100 ? (bits - 97) * 3 / 10 : 1;
    step = std::min(step, scale - dropped);
    cut.drop(step);
    dropped += step;
  }
  u128 m = cut.kept.low();
  if (cut.rounds_up()) {
    if (m == Decimal::kMaxMantissa) {  // rounding up would carry into bit 96: one place fewer
      if (dropped == scale) return false;
      cut.drop(1);
      ++dropped;
      m = cut.kept.low() + (cut.rounds_up() ? 1 : 0);
    } else {
      ++m;
    }
  }
  out = Decimal::from_parts(m, scale - dropped, negative);
  return true;
}

}  // namespace decimal_detail

namespace {

using decimal_detail::fit;

constexpr u128 kMax = Decimal::kMaxMantissa;

// floor(2^96 / 10^k): a quotient q can take k more digits of any value when q + 1 <= this.
constexpr auto kExtendLimit = [] {
  std::array<u128, Decimal::kMaxScale + 1> table{};
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = (u128(1) << 96) / kPow10[k];
  return table;
}();

// floor(kMax / 10^k): the largest q with q * 10^k <= kMax.
constexpr auto kShiftLimit = [] {
  std::array<u128, Decimal::kMaxScale + 1> table{};
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = kMax / kPow10[k];
  return table;
}();

// Operands whose scales differ by at most this are aligned within 2^126, so their sum or
// difference needs no wide arithmetic.
constexpr uint32_t kNarrowGap = 9;

DecimalStatus add_signed(const Decimal& a, const Decimal& b, bool b_negative,
                         DecimalStatus overflow, Decimal& out) noexcept {
  uint32_t sa = a.scale(), sb = b.scale();
  uint32_t scale = std::max(sa, sb);
  uint32_t gap = sa > sb ? sa - sb : sb - sa;
  bool a_negative = a.negative();
  if (gap <= kNarrowGap) [[likely]] {
    u128 ma = a.mantissa(), mb = b.mantissa();
    if (sa < sb) {
      ma *= kPow10[gap];
    } else {
      mb *= kPow10[gap];
    }
    u128 r;
    bool negative;
    if (a_negative == b_negative) {
      r = ma + mb;
      negative = a_negative;  // -0 + -0 stays -0
    } else if (ma >= mb) {
      r = ma - mb;
      negative = a_negative && r != 0;  // an exact cancellation is +0, as under half-even rounding
    } else {
      r = mb - ma;
      negative = b_negative;
    }
    if (r <= kMax) [[likely]] {
      out = Decimal::from_parts(r, scale, negative);
      return DecimalStatus::Ok;
    }
    return fit(U192::from(r), scale, negative, out) ? DecimalStatus::Ok : overflow;
  }
  U192 wa = sa < sb ? decimal_detail::mul(a.mantissa(), kPow10[gap]) : U192::from(a.mantissa());
  U192 wb = sb < sa ? decimal_detail::mul(b.mantissa(), kPow10[gap]) : U192::from(b.mantissa());
  U192 r;
  bool negative;
  if (a_negative == b_negative) {
    r = decimal_detail::add(wa, wb);
    negative = a_negative;
  } else if (int c = decimal_detail::compare(wa, wb); c >= 0) {
    r = decimal_detail::sub(wa, wb);
    negative = a_negative && c != 0;
  } else {
    r = decimal_detail::sub(wb, wa);
    negative = b_negative;
  }
  return fit(r, scale, negative, out) ? DecimalStatus::Ok : overflow;
}

// |a| <=> |b| by value.
int compare_magnitude(const Decimal& a, const Decimal& b) noexcept {
  uint32_t sa = a.scale(), sb = b.scale();
  if (sa == sb) {
    u128 ma = a.mantissa(), mb = b.mantissa();
    return ma < mb ? -1 : (ma > mb ? 1 : 0);
  }
  uint32_t gap = sa > sb ? sa - sb : sb - sa;
  if (gap <= kNarrowGap) {
    u128 ma = a.mantissa(), mb = b.mantissa();
    if (sa < sb) {
      ma *= kPow10[gap];
    } else {
      mb *= kPow10[gap];
    }
    return ma < mb ? -1 : (ma > mb ? 1 : 0);
  }
  U192 wa = sa < sb ? decimal_detail::mul(a.mantissa(), kPow10[gap]) : U192::from(a.mantissa());
  U192 wb = sb < sa ? decimal_detail::mul(b.mantissa(), kPow10[gap]) : U192::from(b.mantissa());
  return decimal_detail::compare(wa, wb);
}

// The first `count` decimal digits of r / d for 0 < r < d < 2^64, as an integer, and the remainder
// after them. When the expansion ends within them (remainder 0) the digits stop at its last
// non-zero one and `count` says how many are left: 105 / 10 needs one digit, not 27.
struct FractionDigits {
  u128 value = 0;
  uint32_t count = 0;
  uint64_t rem = 0;
};

FractionDigits fraction_digits(uint64_t r, uint64_t d, uint32_t count) noexcept {
  FractionDigits out;
  while (count > 0) {
    // 19 digits per hardware division: r * 10^19 / d stays below 2^64 because r < d.
    uint32_t chunk_digits = std::min(count, decimal_detail::kLimbDigits);
    u128 n = u128(r) * static_cast<uint64_t>(kPow10[chunk_digits]);
    uint64_t chunk = decimal_detail::div_2by1(static_cast<uint64_t>(n >> 64),
                                              static_cast<uint64_t>(n), d, r);
    count -= chunk_digits;
    if (r == 0) {  // chunk != 0 here, since the remainder before it was not 0
      // At most 18 trailing zeros: 16, 8, 4, 2 and 1 at a time cover any such count.
      for (uint32_t zeros : {16u, 8u, 4u, 2u, 1u}) {
        uint64_t unit = static_cast<uint64_t>(kPow10[zeros]);
        if (chunk % unit == 0) {
          chunk /= unit;
          chunk_digits -= zeros;
        }
      }
      count = 0;
    }
    out.value = out.value * kPow10[chunk_digits] + chunk;
    out.count += chunk_digits;
  }
  out.rem = r;
  return out;
}

// n / d and n % d for n < 2^192 and d < 2^96 whose quotient is known to fit 128 bits.
u128 divide_narrow(const U192& n, u128 d, u128& rem) noexcept {
  if (n.fits_u128()) {
    u128 low = n.low();
    u128 q = low / d;
    rem = low - q * d;
    return q;
  }
  return decimal_detail::divmod_wide(n, d, rem).low();
}

}  // namespace

// ---- Status texts ----

const char* decimal_status_text(DecimalStatus status) noexcept {
  switch (status) {
    case DecimalStatus::Ok:
      return "";
    case DecimalStatus::AddOverflow:
      return msg::kAdditionOverflowed;
    case DecimalStatus::SubOverflow:
      return msg::kSubtractionOverflowed;
    case DecimalStatus::MulOverflow:
      return msg::kMultiplicationOverflowed;
    case DecimalStatus::DivByZero:
      return msg::kDivisionByZero;
    case DecimalStatus::DivOverflow:
      return msg::kDivisionOverflowed;
  }
  return "";
}

// ---- Kernels ----

DecimalStatus try_add(const Decimal& a, const Decimal& b, Decimal& out) noexcept {
  return add_signed(a, b, b.negative(), DecimalStatus::AddOverflow, out);
}

DecimalStatus try_sub(const Decimal& a, const Decimal& b, Decimal& out) noexcept {
  return add_signed(a, b, !b.negative(), DecimalStatus::SubOverflow, out);
}

DecimalStatus try_mul(const Decimal& a, const Decimal& b, Decimal& out) noexcept {
  bool negative = a.negative() != b.negative();
  uint32_t scale = a.scale() + b.scale();
  u128 ma = a.mantissa(), mb = b.mantissa();
  if (((ma | mb) >> 64) == 0) [[likely]] {
    u128 p = ma * mb;
    if (p <= kMax && scale <= Decimal::kMaxScale) [[likely]] {
      out = Decimal::from_parts(p, scale, negative);
      return DecimalStatus::Ok;
    }
    return fit(U192::from(p), scale, negative, out) ? DecimalStatus::Ok
                                                    : DecimalStatus::MulOverflow;
  }
  return fit(decimal_detail::mul(ma, mb), scale, negative, out) ? DecimalStatus::Ok
                                                                  : DecimalStatus::MulOverflow;
}

// a / b at scale s has the mantissa ma * 10^(s - sa + sb) / mb. The first exact candidate is
// s0 = max(0, sa - sb); past it the quotient is extended by as many digits as still fit, and
// either ends exactly (then only the digits up to its last non-zero one are kept) or is rounded.
DecimalStatus try_div(const Decimal& a, const Decimal& b, Decimal& out) noexcept {
  u128 mb = b.mantissa();
  if (mb == 0) [[unlikely]] return DecimalStatus::DivByZero;
  bool negative = a.negative() != b.negative();
  uint32_t sa = a.scale(), sb = b.scale();
  uint32_t base_scale = sa > sb ? sa - sb : 0;
  uint32_t lift = sb > sa ? sb - sa : 0;
  u128 ma = a.mantissa();
  if (ma == 0) {
    out = Decimal::from_parts(0, base_scale, negative);
    return DecimalStatus::Ok;
  }

  u128 q, r;
  if (lift == 0) {
    if (((ma | mb) >> 64) == 0) [[likely]] {  // a 64-bit division, not the 128-bit library call
      q = static_cast<uint64_t>(ma) / static_cast<uint64_t>(mb);
    } else {
      q = ma / mb;
    }
    r = ma - q * mb;
  } else {
    U192 n = decimal_detail::mul(ma, kPow10[lift]);
    // The quotient exceeds 96 bits exactly when n >= mb * 2^96.
    U192 limit{{0, static_cast<uint64_t>(mb) << 32, static_cast<uint64_t>(mb >> 32)}};
    if (decimal_detail::compare(n, limit) >= 0) return DecimalStatus::DivOverflow;
    q = divide_narrow(n, mb, r);
  }
  if (r == 0) {
    out = Decimal::from_parts(q, base_scale, negative);
    return DecimalStatus::Ok;
  }

  // `digits` more places: all of them fit while (q + 1) * 10^digits <= 2^96; one place more may
  // still fit depending on the digits themselves.
  uint32_t room = Decimal::kMaxScale - base_scale;
  uint32_t digits = room;
  while (digits > 0 && q + 1 > kExtendLimit[digits]) --digits;
  if (digits < room && q <= kShiftLimit[digits + 1]) ++digits;

  u128 extended, tail_rem;
  uint32_t scale;
  if ((mb >> 64) == 0) [[likely]] {
    FractionDigits tail =
        fraction_digits(static_cast<uint64_t>(r), static_cast<uint64_t>(mb), digits);
    extended = q * kPow10[tail.count] + tail.value;
    scale = base_scale + tail.count;
    tail_rem = tail.rem;
  } else {
    u128 tail = divide_narrow(decimal_detail::mul(r, kPow10[digits]), mb, tail_rem);
    extended = q * kPow10[digits] + tail;
    scale = base_scale + digits;
    // Exact at `scale`, but not at base_scale (r != 0 there): drop the zeros in between.
    for (uint32_t rem = 0; tail_rem == 0 && scale > base_scale + 1; --scale) {
      u128 shorter = decimal_detail::divmod10(extended, rem);
      if (rem != 0) break;
      extended = shorter;
    }
  }
  if (tail_rem == 0 && extended <= kMax) {
    out = Decimal::from_parts(extended, scale, negative);
    return DecimalStatus::Ok;
  }
  // Inexact: the remainder only matters against one half of the divisor.
  Cut cut{U192::from(extended)};
  if (tail_rem != 0) {
    u128 twice = tail_rem * 2;
    cut.last = twice >= mb ? 5 : 0;
    cut.sticky = twice != mb;
  }
  return decimal_detail::round_to_fit(cut, scale, negative, out) ? DecimalStatus::Ok
                                                                  : DecimalStatus::DivOverflow;
}

// ---- Wrappers ----

Result<Decimal> add(const Decimal& a, const Decimal& b) {
  Decimal out;
  DecimalStatus status = try_add(a, b, out);
  if (status != DecimalStatus::Ok) [[unlikely]] {
    return Status::internal(decimal_status_text(status));
  }
  return out;
}

Result<Decimal> sub(const Decimal& a, const Decimal& b) {
  Decimal out;
  DecimalStatus status = try_sub(a, b, out);
  if (status != DecimalStatus::Ok) [[unlikely]] {
    return Status::internal(decimal_status_text(status));
  }
  return out;
}

Result<Decimal> mul(const Decimal& a, const Decimal& b) {
  Decimal out;
  DecimalStatus status = try_mul(a, b, out);
  if (status != DecimalStatus::Ok) [[unlikely]] {
    return Status::internal(decimal_status_text(status));
  }
  return out;
}

Result<Decimal> div(const Decimal& a, const Decimal& b) {
  Decimal out;
  DecimalStatus status = try_div(a, b, out);
  if (status != DecimalStatus::Ok) [[unlikely]] {
    return Status::internal(decimal_status_text(status));
  }
  return out;
}

// ---- Comparison and text ----

bool Decimal::has_fraction() const noexcept {
  return scale_ != 0 && mantissa() % kPow10[scale_] != 0;
}

bool operator==(const Decimal& a, const Decimal& b) noexcept {
  return (a <=> b) == std::strong_ordering::equal;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
  int sign_a = a.is_zero() ? 0 : (a.negative() ? -1 : 1);
  int sign_b = b.is_zero() ? 0 : (b.negative() ? -1 : 1);
  if (sign_a != sign_b || sign_a == 0) return sign_a <=> sign_b;
  int magnitude = compare_magnitude(a, b);
  return sign_a > 0 ? magnitude <=> 0 : 0 <=> magnitude;
}

void Decimal::append_to(std::string& out) const {
  // Digits are produced backwards. A mantissa has at most 29 digits: one split at 10^19 leaves
  // two 64-bit parts, so each digit costs a 64-bit division, not a 128-bit library call.
  char digits[40];
  int count = 0;
  u128 m = mantissa();
  constexpr uint64_t kChunk = static_cast<uint64_t>(kPow10[decimal_detail::kLimbDigits]);
  if (m >= kChunk) {
    uint64_t low = static_cast<uint64_t>(m % kChunk);
    m /= kChunk;
    for (unsigned i = 0; i < decimal_detail::kLimbDigits; ++i) {
      digits[count++] = static_cast<char>('0' + low % 10);
      low /= 10;
    }
  }
  for (uint64_t high = static_cast<uint64_t>(m); high != 0; high /= 10) {
    digits[count++] = static_cast<char>('0' + high % 10);
  }
  while (count <= static_cast<int>(scale_)) digits[count++] = '0';  // at least one integer digit
  if (negative_) out.push_back('-');
  for (int i = count - 1; i >= 0; --i) {
    out.push_back(digits[i]);
    if (i == static_cast<int>(scale_) && i != 0) out.push_back('.');
  }
}

std::string Decimal::to_string() const {
  std::string out;
  out.reserve(32);
  append_to(out);
  return out;
}

}  // namespace kavo
