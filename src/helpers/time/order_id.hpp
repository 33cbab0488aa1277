#pragma once
// Order ids: UUID version 7 (RFC 9562), 32 lowercase hex digits. The leading millisecond
// timestamp and a 42-bit counter make ids from one process strictly increasing, as text too, so
// they sort by creation; 32 random bits keep them apart across processes.
#include <array>
#include <cstdint>
#include <string>

#include "src/util/status.hpp"

namespace kavo {

inline constexpr unsigned kOrderIdCounterBits = 42;

// The generator's memory between two ids.
struct OrderIdState {
  uint64_t last_millis = 0;  // timestamp of the previous id; may run ahead of the clock
  uint64_t counter = 0;      // below 2^42
};

using OrderIdBytes = std::array<uint8_t, 16>;
using OrderIdRandom = std::array<uint8_t, 10>;

// The next id for a clock reading of `now_millis` (Unix milliseconds) and 10 random bytes:
// the first 6 seed the counter (41 bits, so that at least 2^41 increments fit in a millisecond)
// when the clock has moved past the previous id, the last 4 fill the id's tail. Otherwise the
// previous timestamp is kept and the counter incremented; if it overflows 42 bits, the timestamp
// moves on by 1 ms and the counter is reseeded. Updates `state`.
OrderIdBytes next_order_id(OrderIdState& state, uint64_t now_millis,
                           const OrderIdRandom& random) noexcept;

std::string order_id_text(const OrderIdBytes& id);

// The process-wide generator: the operating system's clock and random bytes, one state behind a
// mutex. Status::internal when no random bytes can be had or the clock reads before 1970.
Result<std::string> new_order_id();

}  // namespace kavo
