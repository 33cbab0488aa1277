#pragma once
// Class creators of the record and engine classes, each defined beside its class.
#include "src/lib/py/ref.hpp"
#include "src/lib/status.hpp"

namespace kavo {

Result<PyTypeObject*> volume_class();
Result<PyTypeObject*> order_class();
Result<PyTypeObject*> direction_position_class();
Result<PyTypeObject*> position_class();
Result<PyTypeObject*> candle_class();
Result<PyTypeObject*> funding_rate_class();
Result<PyTypeObject*> symbol_class();
Result<PyTypeObject*> context_class();
Result<PyTypeObject*> backtest_class();

}  // namespace kavo
