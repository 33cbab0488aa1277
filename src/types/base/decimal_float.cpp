// Opening prices arrive as 64-bit floats. Their exact binary expansion carries digits that the
// exchange never quoted (0.1 is 0.1000000000000000055511151231257827...), so the conversion keeps
// about as many significant digits as a double holds: a mantissa below 2^52 unless the scale is 0.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "src/types/base/decimal_float.hpp"
#include "src/types/base/decimal_wide.hpp"

namespace kavo {

namespace {

using decimal_detail::kPow10;

constexpr u128 kMax = Decimal::kMaxMantissa;
constexpr u128 kSignificantLimit = u128(1) << 52;

// 5^j and the largest mantissa that still fits after multiplying by it.
constexpr unsigned kMaxPow5 = 41;  // 5^41 < 2^96 < 5^42
constexpr auto kPow5Limit = [] {
  std::array<u128, kMaxPow5 + 1> table{};
  u128 p = 1;
  for (std::size_t j = 0; j < table.size(); ++j, p *= 5) table[j] = kMax / p;
  return table;
}();
constexpr auto kPow5 = [] {
  std::array<u128, kMaxPow5 + 1> table{};
  table[0] = 1;
  for (std::size_t j = 1; j < table.size(); ++j) table[j] = table[j - 1] * 5;
  return table;
}();

// 44...45 with k digits. Dropping k places one at a time, each rounding half up on the digit it
// drops, carries one into the kept digits exactly when the dropped digits, read as a k-digit
// number, are at least this (a 4 passes on a carry from below, a 5 or more makes one).
constexpr auto kChainThreshold = [] {
  std::array<uint64_t, decimal_detail::kLimbDigits + 1> table{};
  for (std::size_t k = 1; k < table.size(); ++k) table[k] = table[k - 1] * 10 + 4;
  for (std::size_t k = 1; k < table.size(); ++k) table[k] += 1;
  return table;
}();

// k places fewer (1 <= k <= 19), rounded half up place by place, in one division.
u128 drop_places_half_up(u128 m, uint32_t k) noexcept {
  decimal_detail::U192 q = decimal_detail::U192::from(m);
  uint64_t dropped = decimal_detail::divmod(q, static_cast<uint64_t>(kPow10[k]));
  return q.low() + (dropped >= kChainThreshold[k] ? 1 : 0);
}

// ---- Short cut ----
//
// The expansion below walks the binary places one by one once the mantissa nears 96 bits: 40 to 80 ns
// for a typical price, paid for every instrument at every step. Its result can mostly be had from the
// exact value x of the float instead, in 11 to 15 ns. Call T the 96-bit expansion (x with low binary
// digits dropped), S its scale and s the scale of the result. Dropping the places S..s+1 one at a
// time, each rounding half up on the digit it drops, gives floor(T 10^s) + 1 exactly when the dropped
// digits, read as a fraction f of one unit at scale s, are at least t_k = 0.44...45 (k = S - s
// digits), a threshold between 4/9 and 1/2. And s is the largest scale at which floor(T 10^s) < 2^52.
//
// T is below x by less than 2^-87 of x (at most 90 dropped binary digits, each below 2^-93.6 of the
// mantissa), so below 2^52 at scale s the two differ by less than 2^-34 units. The short cut computes
// floor(x 10^s) and the fraction of x 10^s exactly in 128 bits and answers only when that error cannot
// matter: the fraction is not within 2^-30 of 0 or of the band [4/9, t_k] (k is at least the places
// the expansion takes before it first drops a binary digit, less s), and floor(x 10^s) is not next to
// 2^52, nor to 2^52 / 10 (where the scale chosen could change). Otherwise the expansion decides. In
// tests against the expansion alone (billions of values, none different; `make slow-test` runs them),
// no price of up to 15 significant digits fell back, and about 3 in 100 of 17 digits did.

constexpr uint64_t kUnitsLimit = uint64_t{1} << 52;
// Prices from 2^-36 (about 1.5e-11) up: every scale met below is at most 27, so 5^s fits 64 bits.
constexpr int kShortestExponent = -36;
constexpr uint32_t kShortMaxScale = 27;

constexpr auto kPow5Narrow = [] {
  std::array<uint64_t, kShortMaxScale + 1> table{};
  table[0] = 1;
  for (std::size_t j = 1; j < table.size(); ++j) table[j] = table[j - 1] * 5;
  return table;
}();

// The largest odd binary mantissa m with m * 5^j < 2^52, for the values whose whole expansion is
// short; 5^22 < 2^52 < 5^23.
constexpr uint32_t kShortExactScale = 22;
constexpr auto kShortExactLimit = [] {
  std::array<uint64_t, kShortExactScale + 1> table{};
  for (std::size_t j = 0; j < table.size(); ++j) table[j] = (kUnitsLimit - 1) / kPow5Narrow[j];
  return table;
}();

// Fractions of one unit as 64-bit fixed point (f * 2^64).
constexpr uint64_t kFractionMargin = uint64_t{1} << 34;  // 2^-30
// 4/9 less the margin: below it no dropped run of digits rounds up.
constexpr uint64_t kNoCarryBelow = static_cast<uint64_t>(((u128(4) << 64) / 9) - kFractionMargin);
// t_k plus the margin, rounded up: at or above it a run of k or more dropped digits rounds up.
// t_k = 4/9 + 5 / (9 * 10^k); past k = 19 it is 4/9 to within 2^-60.
constexpr uint32_t kCarryTableSize = 20;
constexpr auto kCarryFrom = [] {
  std::array<uint64_t, kCarryTableSize> table{};
  for (std::size_t k = 1; k < table.size(); ++k) {
    // ceil(2^64 (4 10^k + 5) / (9 10^k)), one binary digit at a time.
    const u128 divisor = 9 * kPow10[k];
    u128 rem = 4 * kPow10[k] + 5;
    uint64_t q = 0;
    for (int bit = 0; bit < 64; ++bit) {
      rem <<= 1;
      q = (q << 1) | (rem >= divisor ? 1 : 0);
      if (rem >= divisor) rem -= divisor;
    }
    table[k] = q + (rem != 0 ? 1 : 0) + kFractionMargin;
  }
  table[0] = table[1];
  return table;
}();

// Strips `Zeros` trailing zeros when there are that many within `scale`. A constant divisor: the
// compiler multiplies instead of dividing.
template <uint32_t Zeros>
void strip_zeros_by(uint64_t& m, uint32_t& scale) noexcept {
  constexpr uint64_t kUnit = static_cast<uint64_t>(kPow10[Zeros]);
  if (scale >= Zeros && m % kUnit == 0) {
    m /= kUnit;
    scale -= Zeros;
  }
}

// Strips the trailing zeros of a mantissa below 2^52 (at most 15 of them), within `scale`.
void strip_zeros(uint64_t& m, uint32_t& scale) noexcept {
  strip_zeros_by<8>(m, scale);
  strip_zeros_by<4>(m, scale);
  strip_zeros_by<2>(m, scale);
  strip_zeros_by<1>(m, scale);
}

}  // namespace

namespace decimal_detail {

// True with `out` set when the short cut can answer for a finite, non-zero, normal value.
bool price_short_cut(double value, Decimal& out) noexcept {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return false;
  const bool negative = (bits >> 63) != 0;
  uint64_t binary = (bits & (kUnitsLimit - 1)) | kUnitsLimit;
  const int exponent = biased - 1075;
  if (exponent >= 0) {  // an integer, exact if it fits
    if (53 + exponent > 96) return false;
    out = Decimal::from_parts(u128(binary) << exponent, 0, negative);
    return true;
  }
  int halvings = -exponent;
  const int zeros = std::min(std::countr_zero(binary), halvings);
  binary >>= zeros;
  halvings -= zeros;
  if (halvings == 0) {
    out = Decimal::from_parts(binary, 0, negative);
    return true;
  }

  // The whole expansion is short and below 2^52: nothing is dropped, and an odd m times 5^j ends in 5.
  if (halvings <= static_cast<int>(kShortExactScale) &&
      binary <= kShortExactLimit[static_cast<std::size_t>(halvings)]) {
    out = Decimal::from_parts(u128(binary) * kPow5Narrow[static_cast<std::size_t>(halvings)],
                              static_cast<uint32_t>(halvings), negative);
    return true;
  }

  const int length = 64 - std::countl_zero(binary);
  const int magnitude = length - 1 - halvings;  // x is in [2^magnitude, 2^(magnitude + 1))
  if (magnitude < kShortestExponent) return false;
  // The places the expansion takes before it first drops a binary digit, a lower bound on S.
  uint32_t exact_places = static_cast<uint32_t>(96 - length) * 3 / 7;
  while (exact_places < kMaxPow5 && binary <= kPow5Limit[exact_places + 1]) ++exact_places;
  if (halvings <= static_cast<int>(exact_places)) return false;  // exact: the expansion is short

  // s: the largest scale with floor(x 10^s) < 2^52, from an estimate by the binary magnitude.
  // floor(x 10^s) = (m 5^s) >> (halvings - s) while s < halvings.
  auto scaled = [&](uint32_t s) { return u128(binary) * kPow5Narrow[s]; };
  uint32_t scale = static_cast<uint32_t>(((51 - magnitude) * 1233) >> 12);  // * log10(2)
  while (true) {
    if (scale + 1 > kShortMaxScale || static_cast<int>(scale) + 1 >= halvings) return false;
    if ((scaled(scale + 1) >> (halvings - static_cast<int>(scale) - 1)) >= kUnitsLimit) break;
    ++scale;
  }
  while ((scaled(scale) >> (halvings - static_cast<int>(scale))) >= kUnitsLimit) {
    if (scale == 0) return false;
    --scale;
  }
  const u128 product = scaled(scale);
  const int fraction_bits = halvings - static_cast<int>(scale);
  const uint64_t units = static_cast<uint64_t>(product >> fraction_bits);
  const uint64_t fraction = fraction_bits >= 64 ? static_cast<uint64_t>(product >> (fraction_bits - 64))
                                                : static_cast<uint64_t>(product << (64 - fraction_bits));
  if (units >= kUnitsLimit - 2 || units == kUnitsLimit / 10) return false;
  if (fraction < kFractionMargin) return false;
  const uint32_t fewest_dropped = exact_places > scale ? exact_places - scale : 1;
  uint64_t mantissa = units;
  if (fraction >= kCarryFrom[std::min(fewest_dropped, kCarryTableSize - 1)]) {
    ++mantissa;
  } else if (fraction >= kNoCarryBelow) {
    return false;
  }
  strip_zeros(mantissa, scale);
  out = Decimal::from_parts(mantissa, scale, negative);
  return true;
}

std::optional<Decimal> price_expansion(double value) noexcept {
  if (!std::isfinite(value)) return std::nullopt;
  bool negative = std::signbit(value);
  if (value == 0) return Decimal::from_parts(0, 0, negative);

  uint64_t bits = std::bit_cast<uint64_t>(value);
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // value = binary * 2^exponent exactly.
  uint64_t binary = biased == 0 ? fraction : (fraction | (uint64_t{1} << 52));
  int exponent = biased == 0 ? -1074 : biased - 1075;

  if (exponent >= 0) {
    // An integer: it either fits 96 bits exactly or the conversion fails.
    int length = 64 - std::countl_zero(binary);
    if (length + exponent > 96) return std::nullopt;
    return Decimal::from_parts(u128(binary) << exponent, 0, negative);
  }

  // binary * 2^-halvings: each halving is either exact (an even mantissa shifts right), or
  // m * 5 / 10 (one decimal place more), or, once m * 5 would pass 96 bits, a shift right that
  // drops the lowest binary digit.
  int halvings = -exponent;
  int zeros = std::min(std::countr_zero(binary), halvings);
  u128 m = binary >> zeros;
  halvings -= zeros;
  // m is odd now, and stays odd while it is multiplied by 5: take those steps at once. 5^j is
  // below 2^(2.33 j), so 3/7 of the free bits is a count that surely fits; then try one more.
  int free_bits = 96 - (64 - std::countl_zero(static_cast<uint64_t>(m)));
  int most = std::min(halvings, static_cast<int>(kMaxPow5));
  int fives = std::min(most, free_bits * 3 / 7);
  while (fives < most && m <= kPow5Limit[static_cast<std::size_t>(fives) + 1]) ++fives;
  m *= kPow5[static_cast<std::size_t>(fives)];
  uint32_t scale = static_cast<uint32_t>(fives);
  halvings -= fives;
  for (; halvings > 0; --halvings) {  // near 96 bits: one binary place at a time
    bool times_five = (m & 1) != 0 && m <= kPow5Limit[1];
    m = times_five ? m * 5 : m >> 1;
    scale += times_five ? 1 : 0;
  }

  // Beyond 28 places, and then while the mantissa holds more digits than a double carries, drop
  // places rounding half up; chains of up to 19 places go in one division.
  uint32_t dropped = 0;
  while (scale - dropped > Decimal::kMaxScale) {
    uint32_t step = std::min(scale - dropped - Decimal::kMaxScale, decimal_detail::kLimbDigits);
    m = drop_places_half_up(m, step);
    dropped += step;
  }
  if (scale > dropped && m >= kSignificantLimit) {
    // The fewest places k after which floor(m / 10^k) < 2^52; m < 2^96 bounds k by 14.
    uint32_t k = 1;
    while (k < scale - dropped && m >= kSignificantLimit * kPow10[k]) ++k;
    m = drop_places_half_up(m, k);
    dropped += k;
    if (m >= kSignificantLimit && scale > dropped) {  // the carry made exactly 2^52
      m = drop_places_half_up(m, 1);
      ++dropped;
    }
  }
  scale -= dropped;

  // Fewer than 2^52 now unless the scale is 0: 64-bit arithmetic strips the trailing zeros.
  if (scale > 0) {
    uint64_t narrow = static_cast<uint64_t>(m);
    while (scale > 0 && narrow % 10 == 0) {
      narrow /= 10;
      --scale;
    }
    m = narrow;
  }
  return Decimal::from_parts(m, scale, negative);
}

}  // namespace decimal_detail

std::optional<Decimal> decimal_from_price(double value) noexcept {
  if (Decimal fast; decimal_detail::price_short_cut(value, fast)) return fast;
  return decimal_detail::price_expansion(value);
}

}  // namespace kavo
