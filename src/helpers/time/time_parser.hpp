#pragma once
// The time strings that `begin`, `end` and Context.str_to_time accept: a UTC+8 wall-clock time,
// written either with separators ("2024-03-05 14:30:15.250") or compact ("20240305143015250"),
// any trailing fields left off ("2024-03", "2024"). Missing month and day read as 01, missing
// time fields as zero.
#include <string_view>

#include "src/helpers/time/instant.hpp"
#include "src/util/status.hpp"

namespace kavo {

// The instant at offset +08:00, or Status::runtime with one of: "无效时间字符串: <s>" (a length
// that completes to neither form, or a UTC date outside the calendar), "input contains invalid
// characters", "premature end of input", "trailing input", "input is out of range".
Result<Instant> parse_time_string(std::string_view s);

}  // namespace kavo
