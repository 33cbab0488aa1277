/*
 * Renders a nanosecond count as readable units. duration_text splits it into whole seconds and a
 * sub-second fraction, peels years, months, days, h, m and s off the seconds by successive
 * remainders and ms, us and ns off the fraction, and hands each part to append_part. For example,
 * 3'725'000'000'001 ns is 3725 s plus 1 ns: 1h 2m 5s 1ns.
 */
#include "src/helpers/time/duration.hpp"

#include <string_view>

namespace kavo {
namespace {

constexpr uint64_t kSecondsPerYear = 31'557'600;  // 365.25 days
constexpr uint64_t kSecondsPerMonth = 2'630'016;  // 30.44 days

void append_part(std::string& out, uint64_t value, std::string_view unit, bool plural) {
  // Zero parts are skipped, so a space is only ever written between two parts that are present.
  if (value == 0) return;
  if (!out.empty()) out.push_back(' ');
  out.append(std::to_string(value)).append(unit);
  if (plural && value > 1) out.push_back('s');
}

}  // namespace

std::string duration_text(uint64_t nanos) {
  if (nanos == 0) return "0s";
  const uint64_t seconds = nanos / 1'000'000'000;
  const uint64_t fraction = nanos % 1'000'000'000;
  // Months are counted within the remainder of the year, days within that of the month.
  const uint64_t year_rest = seconds % kSecondsPerYear;
  const uint64_t month_rest = year_rest % kSecondsPerMonth;
  const uint64_t day_rest = month_rest % 86'400;

  std::string out;
  append_part(out, seconds / kSecondsPerYear, "year", true);
  append_part(out, year_rest / kSecondsPerMonth, "month", true);
  append_part(out, month_rest / 86'400, "day", true);
  append_part(out, day_rest / 3600, "h", false);
  append_part(out, day_rest % 3600 / 60, "m", false);
  append_part(out, day_rest % 60, "s", false);
  append_part(out, fraction / 1'000'000, "ms", false);
  append_part(out, fraction / 1000 % 1000, "us", false);
  append_part(out, fraction % 1000, "ns", false);
  return out;
}

}  // namespace kavo
