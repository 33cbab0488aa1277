#pragma once
// The time strings that `begin`, `end` and Context.str_to_time accept: a UTC+8 wall-clock time,
// written either with separators ("2024-03-05 14:30:15.250") or compact ("20240305143015250"),
// any trailing fields left off ("2024-03", "2024"). Missing month and day read as 01, missing
// time fields as zero.
#include <string_view>

#include "src/helpers/time/instant.hpp"
#include "src/util/status.hpp"

namespace kavo {

// The instant at offset +08:00, or Status::runtime with msg::invalid_time_string (a length that
// completes to neither form, or a UTC date outside the calendar) or one of the msg::kTime... texts.
Result<Instant> parse_time_string(std::string_view s);

}  // namespace kavo
