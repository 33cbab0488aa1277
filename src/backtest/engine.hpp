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

  ContextBlock context() const { return data_->get(&BacktestData::context); }
  std::shared_ptr<Strategy> strategy() const { return data_->get(&BacktestData::strategy); }

  BacktestBlock data_;
  std::vector<OrderBlock> snapshot_;  // the matching pass's id snapshot, kept to avoid allocating
  bool matching_ = false;
};

}  // namespace kavo
