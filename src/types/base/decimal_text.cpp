// Decimal text input and float text output. Input arrives as Python's str() of the user's object:
// plain notation first, scientific notation second. Output of floats is for messages only.
#include <charconv>
#include <cmath>
#include <limits>

#include "src/types/base/decimal.hpp"
#include "src/types/base/decimal_wide.hpp"
#include "src/util/messages.hpp"

namespace kavo {

namespace {

using decimal_detail::Cut;
using decimal_detail::U192;

constexpr u128 kMax = Decimal::kMaxMantissa;

Status invalid(std::string_view message) { return Status::value_error(std::string(message)); }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// ---- Plain notation ----

// Optional sign, digits with at most one point, at least one digit. The whole text is checked
// before any value is built, so a stray character is reported ahead of an overflow.
Result<Decimal> parse_plain(std::string_view text) {
  if (text.empty()) return invalid(msg::kDecimalEmpty);
  std::size_t begin = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    begin = 1;
  }
  std::size_t point = std::string_view::npos;
  std::size_t digit_count = 0;
  for (std::size_t i = begin; i < text.size(); ++i) {
    char c = text[i];
    if (is_digit(c)) {
      ++digit_count;
    } else if (c == '.') {
      if (point != std::string_view::npos) return invalid(msg::kDecimalTwoPoints);
      point = i;
    } else {
      return invalid(msg::kDecimalUnknownCharacter);
    }
  }
  if (digit_count == 0) return invalid(msg::kDecimalNoDigits);

  std::size_t int_end = point == std::string_view::npos ? text.size() : point;
  u128 m = 0;
  for (std::size_t i = begin; i < int_end; ++i) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    if (m > (kMax - d) / 10) return invalid(msg::kDecimalTooManyDigits);
    m = m * 10 + d;
  }
  if (point == std::string_view::npos) return Decimal::from_parts(m, 0, negative);

  // Fraction digits are taken while both the scale and the mantissa allow; the first digit that
  // does not fit and everything after it only decide the rounding.
  uint32_t scale = 0;
  Cut cut;
  bool cutting = false;
  for (std::size_t i = point + 1; i < text.size(); ++i) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    if (cutting) {
      cut.sticky |= d != 0;
    } else if (scale < Decimal::kMaxScale && m <= (kMax - d) / 10) {
      m = m * 10 + d;
      ++scale;
    } else {
      cutting = true;
      cut.last = d;
    }
  }
  if (!cutting) return Decimal::from_parts(m, scale, negative);
  cut.kept = U192::from(m);
  Decimal out;
  if (!decimal_detail::round_to_fit(cut, scale, negative, out)) return invalid(msg::kDecimalTooManyDigits);
  return out;
}

// ---- Scientific notation ----

// "<plain>e<exponent>", split at the first 'e' or 'E'. The part before the letter is parsed first,
// so that its own message wins over a malformed exponent ("None" reports the error of "Non").
Result<Decimal> parse_scientific(std::string_view text) {
  std::size_t letter = text.find_first_of("eE");
  if (letter == std::string_view::npos) return invalid(msg::kFailedToParse);
  KV_ASSIGN_OR_RETURN(Decimal base, parse_plain(text.substr(0, letter)));

  std::string_view exponent_text = text.substr(letter + 1);
  bool exponent_negative = false;
  if (!exponent_text.empty() && (exponent_text[0] == '-' || exponent_text[0] == '+')) {
    exponent_negative = exponent_text[0] == '-';
    exponent_text.remove_prefix(1);
  }
  if (exponent_text.empty()) return invalid(msg::kFailedToParse);
  // An exponent beyond 32 bits counts as malformed: no scale or power of ten is built from it.
  uint64_t exponent = 0;
  for (char c : exponent_text) {
    if (!is_digit(c)) return invalid(msg::kFailedToParse);
    exponent = exponent * 10 + static_cast<unsigned>(c - '0');
    if (exponent > std::numeric_limits<uint32_t>::max()) return invalid(msg::kFailedToParse);
  }

  uint64_t scale = base.scale();
  if (exponent_negative) {
    scale += exponent;
    if (scale > Decimal::kMaxScale) {
      return invalid(msg::scale_too_large(scale, Decimal::kMaxScale));
    }
    return Decimal::from_parts(base.mantissa(), static_cast<uint32_t>(scale), base.negative());
  }
  if (exponent <= scale) {
    return Decimal::from_parts(base.mantissa(), static_cast<uint32_t>(scale - exponent),
                               base.negative());
  }
  uint64_t shift = exponent - scale;
  u128 m = base.mantissa();
  if (m == 0) return Decimal::from_parts(0, 0, base.negative());
  if (shift > Decimal::kMaxScale) return invalid(msg::kDecimalTooManyDigits);  // 10^29 alone exceeds 96 bits
  U192 lifted = decimal_detail::mul(m, decimal_detail::kPow10[shift]);
  if (lifted.above_mantissa()) return invalid(msg::kDecimalTooManyDigits);
  return Decimal::from_parts(lifted.low(), 0, base.negative());
}

}  // namespace

Result<Decimal> parse_decimal(std::string_view text) {
  Result<Decimal> plain = parse_plain(text);
  if (plain.ok()) [[likely]] return plain;
  return parse_scientific(text);
}

// ---- Float output ----

std::string format_price_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Scientific notation without a precision gives the fewest significant digits that read back to
  // the same float ("1e+23"); fixed notation would print 1e23 with all 23 digits of its binary
  // value, so the digits are laid out by hand, padded with zeros instead of an exponent.
  char buffer[32];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  if (error != std::errc()) return "NaN";  // unreachable: 24 characters are always enough
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t letter = text.find('e');
  std::string_view mantissa = text.substr(0, letter);
  int exponent = 0;
  std::from_chars(text.data() + letter + 2, end, exponent);
  if (text[letter + 1] == '-') exponent = -exponent;

  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // Digits before the decimal point: the exponent of the first digit plus one.
  long integer_digits = long{exponent} + 1;
  long digit_count = static_cast<long>(digits.size());
  if (integer_digits <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-integer_digits), '0');
    out.append(digits);
  } else if (integer_digits >= digit_count) {
    out.append(digits);
    out.append(static_cast<std::size_t>(integer_digits - digit_count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(integer_digits));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(integer_digits), std::string::npos);
  }
  return out;
}

}  // namespace kavo
