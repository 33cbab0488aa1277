#pragma once
// The two paths of decimal_from_price, apart, for the tests that hold the short cut against the full
// expansion over many floats. Engine code calls decimal_from_price (decimal.hpp).
#include <optional>

#include "src/types/base/decimal.hpp"

namespace kavo::decimal_detail {

// True with `out` set when the short cut can answer; false leaves the value to the expansion.
bool price_short_cut(double value, Decimal& out) noexcept;

// The conversion by the float's full binary expansion: exact, slower, and the definition of the result.
std::optional<Decimal> price_expansion(double value) noexcept;

}  // namespace kavo::decimal_detail
