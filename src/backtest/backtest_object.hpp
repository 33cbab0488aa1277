#pragma once
// The Python object behind Backtest: the engine, kept alive by every Backtest and Context object.
#include <memory>

#include "src/backtest/engine.hpp"
#include "src/py/run_handle.hpp"

namespace kavo {

struct BacktestPayload {
  std::shared_ptr<Engine> engine;
};
using BacktestHandle = py::RunHandle<BacktestPayload>;

Result<py::Ref> wrap_backtest(std::shared_ptr<Engine> engine, PyObject* owner);

// Converts the constructor's arguments and builds the run (src/backtest/construct.cpp).
Result<py::Ref> construct_backtest(const py::Args& args);

// The Python class, created once by module registration.
Result<PyTypeObject*> backtest_class();

}  // namespace kavo
