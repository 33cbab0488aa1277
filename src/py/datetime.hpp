#pragma once
// Instants to and from aware datetime.datetime objects.
#include "src/helpers/time/instant.hpp"
#include "src/py/ref.hpp"
#include "src/util/status.hpp"

namespace kavo::py {

// Wall-clock fields at the instant's offset, microseconds truncated, tzinfo a datetime.timezone of the
// offset (timezone.utc for 0). A leap second shows as second 59 after a UserWarning. Years outside 1..9999
// raise the host's ValueError.
Result<Ref> from_instant(const Instant& instant);

// An aware datetime with a fixed-offset tzinfo, taken as wall-clock time at that offset.
Result<Instant> to_instant(PyObject* obj);

}  // namespace kavo::py
