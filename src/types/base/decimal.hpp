#pragma once
// The accounting number: sign, 96-bit unsigned mantissa, scale 0..28 (value = mantissa / 10^scale).
// Every amount of the engine (sizes, prices, fees, balances, leverages) is one of these. Arithmetic
// is the hot path: the try_* kernels never allocate and never build text.
#include <cassert>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/util/status.hpp"

namespace kavo {

__extension__ typedef unsigned __int128 u128;

enum class DecimalStatus : unsigned char { Ok, AddOverflow, SubOverflow, MulOverflow, DivByZero, DivOverflow };

// The message of a failed kernel (msg::kAdditionOverflowed and its kin); "" for Ok.
const char* decimal_status_text(DecimalStatus status) noexcept;

class Decimal {
 public:
  static constexpr uint32_t kMaxScale = 28;
  static constexpr u128 kMaxMantissa = (u128(1) << 96) - 1;

  constexpr Decimal() noexcept = default;  // +0 at scale 0

  // Caller guarantees mantissa <= kMaxMantissa and scale <= kMaxScale; debug and sanitizer builds
  // check it.
  static constexpr Decimal from_parts(u128 mantissa, uint32_t scale, bool negative) noexcept {
    assert(mantissa <= kMaxMantissa && scale <= kMaxScale);
    Decimal d;
    d.lo_ = static_cast<uint64_t>(mantissa);
    d.hi_ = static_cast<uint32_t>(mantissa >> 64);
    d.scale_ = static_cast<uint8_t>(scale);
    d.negative_ = negative;
    return d;
  }
  static constexpr Decimal from_int(int64_t v) noexcept {
    u128 m = v < 0 ? u128(-(v + 1)) + 1 : u128(v);
    return from_parts(m, 0, v < 0);
  }

  constexpr u128 mantissa() const noexcept { return (u128(hi_) << 64) | lo_; }
  constexpr uint32_t scale() const noexcept { return scale_; }
  // The sign bit; true for negative zero as well.
  constexpr bool negative() const noexcept { return negative_; }
  constexpr bool is_zero() const noexcept { return lo_ == 0 && hi_ == 0; }
  // Strictly below zero (negative zero is not).
  constexpr bool is_sign_negative_nonzero() const noexcept { return negative_ && !is_zero(); }
  constexpr bool is_positive_nonzero() const noexcept { return !negative_ && !is_zero(); }
  // True when the value has a non-zero fractional part (1.0 has none, 2.5 has).
  bool has_fraction() const noexcept;
  constexpr Decimal negated() const noexcept { return from_parts(mantissa(), scale_, !negative_); }

  // Same sign, mantissa and scale: the same text in Python. 1.0 and 1, or -0 and 0, are equal by
  // value but not identical; a stored amount is rewritten only when it is not identical.
  constexpr bool identical(const Decimal& other) const noexcept {
    return lo_ == other.lo_ && hi_ == other.hi_ && scale_ == other.scale_ && negative_ == other.negative_;
  }

  // Comparison by value: 1.0 == 1, -0 == 0.
  friend bool operator==(const Decimal& a, const Decimal& b) noexcept;
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;

  // Plain positional notation with all digits of the scale, "-" for a set sign bit ("2.50", "-0").
  std::string to_string() const;
  void append_to(std::string& out) const;

 private:
  uint64_t lo_ = 0;
  uint32_t hi_ = 0;
  uint8_t scale_ = 0;
  bool negative_ = false;
};

// Exact while the result fits; otherwise the result at the largest scale (<= 28) that fits, last digit
// rounded half to even; if not even scale 0 fits, the overflow status. Division: the exact quotient at
// the smallest scale >= max(0, scale(a) - scale(b)) that holds it, else as above.
DecimalStatus try_add(const Decimal& a, const Decimal& b, Decimal& out) noexcept;
DecimalStatus try_sub(const Decimal& a, const Decimal& b, Decimal& out) noexcept;
DecimalStatus try_mul(const Decimal& a, const Decimal& b, Decimal& out) noexcept;
DecimalStatus try_div(const Decimal& a, const Decimal& b, Decimal& out) noexcept;

// Wrappers for code that propagates errors: an overflow is an internal fault with the status text.
Result<Decimal> add(const Decimal& a, const Decimal& b);
Result<Decimal> sub(const Decimal& a, const Decimal& b);
Result<Decimal> mul(const Decimal& a, const Decimal& b);
Result<Decimal> div(const Decimal& a, const Decimal& b);

// A block of arithmetic checked once at its end, for paths where a Result per operation costs more
// than the operation. Every operation runs, also after a failure (on whatever the failed one left),
// and the first failure is kept: status() names the operation that a chain of wrappers would have
// stopped at.
class DecimalOps {
 public:
  Decimal add(const Decimal& a, const Decimal& b) noexcept {
    if (Decimal out; add_narrow(a, b, b.negative(), out)) return out;
    return run(try_add, a, b);
  }
  Decimal sub(const Decimal& a, const Decimal& b) noexcept {
    if (Decimal out; add_narrow(a, b, !b.negative(), out)) return out;
    return run(try_sub, a, b);
  }
  Decimal mul(const Decimal& a, const Decimal& b) noexcept {
    if (Decimal out; mul_narrow(a, b, out)) return out;
    return run(try_mul, a, b);
  }
  Decimal div(const Decimal& a, const Decimal& b) noexcept { return run(try_div, a, b); }

