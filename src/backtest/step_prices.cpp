// Last prices of a step: every instrument's opening price of the current minute, read from its
// stored candle window. This runs for every instrument at every step, while in a large run most
// instruments are neither held nor traded and nothing reads their price: so a step stores each
// instrument's float as it is, after a check that it converts, and the decimal is made only when
// something reads it (see LastPrice). The columns are found once per loading, not per step; a step
// allocates nothing, takes no lock per instrument and copies no candle data.
#include <arrow/array/data.h>
#include <arrow/record_batch.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "src/backtest/engine.hpp"
#include "src/types/base/catalog.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

[[gnu::cold]] Status price_missing(Codes code) {
  return Status::runtime(msg::open_price_unavailable(code_name(code)));
}

[[gnu::cold]] Status price_unconvertible(Codes code, double price) {
  return Status::runtime(msg::open_price_unconvertible(code_name(code), format_price_float(price)));
}

}  // namespace

void Engine::find_open_columns(const std::vector<Codes>& codes) {
  open_columns_.clear();
  open_windows_.clear();
  open_failure_ = OpenFailure::None;
  min_rows_ = UINT64_MAX;
  const ContextBlock& context_block = context();
  // The symbol map is made with the context and never replaced; `context_block` keeps it alive.
  Locked<SymbolMapData>* symbols = nullptr;
  context_block->read([&](const ContextData& d) {
    symbols = d.symbols.get();
    for (size_t position = 0; position < codes.size(); ++position) {
      const Codes code = codes[position];
      const std::shared_ptr<arrow::RecordBatch>* window = entry_at(d.candles, position, code);
      if (window == nullptr) [[unlikely]] {
        open_failure_ = OpenFailure::NoWindow;
        return;
      }
      const arrow::ArrayData& open = *(*window)->column_data()[1];
      if (open.type->id() != arrow::Type::DOUBLE) [[unlikely]] {
        open_failure_ = OpenFailure::NotFloat;
        return;
      }
      open_windows_.push_back(*window);
      open_columns_.push_back(OpenColumn{open.GetValues<double>(1), static_cast<uint64_t>(open.length), nullptr});
      min_rows_ = std::min(min_rows_, static_cast<uint64_t>(open.length));
    }
  });
  symbols->read([&](const SymbolMapData& map) {
    for (size_t position = 0; position < open_columns_.size(); ++position) {
      const SymbolBlock* symbol = entry_at(map, position, codes[position]);
      if (symbol == nullptr) [[unlikely]] {
        open_columns_.resize(position);
        open_failure_ = OpenFailure::NoSymbol;
        return;
      }
      open_columns_[position].symbol = symbol->get();
    }
  });
  open_columns_ready_ = true;
}

Status Engine::set_last_prices(const std::vector<Codes>& codes) {
  if (codes.empty()) return {};
  if (!open_columns_ready_) find_open_columns(codes);
  // Only the run loop moves the offset, between steps, so one read serves the whole phase.
  const uint64_t offset = data_->get(&BacktestData::offset);

  // Instruments are priced in list order, and the first that fails ends the phase with the ones
  // before it priced.
  const size_t found = open_columns_.size();
  if (offset >= min_rows_) [[unlikely]] {
    for (size_t position = 0; position < found; ++position) {
      const OpenColumn& column = open_columns_[position];
      // Loading guarantees a row for every step; reading past the window would be a broken invariant.
      if (offset >= column.rows) {
        return Status::internal(msg::candle_row_outside(offset, column.rows));
      }
      const double open = column.values[offset];
      if (!price_convertible(open)) return price_unconvertible(codes[position], open);
      column.symbol->fixed().last_price.store(open);
    }
  } else {
    for (size_t position = 0; position < found; ++position) {
      const OpenColumn& column = open_columns_[position];
      const double open = column.values[offset];
      if (!price_convertible(open)) [[unlikely]]
        return price_unconvertible(codes[position], open);
      column.symbol->fixed().last_price.store(open);
    }
  }

  switch (open_failure_) {
    case OpenFailure::None:
      return {};
    case OpenFailure::NoWindow:
      return Status::internal(msg::no_candle_window(code_name(codes[found])));
    case OpenFailure::NotFloat:
      return price_missing(codes[found]);
    case OpenFailure::NoSymbol:
      return Status::internal(msg::kSymbolMissing);
  }
  return {};
}

}  // namespace kavo
