/*
 * Expands a strftime-style pattern for an Instant. format_time first computes every calendar value
 * once through fields_of: the wall clock at the instant's own offset, the weekday, the day of the
 * year and the ISO week-year. It passes these Fields to format_into, which walks the pattern.
 * Numeric specifiers go through numeric_field and append_number. Names, offsets and fractions are
 * written directly, and composite forms re-enter format_into with a fixed pattern. The first
 * specifier that cannot be formatted stops the walk, and format_time then returns an error instead
 * of the partial text.
 */
#include "src/helpers/time/time_format.hpp"

#include <cstdint>
#include <cstdio>

#include "src/util/int_math.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

// Indexed by Fields::weekday, where Monday = 0; the month tables below are indexed by month - 1.
constexpr const char* kShortWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kLongWeekdays[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
constexpr const char* kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};

// Monday = 0.
uint32_t weekday_of(int64_t days) { return static_cast<uint32_t>(floor_mod(days + 3, 7)); }

// ISO 8601 years have 53 weeks when they start on a Thursday, or on a Wednesday in a leap year.
uint32_t iso_weeks_in_year(int64_t year) {
  // With Monday = 0, the value 3 is Thursday and 2 is Wednesday. For example, 2020 is a leap year
  // starting on a Wednesday, so it gets 53 weeks.
  const uint32_t jan1 = weekday_of(days_from_civil(year, 1, 1));
  return (jan1 == 3 || (jan1 == 2 && is_leap_year(year))) ? 53 : 52;
}

// Every field a specifier may need, computed once per call.
struct Fields {
  CivilTime wall;
  int64_t utc_seconds;
  int32_t offset;
  uint32_t weekday;  // Monday = 0
  uint32_t ordinal;  // day of the year, 1..366
  int64_t iso_year;
  uint32_t iso_week;
};

// Weekday, ordinal and ISO week come from the wall-clock date rather than the UTC one, so they
// agree with the day and date that are printed.
Fields fields_of(const Instant& t) {
  Fields f{};
  f.wall = wall_clock(t);
  f.utc_seconds = t.seconds;
  f.offset = t.offset;
  const int64_t days = days_from_civil(f.wall.year, f.wall.month, f.wall.day);
  f.weekday = weekday_of(days);
  // Days since January 1 of the same wall-clock year, plus one, so January 1 is 1.
  f.ordinal = static_cast<uint32_t>(days - days_from_civil(f.wall.year, 1, 1) + 1);
  // The ISO week is (ordinal - ISO weekday + 10) / 7, with the ISO weekday in 1..7. The numerator
  // is at least 4, so integer division floors. For example, January 1 on a Friday (weekday 4)
  // gives (1 - 5 + 10) / 7 = 0, which is the last week of the previous year.
  const int64_t week = (int64_t{f.ordinal} - (f.weekday + 1) + 10) / 7;
  f.iso_year = f.wall.year;
  if (week < 1) {
    f.iso_year = f.wall.year - 1;
    f.iso_week = iso_weeks_in_year(f.iso_year);
  } else if (week > iso_weeks_in_year(f.wall.year)) {
    f.iso_year = f.wall.year + 1;
    f.iso_week = 1;
  } else {
    f.iso_week = static_cast<uint32_t>(week);
  }
  return f;
}

// ---- Numbers ----

enum class Pad : unsigned char { None, Zero, Space };

// The sign counts toward the width ("-05" at width 3). Years outside 0..9999 always carry a sign
// and get one more column, so that they read unambiguously ("+10000", "-0001").
// Decimal digits of `value` right-aligned in `width` columns filled with `fill`.
void append_unsigned(std::string& out, uint64_t value, int width, char fill) {
  // Twenty characters hold the largest uint64. The do-while writes "0" for a zero value instead of
  // nothing.
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // A width smaller than the digit count adds no fill and never truncates.
  if (width > count) out.append(static_cast<size_t>(width - count), fill);
  while (count > 0) out.push_back(digits[--count]);
}

