// The run loop: load the candle windows, then one step per minute from begin to end inclusive.
#include <chrono>
#include <vector>

#include "src/backtest/engine.hpp"
#include "src/context/context.hpp"
#include "src/helpers/time/duration.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

constexpr int64_t kStepSeconds = 60;

// Seconds since local midnight at `offset`.
int64_t local_second_of_day(const Instant& t, int32_t offset) {
  int64_t second = (t.seconds + offset) % kSecondsPerDay;
  return second < 0 ? second + kSecondsPerDay : second;
}

}  // namespace

Status Engine::run() {
  // A launch from one of this run's own hooks would reload the candle windows and restart the clock
  // under the loop that is stepping through them; it is refused before anything changes, so the
  // running launch goes on if the hook catches the error.
  if (running_) return Status::runtime(msg::kNestedLaunch);
  running_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{running_};

  const auto started = std::chrono::steady_clock::now();
  const ContextBlock& context_block = context();
  Strategy& hooks = *strategy();

  std::vector<Codes> codes = context_block->get(&ContextData::symbols)->read([](const SymbolMapData& m) {
    std::vector<Codes> out;
    out.reserve(m.size());
    for (const auto& entry : m) out.push_back(entry.first);
    return out;
  });
  // The windows that the kept last prices were read from are replaced.
  forget_last_prices();
  KV_RETURN_IF_ERROR(load_candles(codes));

  const auto [begin, end] = data_->read([](const BacktestData& d) { return std::pair{d.begin, d.end}; });
  const int32_t zone_offset = begin.offset;
  Instant t = begin;
  while (compare(t, end) <= 0) {
    context_block->set(&ContextData::time, Instant{t.seconds, t.nanos, zone_offset});
    KV_RETURN_IF_ERROR(market_phase(codes));
    KV_RETURN_IF_ERROR(hooks.call(Hook::BacktestTick));
    KV_RETURN_IF_ERROR(hooks.on_timer(Timer::Minutely));
    const int64_t local = local_second_of_day(t, zone_offset);
    if ((local / 60) % 60 == 0) {
      KV_RETURN_IF_ERROR(hooks.on_timer(Timer::Hourly));
      if (local <= 3599) KV_RETURN_IF_ERROR(hooks.on_timer(Timer::Daily));
    }
    std::optional<Instant> next = add_seconds(t, kStepSeconds);
    if (!next) return Status::internal(msg::kClockLeftCalendar);
    t = *next;
    data_->write([](BacktestData& d) { ++d.offset; });
  }

  KV_RETURN_IF_ERROR(hooks.call(Hook::Stop));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  context_log(context_block, LogSource::Engine, LogLevel::Info,
              msg::backtest_done(duration_text(static_cast<uint64_t>(elapsed_ns))));
  return {};
}

Status Engine::set_lever(Codes, const Decimal&) { return Status::internal(msg::kNotImplemented); }

}  // namespace kavo
