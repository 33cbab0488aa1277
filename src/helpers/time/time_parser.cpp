#include "src/helpers/time/time_parser.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "src/util/messages.hpp"

namespace kavo {
namespace {

// ---- Completion ----

struct Completion {
  size_t length;
  std::string_view suffix;
};

// Shortened inputs are completed to the full pattern before parsing, so one parser serves all
// of them; the lengths are bytes of the UTF-8 text.
constexpr std::array<Completion, 6> kDashCompletions{{{7, "-01 00:00:00.000"},
                                                      {10, " 00:00:00.000"},
                                                      {13, ":00:00.000"},
                                                      {16, ":00.000"},
                                                      {19, ".000"},
                                                      {23, ""}}};
constexpr std::array<Completion, 7> kCompactCompletions{{{4, "0101000000000"},
                                                         {6, "01000000000"},
                                                         {8, "000000000"},
                                                         {10, "0000000"},
                                                         {12, "00000"},
                                                         {14, "000"},
                                                         {17, ""}}};

template <size_t N>
const Completion* find_completion(const std::array<Completion, N>& table, size_t length) {
  for (const Completion& row : table) {
    if (row.length == length) return &row;
  }
  return nullptr;
}

// ---- Scanning ----

enum class ParseError : unsigned char { None, Invalid, TooShort, TooLong, OutOfRange };

const char* parse_error_text(ParseError error) {
  switch (error) {
    case ParseError::Invalid: return msg::kTimeInvalidCharacters;
    case ParseError::TooShort: return msg::kTimePrematureEnd;
    case ParseError::TooLong: return msg::kTimeTrailingInput;
    case ParseError::OutOfRange: return msg::kTimeOutOfRange;
    case ParseError::None: break;
  }
  return "";
}

// Byte length of the Unicode white-space character at the front of `s`, 0 if there is none.
// Fields may be preceded by any white space, not only ASCII.
size_t whitespace_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  }
  if (s.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  const auto b2 = static_cast<unsigned char>(s[2]);
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  if (b0 == 0xE2 && b1 == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
    return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  return 0;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool at_end() const { return rest_.empty(); }

  void skip_whitespace() {
    while (size_t n = whitespace_length(rest_)) rest_.remove_prefix(n);
  }

  // Between `min` and `max` digits; stops at the first non-digit once `min` are read.
  ParseError number(size_t min, size_t max, int64_t& value) {
    if (rest_.size() < min) return ParseError::TooShort;
    value = 0;
    size_t count = 0;
    while (count < max && count < rest_.size()) {
      const char c = rest_[count];
      if (c < '0' || c > '9') {
        if (count < min) return ParseError::Invalid;
        break;
      }
      if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
        return ParseError::OutOfRange;
      }
      ++count;
    }
    rest_.remove_prefix(count);
    return ParseError::None;
  }

  ParseError literal(char c) {
    if (rest_.empty()) return ParseError::TooShort;
    if (rest_.front() != c) return ParseError::Invalid;
    rest_.remove_prefix(1);
    return ParseError::None;
  }

  // %Y: a sign makes the digit count unbounded; without one, up to four digits are read.
  ParseError year(int64_t& value) {
    skip_whitespace();
    ParseError error;
    if (!rest_.empty() && (rest_.front() == '-' || rest_.front() == '+')) {
      const bool negative = rest_.front() == '-';
      rest_.remove_prefix(1);
      error = number(1, std::numeric_limits<size_t>::max(), value);
      if (negative) value = -value;
    } else {
      error = number(1, 4, value);
    }
    if (error != ParseError::None) return error;
    // Years are 32-bit fields; the tighter calendar bound is checked with the whole date.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
      return ParseError::OutOfRange;
    }
    return ParseError::None;
  }