// For example, year 2024 at width 4 takes the unsigned path and gives "2024". Year -1 becomes
// width 5 and gives "-0001", and year 10000 gives "+10000". Century -1 (from year -50) is not
// year-like and prints "-1".
void append_number(std::string& out, int64_t value, int width, Pad pad, bool year_like) {
  const bool force_sign = year_like && (value < 0 || value > 9999);
  if (force_sign) ++width;
  // No padding means no fill at all, even where a sign is forced.
  if (pad == Pad::None) width = 0;
  if (value >= 0 && !force_sign) {  // every field but years and centuries before year 0
    append_unsigned(out, static_cast<uint64_t>(value), width, pad == Pad::Space ? ' ' : '0');
    return;
  }
  // The widths from numeric_field are single digits, and a long long with its sign needs 20
  // characters, so the result fits and n is its full length.
  char buffer[32];
  int n;
  if (pad == Pad::Zero) {
    // The "0" flag puts zeros between the sign and the digits, so -1 at width 5 gives "-0001".
    n = std::snprintf(buffer, sizeof buffer, force_sign ? "%+0*lld" : "%0*lld", width,
                      static_cast<long long>(value));
  } else {
    n = std::snprintf(buffer, sizeof buffer, force_sign ? "%+*lld" : "%*lld", width,
                      static_cast<long long>(value));
  }
  out.append(buffer, static_cast<size_t>(n));
}

void append_fixed_digits(std::string& out, uint32_t value, int digits) {
  append_unsigned(out, value, digits, '0');
}

// One numeric specifier: its default width and padding, whether it follows the year sign rule, and
// the value itself.
struct NumericField {
  int width;
  Pad pad;
  bool year_like;
  int64_t value;
};

// The numeric specifiers; false for any other character.
bool numeric_field(char c, const Fields& f, NumericField& field) {
  const CivilTime& w = f.wall;
  // Midnight and noon read as 12, and 13 reads as 1.
  const uint32_t hour12 = w.hour % 12 == 0 ? 12 : w.hour % 12;
  // Recounts the weekday from Sunday = 0, so Sunday (6) becomes 0 and Monday (0) becomes 1.
  const uint32_t from_sunday = (f.weekday + 1) % 7;
  switch (c) {
    case 'Y': field = {4, Pad::Zero, true, w.year}; return true;
    // Floor division and modulo keep the century and the two-digit year consistent before year 0.
    // For example, year -1 gives century -1 and %y 99.
    case 'C': field = {2, Pad::Zero, false, floor_div(w.year, 100)}; return true;
    case 'y': field = {2, Pad::Zero, false, floor_mod(w.year, 100)}; return true;
    case 'G': field = {4, Pad::Zero, true, f.iso_year}; return true;
    case 'g': field = {2, Pad::Zero, false, floor_mod(f.iso_year, 100)}; return true;
    case 'm': field = {2, Pad::Zero, false, w.month}; return true;
    case 'd': field = {2, Pad::Zero, false, w.day}; return true;
    case 'e': field = {2, Pad::Space, false, w.day}; return true;
    case 'j': field = {3, Pad::Zero, false, f.ordinal}; return true;
    case 'H': field = {2, Pad::Zero, false, w.hour}; return true;
    case 'k': field = {2, Pad::Space, false, w.hour}; return true;
    case 'I': field = {2, Pad::Zero, false, hour12}; return true;
    case 'l': field = {2, Pad::Space, false, hour12}; return true;
    case 'M': field = {2, Pad::Zero, false, w.minute}; return true;
    // A leap second reads 60.
    case 'S': field = {2, Pad::Zero, false, w.second + w.nanos / kNanosPerSecond}; return true;
    // Taken modulo a second, so the carry that marks a leap second shows up in %S but not here.
    case 'f': field = {9, Pad::Zero, false, w.nanos % kNanosPerSecond}; return true;
    // Weeks start on Sunday, and days before the first Sunday are week 0. For example, January 1
    // on a Saturday gives (1 - 6 + 6) / 7 = 0, while on a Sunday it gives (1 - 0 + 6) / 7 = 1.
    case 'U': field = {2, Pad::Zero, false, (int64_t{f.ordinal} - from_sunday + 6) / 7}; return true;
    // The same rule with weeks starting on Monday, so January 1 on a Monday is week 1.
    case 'W': field = {2, Pad::Zero, false, (int64_t{f.ordinal} - f.weekday + 6) / 7}; return true;
    case 'V': field = {2, Pad::Zero, false, f.iso_week}; return true;
    case 'u': field = {1, Pad::None, false, f.weekday + 1}; return true;
    case 'w': field = {1, Pad::None, false, from_sunday}; return true;
    // The quarter: months 1..3 give 1 and months 10..12 give 4.
    case 'q': field = {1, Pad::None, false, (w.month + 2) / 3}; return true;
    // UTC seconds since the epoch, unpadded; the value may be negative.
    case 's': field = {1, Pad::None, false, f.utc_seconds}; return true;
    default: return false;
  }
}

