#pragma once
// The backtest engine: one run's period, clock offset and strategy, implementing the Runtime that the
// context uses for order entry and that launche() runs.
#include <memory>
#include <string>
#include <vector>

#include "src/context/context_data.hpp"
#include "src/helpers/time/instant.hpp"
#include "src/lib/locked.hpp"
#include "src/runtime/runtime.hpp"
#include "src/strategy/strategy.hpp"

namespace kavo {

struct BacktestData {
  Instant begin;
  Instant end;
  ContextBlock context;
  std::shared_ptr<Strategy> strategy;
  uint64_t offset = 0;  // row of the current step in every candle window; only grows
};
using BacktestBlock = Shared<BacktestData>;

// The entry of `code` in a map keyed by instrument (the symbol map, the candle store) at `position`
// of the run's code list. The list is the symbol map's keys in map order, and loading fills the candle
// store in the same order (a relaunch replaces entries in place), so the entry at a code's position is
// normally its own and no hashing is needed; the lookup by key covers any other arrangement.
template <class V>
const V* entry_at(const OrderedMap<Codes, V, CodesHash>& map, size_t position, Codes code) {
  if (position < map.size()) {
    const auto& entry = map.at(position);
    if (entry.first == code) return &entry.second;
  }
  return map.find(code);
}

class Engine final : public Runtime {
 public:
  explicit Engine(BacktestBlock data) : data_(std::move(data)) {}

  Status run() override;
  Result<PlaceOutcome> place_order(PlaceRequest request) override;
  Result<CancelOutcome> cancel_order(Codes code, const std::string& id) override;
  Status set_lever(Codes code, const Decimal& lever) override;

  const BacktestBlock& data() const noexcept { return data_; }

 private:
  // The parts of a run, each in its own file of src/backtest.
  Status load_candles(const std::vector<Codes>& codes);
  Status market_phase(const std::vector<Codes>& codes);
  Status set_last_prices(const std::vector<Codes>& codes);
  Status process_orders(const std::vector<Codes>& codes);

  // A run's context and strategy are set when it is built and never replaced, and launche() holds
  // the engine for the whole run: they are read without the lock and without taking a reference.
  const ContextBlock& context() const noexcept { return data_->fixed().context; }
  const std::shared_ptr<Strategy>& strategy() const noexcept { return data_->fixed().strategy; }

  // What the step pricing last stored for each position of the run's code list: the float it read
  // and the decimal it made of it. Only the step pricing writes last prices, so while an entry is
  // set the symbol holds its decimal. Emptied whenever candles are (re)loaded.
  struct LastPrice {
    Codes code{};
    bool set = false;
    uint64_t bits = 0;
    Decimal price;
  };
  void forget_last_prices() noexcept { last_prices_.clear(); }

  BacktestBlock data_;
  std::vector<OrderBlock> snapshot_;  // the matching pass's id snapshot, kept to avoid allocating
  bool matching_ = false;
  std::vector<LastPrice> last_prices_;
  std::vector<double> opens_;  // the step's opening prices, kept to avoid allocating
};

}  // namespace kavo
