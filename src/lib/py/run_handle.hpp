#pragma once
// A handle on the engine side of a run (Context, Backtest). Besides its C++ payload it holds a strong
// reference to the run's strategy owner and reports it to the garbage collector, which makes the cycle
// strategy instance -> handle -> hooks -> instance collectable.
#include <new>
#include <utility>

#include "src/lib/py/type.hpp"

namespace kavo::py {

template <class Payload>
struct RunHandleObject {
  PyObject_HEAD
  Payload payload;
  PyObject* owner;  // strong; null once cleared by the collector
};

template <class Payload>
struct RunHandle {
  using Object = RunHandleObject<Payload>;

  static Object* of(PyObject* self) { return reinterpret_cast<Object*>(self); }

  static Result<Ref> make(PyTypeObject* type, Payload payload, PyObject* owner) {
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj == nullptr) return fetch_error();
    new (&of(obj)->payload) Payload(std::move(payload));
    of(obj)->owner = Py_XNewRef(owner);
    return Ref::steal(obj);
  }

  static int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(of(self)->owner);
    return 0;
  }
  static int clear(PyObject* self) {
    Py_CLEAR(of(self)->owner);
    return 0;
  }
  static void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear(self);
    of(self)->payload.~Payload();
    type->tp_free(self);
    Py_DECREF(type);
  }
};

inline constexpr unsigned long kRunHandleFlags = kClassFlags | Py_TPFLAGS_HAVE_GC;

}  // namespace kavo::py
