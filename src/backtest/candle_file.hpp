#pragma once
// One instrument's candle file on disk: where it lives, reading and checking it, and cutting the run's
// window out of it. Plain C++ and Arrow: nothing here touches Python, so it can run and fail on its own.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "src/helpers/time/instant.hpp"
#include "src/types/base/enums.hpp"
#include "src/util/status.hpp"

namespace arrow {
class RecordBatch;
class Schema;
}  // namespace arrow

namespace kavo {

// The schema of every loaded table and window: time (timestamp[ns, tz=Asia/Shanghai]), open, high,
// low, close, volume (float64) and finish (bool), all non-nullable, no metadata. Built once.
const std::shared_ptr<arrow::Schema>& candle_schema();

// "<cwd>/data": candle files are looked up relative to the working directory of the launch. A working
// directory that is gone gives the operating system's error text.
Result<std::string> candle_data_directory();

// "<data directory>/swap/BTC_USDC_USDC.feather": the exchange symbol with "/" and ":" made "_".
std::string candle_file_path(const std::string& data_directory, Codes code);

// The rows a run needs, all in UTC nanoseconds: from `start` (begin less the history) to `end`
// inclusive, `minutes` whole minutes apart.
struct CandleSpan {
  int64_t start = 0;
  int64_t end = 0;
  int64_t minutes = 0;
};

// The span of a run from its period and its history length in minutes. Fails with
// msg::kStartTimeUnavailable or msg::kEndTimeUnavailable when an end of it leaves the int64 nanosecond
// range (1677..2262); a history so long that the date itself cannot be computed counts as a start that
// cannot be had.
Result<CandleSpan> candle_span(const Instant& begin, const Instant& end, uint64_t history_minutes);

// The whole file, mapped into memory, as one batch with candle_schema(). A single uncompressed
// record batch is a view of the mapping (no copy; the mapping lives as long as the batch); compressed
// batches are decompressed into the returned columns and several batches joined in them, after which
// the mapping is let go. Plain C++ and Arrow only, so it runs without the interpreter lock.
// Failures are runtime errors with the operating system's text "<description> (os error N)" or the
// Arrow reader's text behind a category prefix ("Parser error: ", "Invalid argument error: ", ...).
Result<std::shared_ptr<arrow::RecordBatch>> read_candle_file(const std::string& path);

// Rows `span.start` to `span.end` of `table` as a zero-copy slice of span.minutes + 1 rows. Both
// ends are found by a linear scan for the first equal time; the rows between must be consecutive
// minutes. `name` is the instrument's member name used in the messages.
Result<std::shared_ptr<arrow::RecordBatch>> cut_window(const std::shared_ptr<arrow::RecordBatch>& table,
                                                       const CandleSpan& span, std::string_view name);

// One line for the load message: "1441 rows, 2024-01-01 00:00:00 +08:00 - 2024-01-02 00:00:00 +08:00".
std::string window_summary(const arrow::RecordBatch& window);

}  // namespace kavo
