/*
 * Implements the proleptic Gregorian calendar and instant arithmetic on top of two conversions:
 * days_from_civil_impl turns a date into days since 1970-01-01, and civil_from_days inverts it.
 * Conversions between Instant and wall-clock fields use floor division, so negative seconds fall
 * on the right day. The calendar bounds kMinSeconds and kMaxSeconds are computed at compile time
 * from the same conversion. A leap second travels as second 59 with nanos of 1e9 or more;
 * instant_from_civil, add_seconds and instant_text translate between that form and second 60.
 */
#include "src/helpers/time/instant.hpp"

#include <cstdio>

#include "src/util/int_math.hpp"

namespace kavo {
namespace {

// Days since 1970-01-01 by eras of 400 years (146097 days), which makes the Gregorian rules
// periodic; March-based years put the leap day at the end of the year.
constexpr int64_t days_from_civil_impl(int64_t year, uint32_t month, uint32_t day) noexcept {
  // For example, 2000-03-01 gives y 2000, era 5, year_of_era 0, month_index 0 and day_of_year 0,
  // so the result is 5 * 146097 - 719468 = 11017 days.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = floor_div(y, 400);
  const int64_t year_of_era = y - era * 400;
  const int64_t month_index = month > 2 ? month - 3 : month + 9;
  // Days before the month in a March-based year: month_index 1 (April) gives 155 / 5 = 31.
  const int64_t day_of_year = (153 * month_index + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 is what 1970-01-01 itself produces before this subtraction, so that date maps to day 0.
  return era * 146097 + day_of_era - 719468;
}

// UTC seconds of the first and last second of the calendar.
constexpr int64_t kMinSeconds = days_from_civil_impl(kMinYear, 1, 1) * kSecondsPerDay;
// 86'399 makes this the last second of the last day.
constexpr int64_t kMaxSeconds = days_from_civil_impl(kMaxYear, 12, 31) * kSecondsPerDay + 86'399;

constexpr bool in_calendar(int64_t utc_seconds) noexcept {
  return utc_seconds >= kMinSeconds && utc_seconds <= kMaxSeconds;
}

// Only the last two decimal digits of v are written.
void append_two_digits(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

// ---- Calendar ----

bool is_leap_year(int64_t year) noexcept {
  // Year 0 and 1600 are leap years, 1900 is not.
  return floor_mod(year, 4) == 0 && (floor_mod(year, 100) != 0 || floor_mod(year, 400) == 0);
}

uint32_t days_in_month(int64_t year, uint32_t month) noexcept {
  static constexpr uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // The modulo keeps any month value inside the twelve-entry table.
  return kDays[(month - 1) % 12];
}

int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) noexcept {
  return days_from_civil_impl(year, month, day);
}

CivilDate civil_from_days(int64_t days) noexcept {
  // Shifts the epoch to the March-based year 0, the inverse of days_from_civil_impl: 11017 gives z
  // 730485, era 5, day_of_era 0, and so 2000-03-01.
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t day_of_era = z - era * 146097;
  // The three divisions remove the leap days counted so far, so that dividing by 365 gives the
  // year within the era, even for day 146096, the era's last day, which maps to year 399.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Indexes 10 and 11 are January and February, which belong to the next calendar year; hence the
  // +1 in the returned year.
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<uint32_t>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const auto month = static_cast<uint32_t>(month_index < 10 ? month_index + 3 : month_index - 9);
  return CivilDate{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// ---- Instants ----

bool valid_instant(const Instant& t) noexcept {
  return t.nanos < 2 * kNanosPerSecond && t.offset >= -kMaxOffset && t.offset <= kMaxOffset &&
         in_calendar(t.seconds);
}

CivilTime wall_clock(const Instant& t) noexcept {
  // With floor_div, local -1 becomes day -1 at second 86399, that is 1969-12-31 23:59:59.
  const int64_t local = t.seconds + t.offset;
  const int64_t days = floor_div(local, kSecondsPerDay);
  const auto second_of_day = static_cast<uint32_t>(local - days * kSecondsPerDay);
  const CivilDate date = civil_from_days(days);
  return CivilTime{date.year,          date.month,         date.day, second_of_day / 3600,
                   second_of_day / 60 % 60, second_of_day % 60, t.nanos};
}

std::optional<Instant> instant_from_civil(const CivilTime& wall, int32_t offset) noexcept {
  if (offset < -kMaxOffset || offset > kMaxOffset) return std::nullopt;
  // The wall date may lie one day outside the UTC calendar; anything further is refused before
  // the day count could overflow.
  if (wall.year < kMinYear - 1 || wall.year > kMaxYear + 1) return std::nullopt;
  if (wall.month < 1 || wall.month > 12) return std::nullopt;
  if (wall.day < 1 || wall.day > days_in_month(wall.year, wall.month)) return std::nullopt;
  if (wall.hour > 23 || wall.minute > 59) return std::nullopt;
  uint32_t second = wall.second;
  uint32_t nanos = wall.nanos;
  // Second 60 is folded into the internal form: 23:59:60.5 becomes second 59 with nanos
  // 1'500'000'000. Nanos of 1e9 or more are accepted only on second 59.
  if (second == 60 && nanos < kNanosPerSecond) {
    second = 59;
    nanos += kNanosPerSecond;
  } else if (second > 59 || nanos >= 2 * kNanosPerSecond ||
             (nanos >= kNanosPerSecond && second != 59)) {
    return std::nullopt;
  }
  const int64_t local = days_from_civil(wall.year, wall.month, wall.day) * kSecondsPerDay +
                        wall.hour * 3600 + wall.minute * 60 + second;
  // Offsets are east of UTC, so 08:00 at +28800 is 00:00 UTC; the calendar check comes only after
  // this, because the wall date may lie one day outside it.
  const int64_t utc = local - offset;
  if (!in_calendar(utc)) return std::nullopt;
  return Instant{utc, nanos, offset};
}

std::optional<Instant> instant_from_millis(int64_t millis) noexcept {
  // For example, -1 ms gives seconds -1 and nanos 999'000'000.
  const int64_t seconds = floor_div(millis, 1000);
  if (!in_calendar(seconds)) return std::nullopt;
  // The remainder lies in 0..999, so the product fits a uint32.
  const auto nanos = static_cast<uint32_t>(millis - seconds * 1000) * 1'000'000u;
  return Instant{seconds, nanos, kZoneOffset};
}

Instant instant_from_nanos(int64_t nanos) noexcept {
  const int64_t seconds = floor_div(nanos, kNanosPerSecond);
  return Instant{seconds, static_cast<uint32_t>(nanos - seconds * kNanosPerSecond), kZoneOffset};
}

std::optional<int64_t> to_unix_nanos(const Instant& t) noexcept {
  // Before the epoch, count from one second later so that the product does not overflow when
  // the sum still fits (the earliest int64 instant has seconds * 1e9 below INT64_MIN).
  int64_t seconds = t.seconds;
  int64_t nanos = t.nanos;
  // Seconds -1 with nanos 5 become 0 and 5 - 1e9, giving -999'999'995.
  if (seconds < 0) {
    ++seconds;
    nanos -= kNanosPerSecond;
  }
  int64_t count = 0;
  if (__builtin_mul_overflow(seconds, int64_t{kNanosPerSecond}, &count) ||
      __builtin_add_overflow(count, nanos, &count)) {
    return std::nullopt;
  }
  return count;
}

std::optional<Instant> add_seconds(const Instant& t, int64_t delta) noexcept {
  Instant out = t;
  // A delta of 0 leaves a leap second untouched. Moving back from 23:59:60.5 by 1 starts at
  // 00:00:00.5 and yields 23:59:59.5.
  if (out.nanos >= kNanosPerSecond && delta != 0) {
    out.nanos -= kNanosPerSecond;
    // Going back from 23:59:60.x starts from 00:00:00.x, going forward from 23:59:59.x.
    if (delta < 0) ++out.seconds;
  }
  if (__builtin_add_overflow(out.seconds, delta, &out.seconds) || !in_calendar(out.seconds)) {
    return std::nullopt;
  }
  return out;
}

int64_t minutes_between(const Instant& from, const Instant& to) noexcept {
  // Measured on the scale of to_unix_nanos (seconds * 1e9 + nanos), so that this agrees with the
  // candle window arithmetic, which is done in int64 nanoseconds. A calendar-wide span overflows
  // an int64 count of nanoseconds, hence whole seconds plus a fraction in [0, 1e9).
  const int64_t nanos = int64_t{to.nanos} - int64_t{from.nanos};
  // Example: the seconds equal, from.nanos 900'000'000 and to.nanos 100'000'000 give nanos
  // -800'000'000, seconds -1 and fraction 200'000'000. The line below raises seconds to 0, so the
  // result is 0 minutes.
  int64_t seconds = to.seconds - from.seconds + floor_div(nanos, kNanosPerSecond);
  const int64_t fraction = floor_mod(nanos, kNanosPerSecond);
  if (seconds < 0 && fraction > 0) ++seconds;  // truncate toward zero, not down
  return seconds / 60;
}

int compare(const Instant& a, const Instant& b) noexcept {
  // The offset is ignored, so the same UTC moment at two offsets compares equal.
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  if (a.nanos != b.nanos) return a.nanos < b.nanos ? -1 : 1;
  return 0;
}

void append_offset_text(std::string& out, int32_t offset) {
  out.push_back(offset < 0 ? '-' : '+');
  // The magnitude is at most kMaxOffset, so the negation cannot overflow.
  const uint32_t magnitude = offset < 0 ? static_cast<uint32_t>(-offset) : static_cast<uint32_t>(offset);
  append_two_digits(out, magnitude / 3600);
  out.push_back(':');
  append_two_digits(out, magnitude / 60 % 60);
  // 19800 gives "+05:30"; 19815 gives "+05:30:15".
  if (magnitude % 60 != 0) {
    out.push_back(':');
    append_two_digits(out, magnitude % 60);
  }
}

void append_date_time(std::string& out, int64_t year, uint32_t month, uint32_t day, uint32_t hour,
                      uint32_t minute, uint32_t second) {
  char buffer[32];
  // Years outside 0..9999 take a sign and at least four digits: -1 becomes "-0001" and 10000
  // becomes "+10000".
  const int n = year >= 0 && year <= 9999
                    ? std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year))
                    : std::snprintf(buffer, sizeof buffer, "%+05lld", static_cast<long long>(year));
  out.append(buffer, static_cast<size_t>(n));
  out.push_back('-');
  append_two_digits(out, month);
  out.push_back('-');
  append_two_digits(out, day);
  out.push_back(' ');
  append_two_digits(out, hour);
  out.push_back(':');
  append_two_digits(out, minute);
  out.push_back(':');
  append_two_digits(out, second);
}

std::string instant_text(const Instant& t) {
  const CivilTime wall = wall_clock(t);
  char buffer[48];
  int n;
  std::string out;
  const bool leap = wall.nanos >= kNanosPerSecond;
  // The leap second's internal second 59 is shown as 60.
  append_date_time(out, wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second + (leap ? 1 : 0));
  const uint32_t fraction = wall.nanos % kNanosPerSecond;
  if (fraction != 0) {
    // Picks the shortest exact form: 120'000'000 gives ".120", 120'500'000 gives ".120500".
    if (fraction % 1'000'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03u", fraction / 1'000'000);
    } else if (fraction % 1000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06u", fraction / 1000);
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09u", fraction);
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  out.push_back(' ');
  append_offset_text(out, t.offset);
  return out;
}

}  // namespace kavo
