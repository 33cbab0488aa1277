// Last prices of a step: every instrument's opening price of the current minute, read from its
// stored candle window and converted to a decimal. This runs for every instrument at every step, so
// it allocates nothing and copies no candle data: one float read, one conversion, one locked store.
#include <arrow/array/data.h>
#include <arrow/record_batch.h>

#include <cstdint>
#include <optional>
#include <string>

#include "src/backtest/engine.hpp"
#include "src/types/base/catalog.hpp"

namespace kavo {
namespace {

// `codes` is the symbol map's key list in map order, and loading filled the candle store in that
// same order (a relaunch replaces entries in place), so the entry at a code's position is normally
// its own and no hashing is needed; the lookup by key covers any other arrangement.
template <class V>
const V* entry_at(const OrderedMap<Codes, V, CodesHash>& map, size_t position, Codes code) {
  if (position < map.size()) {
    const auto& entry = map.at(position);
    if (entry.first == code) return &entry.second;
  }
  return map.find(code);
}

[[gnu::cold]] Status price_missing(Codes code) {
  return Status::runtime("开盘价获取失败. 交易对: " +
                         std::string(code_info(static_cast<uint16_t>(code)).name));
}

[[gnu::cold]] Status price_unconvertible(Codes code, double price) {
  return Status::runtime(
      "开盘价转换失败. 交易对: " + std::string(code_info(static_cast<uint16_t>(code)).name) +
      ", 开盘价: " + format_price_float(price));
}

}  // namespace

Status Engine::set_last_prices(const std::vector<Codes>& codes) {
  if (codes.empty()) return {};
  const ContextBlock context_block = context();
  const SymbolMapBlock symbols = context_block->get(&ContextData::symbols);
  // Only the run loop moves the offset, between steps, so one read serves the whole phase.
  const uint64_t offset = data_->get(&BacktestData::offset);

  for (size_t position = 0; position < codes.size(); ++position) {
    const Codes code = codes[position];
    double price = 0;
    KV_RETURN_IF_ERROR(context_block->read([&](const ContextData& d) -> Status {
      const std::shared_ptr<arrow::RecordBatch>* window = entry_at(d.candles, position, code);
      if (window == nullptr) [[unlikely]] {
        return Status::internal("no candle window for " +
                                std::string(code_info(static_cast<uint16_t>(code)).name));
      }
      const arrow::ArrayData& open = *(*window)->column_data()[1];
      if (open.type->id() != arrow::Type::DOUBLE) [[unlikely]]
        return price_missing(code);
      // Loading guarantees a row for every step; reading past the window would be a broken invariant.
      if (offset >= static_cast<uint64_t>(open.length)) [[unlikely]] {
        return Status::internal("candle row " + std::to_string(offset) + " is outside the window of " +
                                std::to_string(open.length) + " rows");
      }
      price = open.GetValues<double>(1)[offset];
      return {};
    }));

    const std::optional<Decimal> last_price = decimal_from_price(price);
    if (!last_price) [[unlikely]]
      return price_unconvertible(code, price);

    KV_RETURN_IF_ERROR(symbols->read([&](const SymbolMapData& map) -> Status {
      const SymbolBlock* symbol = entry_at(map, position, code);
      if (symbol == nullptr) [[unlikely]]
        return Status::internal("symbol missing from the symbol map");
      (*symbol)->set(&SymbolData::last_price, *last_price);
      return {};
    }));
  }
  return {};
}

}  // namespace kavo