// ---- Offsets and fractions ----

enum class OffsetStyle : unsigned char { Hours, Minutes, MinutesColon, Seconds };

// A zero offset is written with "+".
void append_offset(std::string& out, int32_t offset, OffsetStyle style) {
  out.push_back(offset < 0 ? '-' : '+');
  const uint32_t magnitude = offset < 0 ? static_cast<uint32_t>(-offset) : static_cast<uint32_t>(offset);
  switch (style) {
    case OffsetStyle::Hours:
      // The hours style truncates, so +05:30 prints as "+05".
      append_fixed_digits(out, magnitude / 3600, 2);
      return;
    case OffsetStyle::Minutes:
    case OffsetStyle::MinutesColon: {
      // An offset with a seconds part shows the nearest minute.
      const uint32_t minutes = (magnitude + 30) / 60;
      append_fixed_digits(out, minutes / 60, 2);
      if (style == OffsetStyle::MinutesColon) out.push_back(':');
      append_fixed_digits(out, minutes % 60, 2);
      return;
    }
    case OffsetStyle::Seconds:
      append_fixed_digits(out, magnitude / 3600, 2);
      out.push_back(':');
      append_fixed_digits(out, magnitude / 60 % 60, 2);
      out.push_back(':');
      append_fixed_digits(out, magnitude % 60, 2);
      return;
  }
}

// Nothing for a whole second, else a dot and the shortest of 3, 6 or 9 digits that is exact.
void append_auto_fraction(std::string& out, uint32_t nanos) {
  // The modulo drops the whole-second carry of a leap second. For example, 250000000 gives ".250"
  // and 250500000 gives ".250500".
  nanos %= kNanosPerSecond;
  if (nanos == 0) return;
  out.push_back('.');
  if (nanos % 1'000'000 == 0) {
    append_fixed_digits(out, nanos / 1'000'000, 3);
  } else if (nanos % 1000 == 0) {
    append_fixed_digits(out, nanos / 1000, 6);
  } else {
    append_fixed_digits(out, nanos, 9);
  }
}

// Truncates rather than rounds, so 999999999 nanoseconds at three digits gives "999". Any digit
// character other than '3' or '6' writes nine digits.
void append_fraction(std::string& out, uint32_t nanos, char digits, bool dot) {
  nanos %= kNanosPerSecond;
  if (dot) out.push_back('.');
  switch (digits) {
    case '3': append_fixed_digits(out, nanos / 1'000'000, 3); break;
    case '6': append_fixed_digits(out, nanos / 1000, 6); break;
    default: append_fixed_digits(out, nanos, 9); break;
  }
}

void append_rfc3339(std::string& out, const Fields& f) {
  // The year goes through append_number, so years outside 0..9999 carry their sign. The seconds
  // below read 60 for a leap second.
  append_number(out, f.wall.year, 4, Pad::Zero, true);
  out.push_back('-');
  append_fixed_digits(out, f.wall.month, 2);
  out.push_back('-');
  append_fixed_digits(out, f.wall.day, 2);
  out.push_back('T');
  append_fixed_digits(out, f.wall.hour, 2);
  out.push_back(':');
  append_fixed_digits(out, f.wall.minute, 2);
  out.push_back(':');
  append_fixed_digits(out, f.wall.second + f.wall.nanos / kNanosPerSecond, 2);
  append_auto_fraction(out, f.wall.nanos);
  append_offset(out, f.offset, OffsetStyle::MinutesColon);
}

// ---- Pattern walk ----

