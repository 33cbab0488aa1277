#pragma once
// The strategy adapter: the twelve hooks of a user's strategy, resolved once at construction.
//
// The hooks live in a small Python object (the owner) that Python's garbage collector can see, so that
// the cycle instance -> Context -> engine -> hooks -> instance is collectable: every Context and
// Backtest object of a run holds a strong reference to the owner and reports it to the collector,
// while the engine only holds this non-owning Strategy, which the owner detaches when it goes.
#include <array>
#include <memory>

#include "src/py/ref.hpp"
#include "src/types/base/enums.hpp"
#include "src/types/order/order.hpp"
#include "src/types/position/position.hpp"
#include "src/util/status.hpp"

namespace kavo {

enum class Hook : uint8_t {
  InjectContext, InjectBacktest, Init, Stop, HistoryCandle, Candle,
  BacktestTick, Timer, Position, Order, Cash, Margin,
};
inline constexpr size_t kHookCount = 12;

class Strategy {
 public:
  // Each call converts its argument into a fresh Python object, discards the hook's result and
  // returns an exception raised by the hook unchanged.
  Status call(Hook hook);
  Status call(Hook hook, PyObject* arg);  // borrowed; passed as is (params, context, backtest)
  Status call(Hook hook, PyObject* first, PyObject* second);
  Status on_timer(Timer timer);
  Status on_order(const OrderBlock& order);
  Status on_position(const LegBlock& leg);

 private:
  friend struct StrategyAccess;
  Status invoke(Hook hook, PyObject* const* args, size_t count);
  PyObject* owner_ = nullptr;  // the owner object while it lives
};

// Resolves the hooks on `instance` by attribute lookup, in hook order; the first failing lookup is
// returned unchanged. The result is the owner object.
Result<py::Ref> resolve_strategy(PyObject* instance);

// The engine's view of an owner made by resolve_strategy.
std::shared_ptr<Strategy> strategy_of(PyObject* owner);

}  // namespace kavo
