#pragma once
// The state behind a strategy's Context, shared with the engine.
#include <cstdint>
#include <memory>
#include <utility>

#include "src/context/refresh_state.hpp"
#include "src/helpers/time/instant.hpp"
#include "src/types/base/decimal.hpp"
#include "src/types/base/enums.hpp"
#include "src/types/base/py/volume.hpp"
#include "src/types/market/symbol.hpp"
#include "src/util/locked.hpp"
#include "src/util/ordered_map.hpp"

namespace arrow {
class RecordBatch;
}

namespace kavo {

class Runtime;

struct ContextData {
  // Every instrument's candle window, from the first history bar to the end of the run.
  OrderedMap<Codes, std::shared_ptr<arrow::RecordBatch>, CodesHash> candles;
  Instant time;  // the simulated clock
  Shared<VolumeData> cash = make_shared_block<VolumeData>();
  Shared<VolumeData> margin = make_shared_block<VolumeData>();
  SymbolMapBlock symbols = make_shared_block<SymbolMapData>();
  Decimal pnl;
  uint64_t history_size = 5000;
  // Weak: the engine reaches the context strongly, and every Context object keeps the engine alive
  // itself, so order entry works for as long as a strategy can call it without a C++ cycle.
  std::weak_ptr<Runtime> runtime;
  std::pair<LogLevel, LogLevel> log_level{LogLevel::Info, LogLevel::Info};  // engine, strategy
  Mode mode = Mode::Backtest;
  // The account refresh's own bookkeeping; only the refresh and the matching pass use it, always on
  // the thread that runs the engine, never under the context's lock.
  mutable RefreshState refresh;
};

using ContextBlock = Shared<ContextData>;

}  // namespace kavo
