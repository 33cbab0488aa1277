#include "src/helpers/time/order_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "src/util/messages.hpp"

namespace kavo {
namespace {

constexpr uint64_t kCounterLimit = uint64_t{1} << kOrderIdCounterBits;
constexpr uint64_t kSeedMask = (uint64_t{1} << (kOrderIdCounterBits - 1)) - 1;
constexpr uint64_t kTimestampMask = (uint64_t{1} << 48) - 1;

uint64_t counter_seed(const OrderIdRandom& random) {
  uint64_t seed = 0;
  for (size_t i = 0; i < 6; ++i) seed = (seed << 8) | random[i];
  return seed & kSeedMask;
}

Status fill_random(OrderIdRandom& out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::internal(msg::random_bytes_failed(std::strerror(errno)));
    }
    filled += static_cast<size_t>(n);
  }
  return Status();
}

std::mutex g_mutex;
OrderIdState g_state;  // guarded by g_mutex

}  // namespace

OrderIdBytes next_order_id(OrderIdState& state, uint64_t now_millis,
                           const OrderIdRandom& random) noexcept {
  // A clock that stands still or goes back keeps the previous timestamp, so ids never decrease;
  // the 41-bit seed leaves at least 2^41 increments before the counter can overflow.
  if (now_millis > state.last_millis) {
    state.last_millis = now_millis;
    state.counter = counter_seed(random);
  } else if (++state.counter == kCounterLimit) {
    ++state.last_millis;
    state.counter = counter_seed(random);
  }
  const uint64_t millis = state.last_millis & kTimestampMask;
  const uint64_t counter = state.counter;

  OrderIdBytes id{};
  for (size_t i = 0; i < 6; ++i) id[i] = static_cast<uint8_t>(millis >> (40 - 8 * i));
  // Version 7 in the high nibble of byte 6, then the counter's top 12 bits (rand_a).
  id[6] = static_cast<uint8_t>(0x70 | ((counter >> 38) & 0x0F));
  id[7] = static_cast<uint8_t>(counter >> 30);
  // Variant 0b10, then the counter's low 30 bits at the top of rand_b, then 32 random bits.
  id[8] = static_cast<uint8_t>(0x80 | ((counter >> 24) & 0x3F));
  id[9] = static_cast<uint8_t>(counter >> 16);
  id[10] = static_cast<uint8_t>(counter >> 8);
  id[11] = static_cast<uint8_t>(counter);
  for (size_t i = 0; i < 4; ++i) id[12 + i] = random[6 + i];
  return id;
}

std::string order_id_text(const OrderIdBytes& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (size_t i = 0; i < id.size(); ++i) {
    text[2 * i] = kHex[id[i] >> 4];
    text[2 * i + 1] = kHex[id[i] & 0x0F];
  }
  return text;
}

Result<std::string> new_order_id() {
  OrderIdRandom random;
  KV_RETURN_IF_ERROR(fill_random(random));
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  if (since_epoch.count() < 0) return Status::internal(msg::kClockBefore1970);

  OrderIdBytes id;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    id = next_order_id(g_state, static_cast<uint64_t>(since_epoch.count()), random);
  }
  return order_id_text(id);
}

}  // namespace kavo
