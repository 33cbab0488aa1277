#pragma once
// A handle on the engine side of a run (Context, Backtest). Besides its C++ payload it holds a strong
// reference to the run's strategy owner and reports it to the garbage collector, which makes the cycle
// strategy instance -> handle -> hooks -> instance collectable.
#include <utility>

#include "src/py/gc_object.hpp"

namespace kavo::py {

template <class Payload>
struct RunPart {
  Payload payload;
  Ref owner;  // null once cleared by the collector

  template <class F>
  void for_each_ref(F&& f) {
    f(owner);
  }
};

template <class Payload>
struct RunHandle : GcClass<RunPart<Payload>> {
  using Base = GcClass<RunPart<Payload>>;

  static RunPart<Payload>* of(PyObject* self) { return &Base::part(self); }

  static Result<Ref> make(PyTypeObject* type, Payload payload, PyObject* owner) {
    return Base::make(type, RunPart<Payload>{std::move(payload), Ref::borrow(owner)});
  }
};

inline constexpr unsigned long kRunHandleFlags = kGcClassFlags;

}  // namespace kavo::py