  bool ok() const noexcept { return first_ == DecimalStatus::Ok; }
  DecimalStatus status() const noexcept { return first_; }
  // The internal fault of the first failure, with the wrappers' text; OK when nothing failed.
  Status to_status() const {
    if (ok()) return {};
    return Status::internal(decimal_status_text(first_));
  }

 private:
  // The kernels' exact paths for the common operands (amounts of a few digits, zeros), done inline:
  // a call that writes its result to memory, to be read back at once, costs several times the
  // arithmetic. Anything else (a result to round, an overflow) goes to the kernel, which gives the
  // same result on the same path. Signs follow the kernels: -0 + -0 is -0, an exact cancellation is
  // +0, a zero product takes the sign of the factors.
  static constexpr uint32_t kNarrowGap = 9;  // 10^9 x a 96-bit mantissa stays below 2^126
  static constexpr uint64_t kAlign[kNarrowGap + 1] = {1,      10,      100,      1000,      10000,
                                                      100000, 1000000, 10000000, 100000000, 1000000000};

  static bool add_narrow(const Decimal& a, const Decimal& b, bool b_negative, Decimal& out) noexcept {
    const uint32_t sa = a.scale();
    const uint32_t sb = b.scale();
    u128 ma = a.mantissa();
    u128 mb = b.mantissa();
    if (sa > sb) {
      if (sa - sb > kNarrowGap) return false;
      mb *= kAlign[sa - sb];
    } else if (sb > sa) {
      if (sb - sa > kNarrowGap) return false;
      ma *= kAlign[sb - sa];
    }
    u128 r;
    bool negative;
    if (a.negative() == b_negative) {
      r = ma + mb;
      negative = b_negative;
    } else if (ma >= mb) {
      r = ma - mb;
      negative = a.negative() && r != 0;
    } else {
      r = mb - ma;
      negative = b_negative;
    }
    if (r > Decimal::kMaxMantissa) return false;
    out = Decimal::from_parts(r, sa >= sb ? sa : sb, negative);
    return true;
  }

  static bool mul_narrow(const Decimal& a, const Decimal& b, Decimal& out) noexcept {
    const u128 ma = a.mantissa();
    const u128 mb = b.mantissa();
    const uint32_t scale = a.scale() + b.scale();
    if (((ma | mb) >> 64) != 0 || scale > Decimal::kMaxScale) return false;
    const u128 p = ma * mb;
    if (p > Decimal::kMaxMantissa) return false;
    out = Decimal::from_parts(p, scale, a.negative() != b.negative());
    return true;
  }

  using Kernel = DecimalStatus (*)(const Decimal&, const Decimal&, Decimal&) noexcept;
  // Out of line, and returning the result by value (in registers): a caller that kept its operands
  // and results in registers would otherwise have to give them all a place in memory for the kernel's
  // out parameter, and read them back through a store it cannot forward (the three fields past the
  // first word are stored separately).
  [[gnu::noinline]] Decimal run(Kernel kernel, const Decimal& a, const Decimal& b) noexcept {
    Decimal out;
    const DecimalStatus status = kernel(a, b, out);
    if (first_ == DecimalStatus::Ok) first_ = status;
    return out;
  }
  DecimalStatus first_ = DecimalStatus::Ok;
};

// Text from Python's str(): plain notation first, then scientific. Failures are value errors with
// msg::kFailedToParse, one of the msg::kDecimal... texts or msg::scale_too_large.
Result<Decimal> parse_decimal(std::string_view text);

// An opening price read from a candle file: NaN and infinities give nullopt, as does an integer part
// beyond 96 bits; otherwise the value with at most ~16 significant digits (see decimal.cpp).
std::optional<Decimal> decimal_from_price(double value) noexcept;

// The float in plain notation with the fewest digits that read back to it; "NaN", "inf", "-inf".
std::string format_price_float(double value);

}  // namespace kavo
