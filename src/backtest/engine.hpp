#pragma once
// The backtest engine: one run's period, clock offset and strategy, implementing the Runtime that the
// context uses for order entry and that launche() runs.
#include <memory>
#include <string>
#include <vector>

#include "src/context/context_data.hpp"
#include "src/helpers/time/instant.hpp"
#include "src/runtime/runtime.hpp"
#include "src/strategy/strategy.hpp"
#include "src/util/locked.hpp"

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

  // The opening-price column of each instrument of the run's code list, found once after the candles
  // are (re)loaded, with the symbol its prices go to. `open_windows_` keeps the columns alive;
  // `open_failure_` is why the instrument after the last column found has none.
  enum class OpenFailure : uint8_t { None, NoWindow, NotFloat, NoSymbol };
  struct OpenColumn {
    const double* values = nullptr;
    uint64_t rows = 0;
    const Locked<SymbolData>* symbol = nullptr;
  };
  void forget_last_prices() noexcept {
    open_columns_.clear();
    open_windows_.clear();
    open_columns_ready_ = false;
  }
  void find_open_columns(const std::vector<Codes>& codes);

  BacktestBlock data_;
  std::vector<OrderBlock> snapshot_;  // the matching pass's id snapshot, kept to avoid allocating
  bool running_ = false;  // a launch is under way: launche() and its hooks are on the stack
  std::vector<OpenColumn> open_columns_;
  std::vector<std::shared_ptr<arrow::RecordBatch>> open_windows_;
  bool open_columns_ready_ = false;
  OpenFailure open_failure_ = OpenFailure::None;
  uint64_t min_rows_ = 0;  // the fewest rows of any column found
};

}  // namespace kavo
