/*
 * Exposes a run engine to Python as the Backtest class. Calling the class converts the call's
 * arguments and hands them to construct_backtest, while wrap_backtest wraps an engine that already
 * exists. Both paths yield objects of one type, built from backtest_spec and kept in
 * g_backtest_type. The getters read the engine's data, and launche runs it.
 */
#include "src/backtest/backtest_object.hpp"
#include "src/helpers/log/logger.hpp"
#include "src/py/convert.hpp"
#include "src/py/datetime.hpp"

namespace kavo {
namespace {

// Every getter reads through the handle's payload, whose engine is held by shared_ptr.
const BacktestBlock& data(PyObject* self) { return BacktestHandle::of(self)->payload.engine->data(); }

Result<py::Ref> get_begin(PyObject* self) { return py::from_instant(data(self)->get(&BacktestData::begin)); }
Result<py::Ref> get_end(PyObject* self) { return py::from_instant(data(self)->get(&BacktestData::end)); }
Result<py::Ref> get_offset(PyObject* self) { return py::from_u64(data(self)->get(&BacktestData::offset)); }

Result<py::Ref> launche(PyObject* self) {
  // The local copy holds its own reference to the engine for the whole run.
  std::shared_ptr<Engine> engine = BacktestHandle::of(self)->payload.engine;
  // An error from setup or run returns at once, so log::drain runs only after a successful run.
  KV_RETURN_IF_ERROR(log::setup());
  KV_RETURN_IF_ERROR(engine->run());
  log::drain();
  return py::none();
}

PyObject* backtest_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
  // py::guarded turns the lambda's Result into the raw object or error the slot must return.
  return py::guarded([&]() -> Result<py::Ref> {
    KV_ASSIGN_OR_RETURN(py::TupleDictArgs call, py::TupleDictArgs::from(args, kwargs));
    return construct_backtest(call.view());
  });
}

PyGetSetDef backtest_getset[] = {
    py::getter<get_begin>("begin"),
    py::getter<get_end>("end"),
    py::getter<get_offset>("offset"),
    py::kGettersEnd,
};

PyMethodDef backtest_methods[] = {
    py::method<launche>("launche", "launche($self)\n--\n\n"),
    py::kMethodsEnd,
};

PyType_Slot backtest_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Backtest(strategy, params, begin, end, symbols, cash=..., margin=..., "
                    "history_size=5000, log_level=...)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(&backtest_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&BacktestHandle::dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&BacktestHandle::traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&BacktestHandle::clear)},
    {Py_tp_getset, backtest_getset},
    {Py_tp_methods, backtest_methods},
    {0, nullptr},
};
// The instance size is that of the handle's Object, so each instance carries a BacktestPayload.
PyType_Spec backtest_spec = {"builtins.Backtest", sizeof(BacktestHandle::Object), 0, py::kRunHandleFlags,
                             backtest_slots};
PyTypeObject* g_backtest_type = nullptr;

}  // namespace

Result<PyTypeObject*> backtest_class() { return py::cached_type(g_backtest_type, &backtest_spec); }

Result<py::Ref> wrap_backtest(std::shared_ptr<Engine> engine, PyObject* owner) {
  KV_ASSIGN_OR_RETURN(PyTypeObject * type, backtest_class());
  // The engine is moved into the payload, so the new object shares ownership with any other
  // holders.
  return BacktestHandle::make(type, BacktestPayload{std::move(engine)}, owner);
}

}  // namespace kavo
