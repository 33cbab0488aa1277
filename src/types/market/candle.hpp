#pragma once
// Market-data records. The engine hands candles to strategies as Arrow batches, so nothing in this
// system produces these two records; the classes exist for strategies that build on the same vocabulary.
#include "src/helpers/time/instant.hpp"
#include "src/py/ref.hpp"
#include "src/types/base/enums.hpp"
#include "src/util/status.hpp"

namespace kavo {

struct CandleData {
  Instant time;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  bool finish = false;
};

struct FundingRateData {
  Codes code{};
  double rate = 0;
  double min = 0;
  double max = 0;
  Instant time;
  Instant next_time;
  Instant update_time;
};

// The Python classes, created once by module registration.
Result<PyTypeObject*> candle_class();
Result<PyTypeObject*> funding_rate_class();

}  // namespace kavo
