// Opening prices arrive as 64-bit floats. Their exact binary expansion carries digits that the
// exchange never quoted (0.1 is 0.1000000000000000055511151231257827...), so the conversion keeps
// about as many significant digits as a double holds: a mantissa below 2^52 unless the scale is 0.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "src/types/base/decimal.hpp"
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

}  // namespace

std::optional<Decimal> decimal_from_price(double value) noexcept {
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

}  // namespace kavo
