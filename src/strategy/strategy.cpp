#include "src/strategy/strategy.hpp"

#include <new>

#include "src/lib/py/error.hpp"
#include "src/lib/py/type.hpp"
#include "src/types/base/enum_class.hpp"

namespace kavo {

struct StrategyAccess {
  static void attach(Strategy& s, PyObject* owner) { s.owner_ = owner; }
  static PyObject* owner(const Strategy& s) { return s.owner_; }
};

namespace {

constexpr const char* kHookNames[kHookCount] = {
    "__on_inject_context__", "__on_inject_backtest__", "__on_init__",     "__on_stop__",
    "__on_history_candle__", "__on_candle__",          "__on_backtest_tick__", "__on_timer__",
    "__on_position__",       "__on_order__",           "__on_cash__",     "__on_margin__",
};

struct OwnerObject {
  PyObject_HEAD
  std::array<PyObject*, kHookCount> hooks;  // strong references
  std::shared_ptr<Strategy> strategy;
};

OwnerObject* as_owner(PyObject* self) { return reinterpret_cast<OwnerObject*>(self); }

int owner_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  for (PyObject* hook : as_owner(self)->hooks) Py_VISIT(hook);
  return 0;
}

int owner_clear(PyObject* self) {
  OwnerObject* owner = as_owner(self);
  if (owner->strategy) StrategyAccess::attach(*owner->strategy, nullptr);
  for (PyObject*& hook : owner->hooks) Py_CLEAR(hook);
  return 0;
}

void owner_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  owner_clear(self);
  as_owner(self)->strategy.~shared_ptr();
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot owner_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&py::no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&owner_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&owner_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&owner_clear)},
    {0, nullptr},
};
PyType_Spec owner_spec = {"builtins.StrategyHooks", sizeof(OwnerObject), 0,
                          py::kClassFlags | Py_TPFLAGS_HAVE_GC, owner_slots};
PyTypeObject* g_owner_type = nullptr;

}  // namespace

Result<py::Ref> resolve_strategy(PyObject* instance) {
  KV_ASSIGN_OR_RETURN(PyTypeObject * type, py::cached_type(g_owner_type, &owner_spec));
  std::array<py::Ref, kHookCount> hooks;
  for (size_t i = 0; i < kHookCount; ++i) {
    hooks[i] = py::Ref::steal(PyObject_GetAttrString(instance, kHookNames[i]));
    if (!hooks[i]) return py::fetch_error();
  }
  PyObject* obj = type->tp_alloc(type, 0);  // tracked by the collector once returned
  if (obj == nullptr) return py::fetch_error();
  OwnerObject* owner = as_owner(obj);
  new (&owner->strategy) std::shared_ptr<Strategy>(std::make_shared<Strategy>());
  StrategyAccess::attach(*owner->strategy, obj);
  for (size_t i = 0; i < kHookCount; ++i) owner->hooks[i] = hooks[i].release();
  return py::Ref::steal(obj);
}

std::shared_ptr<Strategy> strategy_of(PyObject* owner) { return as_owner(owner)->strategy; }

Status Strategy::invoke(Hook hook, PyObject* const* args, size_t count) {
  if (owner_ == nullptr) return Status::internal("the strategy of this backtest has been released");
  // Hold the hook for the call: a hook may drop the last handle of its own run.
  py::Ref callable = py::Ref::borrow(as_owner(owner_)->hooks[static_cast<size_t>(hook)]);
  if (!callable) return Status::internal("the strategy of this backtest has been released");
  py::Ref result = py::Ref::steal(PyObject_Vectorcall(callable.get(), args, count, nullptr));
  if (!result) return py::fetch_error();
  return {};
}

Status Strategy::call(Hook hook) { return invoke(hook, nullptr, 0); }

Status Strategy::call(Hook hook, PyObject* arg) {
  PyObject* args[] = {arg};
  return invoke(hook, args, 1);
}

Status Strategy::call(Hook hook, PyObject* first, PyObject* second) {
  PyObject* args[] = {first, second};
  return invoke(hook, args, 2);
}

Status Strategy::on_timer(Timer timer) {
  KV_ASSIGN_OR_RETURN(py::Ref arg, to_python(timer));
  return call(Hook::Timer, arg.get());
}

Status Strategy::on_order(const OrderBlock& order) {
  KV_ASSIGN_OR_RETURN(py::Ref arg, wrap_order(order));
  return call(Hook::Order, arg.get());
}

Status Strategy::on_position(const LegBlock& leg) {
  KV_ASSIGN_OR_RETURN(py::Ref arg, wrap_leg(leg));
  return call(Hook::Position, arg.get());
}

}  // namespace kavo