// Appends the expansion of `fmt`; false on the first specifier that cannot be formatted.
bool format_into(std::string& out, const Fields& f, std::string_view fmt) {
  size_t i = 0;
  const size_t n = fmt.size();
  while (i < n) {
    // Literal text between specifiers is copied unchanged.
    const size_t percent = fmt.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, percent - i));
    i = percent + 1;
    // A "%" at the very end of the pattern fails the call.
    if (i >= n) return false;

    char c = fmt[i++];
    bool has_pad = false;
    Pad pad = Pad::None;
    if (c == '-' || c == '_' || c == '0') {
      has_pad = true;
      pad = c == '-' ? Pad::None : (c == '_' ? Pad::Space : Pad::Zero);
      // A padding flag at the very end of the pattern also fails.
      if (i >= n) return false;
      c = fmt[i++];
    }

    NumericField field{};
    if (numeric_field(c, f, field)) {
      // A flag overrides the specifier's own padding. For example, "%-d" on the 5th gives "5" and
      // "%_m" in March gives " 3".
      append_number(out, field.value, field.width, has_pad ? pad : field.pad, field.year_like);
      continue;
    }
    // Padding applies to single numbers only, not to names, offsets or composite forms.
    if (has_pad) return false;

    // The composite forms below expand to fixed patterns that always format.
    const std::string_view rest = fmt.substr(i);
    switch (c) {
      case 'a': out.append(kShortWeekdays[f.weekday]); break;
      case 'A': out.append(kLongWeekdays[f.weekday]); break;
      case 'b':
      case 'h': out.append(kShortMonths[f.wall.month - 1]); break;
      case 'B': out.append(kLongMonths[f.wall.month - 1]); break;
      case 'p': out.append(f.wall.hour < 12 ? "AM" : "PM"); break;
      case 'P': out.append(f.wall.hour < 12 ? "am" : "pm"); break;
      case 'c': format_into(out, f, "%a %b %e %H:%M:%S %Y"); break;
      case 'D':
      case 'x': format_into(out, f, "%m/%d/%y"); break;
      case 'F': format_into(out, f, "%Y-%m-%d"); break;
      case 'r': format_into(out, f, "%I:%M:%S %p"); break;
      case 'R': format_into(out, f, "%H:%M"); break;
      case 'T':
      case 'X': format_into(out, f, "%H:%M:%S"); break;
      case 'v': format_into(out, f, "%e-%b-%Y"); break;
      case '+': append_rfc3339(out, f); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '%': out.push_back('%'); break;
      case 'Z': append_offset_text(out, f.offset); break;
      case 'z': append_offset(out, f.offset, OffsetStyle::Minutes); break;
      // The colon count picks the offset style: "%:z" gives "+08:00", "%::z" gives "+08:00:00" and
      // "%:::z" gives "+08". The index skips the characters consumed after ':'.
      case ':':
        if (rest.starts_with("::z")) {
          append_offset(out, f.offset, OffsetStyle::Hours);
          i += 3;
        } else if (rest.starts_with(":z")) {
          append_offset(out, f.offset, OffsetStyle::Seconds);
          i += 2;
        } else if (rest.starts_with("z")) {
          append_offset(out, f.offset, OffsetStyle::MinutesColon);
          i += 1;
        } else {
          return false;
        }
        break;
      // "%.f" writes the shortest exact fraction; "%.3f", "%.6f" and "%.9f" write a dot and a
      // fixed number of digits.
      case '.':
        if (rest.starts_with("f")) {
          append_auto_fraction(out, f.wall.nanos);
          i += 1;
        } else if (rest.size() >= 2 && (rest[0] == '3' || rest[0] == '6' || rest[0] == '9') &&
                   rest[1] == 'f') {
          append_fraction(out, f.wall.nanos, rest[0], true);
          i += 2;
        } else {
          return false;
        }
        break;
      // "%3f", "%6f" and "%9f" write fixed digits without the dot and must be followed by 'f'.
      case '3':
      case '6':
      case '9':
        if (!rest.starts_with("f")) return false;
        append_fraction(out, f.wall.nanos, c, false);
        i += 1;
        break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string> format_time(const Instant& t, std::string_view fmt) {
  const Fields f = fields_of(t);
  std::string out;
  // The extra 16 bytes are only a size guess; longer output simply grows the string.
  out.reserve(fmt.size() + 16);
  if (!format_into(out, f, fmt)) {
    // The error names the whole pattern, not the specifier that failed.
    return Status::value_error(msg::invalid_format_string(fmt));
  }
  return out;
}

}  // namespace kavo