  // %m %d %H %M %S: one or two digits, checked against the field's range at once.
  ParseError field(int64_t low, int64_t high, uint32_t& out) {
    skip_whitespace();
    int64_t value = 0;
    if (ParseError error = number(1, 2, value); error != ParseError::None) return error;
    if (value < low || value > high) return ParseError::OutOfRange;
    out = static_cast<uint32_t>(value);
    return ParseError::None;
  }

  // %3f: exactly three digits.
  ParseError millis(uint32_t& out) {
    int64_t value = 0;
    if (ParseError error = number(3, 3, value); error != ParseError::None) return error;
    out = static_cast<uint32_t>(value);
    return ParseError::None;
  }

  // %.3f: optional; present only when a dot follows.
  ParseError dot_millis(uint32_t& out) {
    if (rest_.empty() || rest_.front() != '.') return ParseError::None;
    rest_.remove_prefix(1);
    return millis(out);
  }

 private:
  std::string_view rest_;
};

// ---- Patterns ----

struct Fields {
  int64_t year = 0;
  uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
};

#define KV_SCAN(expr)                                  \
  do {                                                 \
    if (ParseError e_ = (expr); e_ != ParseError::None) return e_; \
  } while (0)

// "%Y-%m-%d %H:%M:%S%.3f"; the space matches any run of white space, even none.
ParseError scan_dash(Scanner& in, Fields& f) {
  KV_SCAN(in.year(f.year));
  KV_SCAN(in.literal('-'));
  KV_SCAN(in.field(1, 12, f.month));
  KV_SCAN(in.literal('-'));
  KV_SCAN(in.field(1, 31, f.day));
  in.skip_whitespace();
  KV_SCAN(in.field(0, 23, f.hour));
  KV_SCAN(in.literal(':'));
  KV_SCAN(in.field(0, 59, f.minute));
  KV_SCAN(in.literal(':'));
  KV_SCAN(in.field(0, 60, f.second));
  return in.dot_millis(f.millis);
}

// "%Y%m%d%H%M%S%3f"
ParseError scan_compact(Scanner& in, Fields& f) {
  KV_SCAN(in.year(f.year));
  KV_SCAN(in.field(1, 12, f.month));
  KV_SCAN(in.field(1, 31, f.day));
  KV_SCAN(in.field(0, 23, f.hour));
  KV_SCAN(in.field(0, 59, f.minute));
  KV_SCAN(in.field(0, 60, f.second));
  return in.millis(f.millis);
}

#undef KV_SCAN

ParseError scan(std::string_view text, bool dash, Fields& f) {
  Scanner in(text);
  if (ParseError error = dash ? scan_dash(in, f) : scan_compact(in, f); error != ParseError::None) {
    return error;
  }
  if (!in.at_end()) return ParseError::TooLong;
  if (f.year < kMinYear || f.year > kMaxYear) return ParseError::OutOfRange;
  if (f.day > days_in_month(f.year, f.month)) return ParseError::OutOfRange;
  return ParseError::None;
}

Status invalid_time_string(std::string_view s) {
  return Status::runtime(msg::invalid_time_string(s));
}

}  // namespace

Result<Instant> parse_time_string(std::string_view s) {
  const bool dash = s.find('-') != std::string_view::npos;
  const Completion* completion = dash ? find_completion(kDashCompletions, s.size())
                                      : find_completion(kCompactCompletions, s.size());
  if (completion == nullptr) return invalid_time_string(s);

  std::string text;
  text.reserve(s.size() + completion->suffix.size());
  text.append(s).append(completion->suffix);

  Fields f;
  if (ParseError error = scan(text, dash, f); error != ParseError::None) {
    return Status::runtime(parse_error_text(error));
  }
  // Second 60 is a leap second; instant_from_civil keeps it as second 59 plus a whole second.
  const CivilTime wall{f.year, f.month, f.day, f.hour, f.minute, f.second, f.millis * 1'000'000u};
  std::optional<Instant> instant = instant_from_civil(wall, kZoneOffset);
  if (!instant) return invalid_time_string(s);
  return *instant;
}

}  // namespace kavo
