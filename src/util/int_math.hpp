#pragma once
// Integer division rounded toward negative infinity, as calendars and clocks need it: C++'s / rounds
// toward zero, which puts instants before 1970 into the wrong day.
#include <cstdint>

namespace kavo {

constexpr int64_t floor_div(int64_t a, int64_t b) noexcept {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The remainder that goes with floor_div: it has the sign of `b`.
constexpr int64_t floor_mod(int64_t a, int64_t b) noexcept { return a - floor_div(a, b) * b; }

}  // namespace kavo
