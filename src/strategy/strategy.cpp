/*
 * Turns a Python strategy instance into a hooks object that the collector tracks, and lets the
 * engine call those hooks through a Strategy that points back at that object without owning it.
 * resolve_strategy looks up the twelve bound hooks, stores them with a new Strategy in the hooks
 * object, then attaches the object's address to that Strategy. The clear step of the collector,
 * which dealloc also runs, detaches it again. Every Strategy call goes through invoke, which
 * returns kStrategyReleased once the owner is gone.
 */
#include "src/strategy/strategy.hpp"

#include <array>
#include <memory>

#include "src/py/error.hpp"
#include "src/py/gc_object.hpp"
#include "src/types/base/py/enum_class.hpp"
#include "src/util/messages.hpp"

namespace kavo {

// Through the friend declaration, this is the only code that reads or writes Strategy's private
// owner pointer.
struct StrategyAccess {
  static void attach(Strategy& s, PyObject* owner) { s.owner_ = owner; }
  static PyObject* owner(const Strategy& s) { return s.owner_; }
};

namespace {

// Indexed by the values of the Hook enumerators, so this order must match the enum.
constexpr const char* kHookNames[kHookCount] = {
    "__on_inject_context__", "__on_inject_backtest__", "__on_init__",     "__on_stop__",
    "__on_history_candle__", "__on_candle__",          "__on_backtest_tick__", "__on_timer__",
    "__on_position__",       "__on_order__",           "__on_cash__",     "__on_margin__",
};

// The strategy owner: the instance's bound hooks, looked up once, and the engine's view of them.
struct StrategyHooks {
  std::array<py::Ref, kHookCount> hooks;
  std::shared_ptr<Strategy> strategy;

  template <class F>
  void for_each_ref(F&& f) {
    for (py::Ref& hook : hooks) f(hook);
  }
  // Runs from clear before the hooks are dropped, so a Strategy the engine still holds returns
  // kStrategyReleased instead of reaching a freed object.
  void on_clear() {
    if (strategy) StrategyAccess::attach(*strategy, nullptr);
  }
};
using HooksClass = py::GcClass<StrategyHooks>;

PyType_Slot owner_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&py::no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&HooksClass::dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&HooksClass::traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&HooksClass::clear)},
    {0, nullptr},
};
PyType_Spec owner_spec = {"builtins.StrategyHooks", sizeof(HooksClass::Object), 0, py::kGcClassFlags,
                          owner_slots};
PyTypeObject* g_owner_type = nullptr;

}  // namespace

Result<py::Ref> resolve_strategy(PyObject* instance) {
  KV_ASSIGN_OR_RETURN(PyTypeObject * type, py::cached_type(g_owner_type, &owner_spec));
  StrategyHooks part;
  for (size_t i = 0; i < kHookCount; ++i) {
    // PyObject_GetAttrString returns a new reference, which steal takes over. A missing hook ends
    // the loop, and the hooks found so far are released with part.
    part.hooks[i] = py::Ref::steal(PyObject_GetAttrString(instance, kHookNames[i]));
    if (!part.hooks[i]) return py::fetch_error();
  }
  part.strategy = std::make_shared<Strategy>();
  // This copy keeps the Strategy reachable after part is moved into the new object, so the owner
  // can still be attached to it.
  std::shared_ptr<Strategy> strategy = part.strategy;
  KV_ASSIGN_OR_RETURN(py::Ref owner, HooksClass::make(type, std::move(part)));
  // The pointer is not owned: the returned Ref and the run handles keep the object alive.
  StrategyAccess::attach(*strategy, owner.get());
  return owner;
}

std::shared_ptr<Strategy> strategy_of(PyObject* owner) { return HooksClass::part(owner).strategy; }
Status Strategy::invoke(Hook hook, PyObject* const* args, size_t count) {
  // owner_ is null before attach and again after on_clear.
  if (owner_ == nullptr) return Status::internal(msg::kStrategyReleased);
  // Hold the hook for the call: a hook may drop the last handle of its own run.
  py::Ref callable = HooksClass::part(owner_).hooks[static_cast<size_t>(hook)].clone();
  // A hook slot is null once clear has reset it.
  if (!callable) return Status::internal(msg::kStrategyReleased);
  // The hook's return value is thrown away; only a raised exception, fetched as a Status, reaches
  // the caller.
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
  // A failed conversion returns before the hook is called.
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
