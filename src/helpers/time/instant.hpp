#pragma once
// An instant is a UTC moment with nanoseconds plus the fixed offset it is shown at. The engine
// keeps every time this way (parsed times, the run's period and clock, times from timestamps);
// only presentation looks at the offset, ordering and arithmetic never do.
#include <cstdint>
#include <optional>
#include <string>

namespace kavo {

inline constexpr uint32_t kNanosPerSecond = 1'000'000'000;
inline constexpr int64_t kSecondsPerDay = 86'400;
inline constexpr int32_t kMaxOffset = 86'399;  // a fixed offset is less than a day either way

// The system's one zone: UTC+8, with no rules and no database behind it.
inline constexpr int32_t kZoneOffset = 28'800;

// The calendar: proleptic Gregorian, UTC dates from -262144-01-01 to 262143-12-31.
inline constexpr int64_t kMinYear = -262'144;
inline constexpr int64_t kMaxYear = 262'143;

struct Instant {
  int64_t seconds = 0;  // UTC seconds since 1970-01-01 00:00:00 (may be negative)
  uint32_t nanos = 0;   // 0..999'999'999, or 1e9..1'999'999'999 during a leap second
  int32_t offset = 0;   // seconds east of UTC, -86399..86399
};

// Wall-clock fields at some offset. A leap second reads as second 59 with nanos >= 1e9.
struct CivilTime {
  int64_t year;
  uint32_t month, day, hour, minute, second, nanos;
};

// ---- Calendar ----

bool is_leap_year(int64_t year) noexcept;
uint32_t days_in_month(int64_t year, uint32_t month) noexcept;  // month 1..12
// Days since 1970-01-01 of a valid date; exact for any year that fits the calendar many times over.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) noexcept;
struct CivilDate {
  int64_t year;
  uint32_t month, day;
};
CivilDate civil_from_days(int64_t days) noexcept;

// ---- Instants ----

// True when the fields keep the invariants above and the UTC date lies within the calendar.
bool valid_instant(const Instant& t) noexcept;

// Fields at the instant's own offset.
CivilTime wall_clock(const Instant& t) noexcept;

// The instant whose wall clock at `offset` reads `wall`. A leap second may be given either as
// second 60 or as second 59 with nanos >= 1e9. nullopt for fields that name no time, an offset
// of a day or more, or a UTC date outside the calendar.
std::optional<Instant> instant_from_civil(const CivilTime& wall, int32_t offset) noexcept;

// Unix timestamps, split with floor division so that -1 ms is 999 ms into the second before
// the epoch. The results carry the offset +08:00.
std::optional<Instant> instant_from_millis(int64_t millis) noexcept;  // nullopt beyond the calendar
Instant instant_from_nanos(int64_t nanos) noexcept;  // every int64 lies within the calendar

// UTC nanoseconds since the epoch; nullopt when that count does not fit an int64
// (before 1677-09-21 or after 2262-04-11).
std::optional<int64_t> to_unix_nanos(const Instant& t) noexcept;

// `t` moved by `delta` seconds, offset kept. Moving away from a leap second first folds it into
// second 59 of its minute, so 23:59:60.5 plus 60 s is 00:00:59.5 (the run loop steps this way).
// nullopt when the result leaves the calendar.
std::optional<Instant> add_seconds(const Instant& t, int64_t delta) noexcept;

// Whole minutes from `from` to `to`, truncated toward zero (negative when `to` is earlier).
// A leap second lying between the two counts as a real second.
int64_t minutes_between(const Instant& from, const Instant& to) noexcept;

// -1, 0 or 1 by UTC time, nanoseconds included; the offset plays no part.
int compare(const Instant& a, const Instant& b) noexcept;

// The form used inside messages: "2024-01-02 00:00:00 +08:00". The fraction appears only when
// non-zero, as 3, 6 or 9 digits, whichever is exact; a leap second shows as second 60; the offset
// gets a seconds part only when it has one; years outside 0..9999 carry a sign.
std::string instant_text(const Instant& t);

// "YYYY-MM-DD HH:MM:SS" of wall-clock fields; years outside 0..9999 carry a sign and at least four
// digits. Shared by the message form, the console's time stamps and the log messages.
void append_date_time(std::string& out, int64_t year, uint32_t month, uint32_t day, uint32_t hour,
                      uint32_t minute, uint32_t second);

// Offset as "+08:00", or "+05:30:15" when it has a seconds part (also the text of %Z).
void append_offset_text(std::string& out, int32_t offset);

}  // namespace kavo
