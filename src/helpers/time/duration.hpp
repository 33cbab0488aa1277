#pragma once
// Elapsed times in log lines ("回测完成. 耗时: 2s 5ms"): short enough to read at a glance, exact
// down to the nanosecond.
#include <cstdint>
#include <string>

namespace kavo {

// "0s" for zero; otherwise the non-zero parts largest first, separated by single spaces:
// years of 365.25 days ("year"), months of 30.44 days ("month"), days ("day"), then h, m, s, ms,
// us, ns. The three long units take a plural "s" above 1: "1m 5s 120ms 7us 250ns", "2days 3h".
std::string duration_text(uint64_t nanos);

}  // namespace kavo
