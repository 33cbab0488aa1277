#pragma once
// strftime-style formatting of an instant at its own offset (Context.time_to_str and the time
// stamp of log lines). Names are English and fixed, as in the C locale; zones have no names, so
// %Z writes the offset.
#include <string>
#include <string_view>

#include "src/helpers/time/instant.hpp"
#include "src/util/status.hpp"

namespace kavo {

// Specifiers: the POSIX set (%a %A %b %B %c %C %d %D %e %F %g %G %h %H %I %j %m %M %n %p %r %R
// %S %t %T %u %U %V %w %W %x %X %y %Y %z %%), %Z, %:z %::z %:::z, %k %l %P %q %s %v %+, and the
// fractions %f %3f %6f %9f %.3f %.6f %.9f %.f. A "-", "_" or "0" after "%" sets the padding of a
// numeric specifier to none, spaces or zeros.
//
// Any other specifier, a padding flag before a non-numeric one, or a "%" that ends the pattern
// fails the whole call with Status::value_error naming the pattern; nothing partial is returned.
Result<std::string> format_time(const Instant& t, std::string_view fmt);

}  // namespace kavo
