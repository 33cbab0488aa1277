// The loading step of a launch: every instrument's candle window read, checked, stored and announced
// to the strategy, one instrument after another. An instrument that fails ends the load; the ones
// before it stay stored and announced.
#include <arrow/record_batch.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>

#include "src/backtest/candle_file.hpp"
#include "src/backtest/candle_handover.hpp"
#include "src/backtest/engine.hpp"
#include "src/context/context.hpp"
#include "src/helpers/time/duration.hpp"
#include "src/py/gil.hpp"
#include "src/types/base/catalog.hpp"
#include "src/types/base/py/enum_class.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

uint64_t nanos_since(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

}  // namespace

Status Engine::load_candles(const std::vector<Codes>& codes) {
  KV_ASSIGN_OR_RETURN(const std::string directory, candle_data_directory());
  // offset, not history_size: a relaunch starts its window further back by the steps already run,
  // so that row `offset` is still the candle of `begin`.
  const auto [begin, end, history] = data_->read([](const BacktestData& d) {
    return std::tuple{d.begin, d.end, d.offset};
  });
  KV_ASSIGN_OR_RETURN(const CandleSpan span, candle_span(begin, end, history));

  const ContextBlock context_block = context();
  const std::shared_ptr<Strategy> hooks = strategy();
  for (Codes code : codes) {
    const auto started = std::chrono::steady_clock::now();
    const std::string_view name = code_info(static_cast<uint16_t>(code)).name;
    // Reading, decompressing and checking one file touch only what they make themselves, so other
    // Python threads run meanwhile; the lock is back before the log line, the store and the hook.
    KV_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> window,
                        py::without_gil([&]() -> Result<std::shared_ptr<arrow::RecordBatch>> {
                          KV_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> table,
                                              read_candle_file(candle_file_path(directory, code)));
                          return cut_window(table, span, name);
                        }));

    context_log(context_block, LogSource::Engine, LogLevel::Debug,
                msg::candles_loaded(name, duration_text(nanos_since(started)), window_summary(*window)));
    // The window a relaunch replaces is freed after the lock is let go.
    std::optional<std::shared_ptr<arrow::RecordBatch>> replaced =
        context_block->write([&](ContextData& d) { return d.candles.insert_or_assign(code, window); });
    replaced.reset();

    KV_ASSIGN_OR_RETURN(py::Ref code_object, to_python(code));
    KV_ASSIGN_OR_RETURN(py::Ref batch, to_pyarrow_batch(window));
    KV_RETURN_IF_ERROR(hooks->call(Hook::HistoryCandle, code_object.get(), batch.get()));
  }
  return {};
}

}  // namespace kavo
