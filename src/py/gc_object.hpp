#pragma once
// Objects that the cycle collector sees. Their C++ part is built in place behind the object header and
// holds its Python references as Ref members, which it lists through for_each_ref(f); the collector
// visits and clears exactly those, and dealloc clears them before it destroys the part.
#include <new>
#include <utility>

#include "src/py/type.hpp"

namespace kavo::py {

template <class Part>
struct GcObject {
  PyObject_HEAD
  Part part;
};

inline constexpr unsigned long kGcClassFlags = kClassFlags | Py_TPFLAGS_HAVE_GC;

// Part: for_each_ref(F) calls F(Ref&) for every reference it owns; an optional on_clear() runs before
// the collector drops them (to detach whatever still points at the object).
template <class Part>
struct GcClass {
  using Object = GcObject<Part>;

  static Part& part(PyObject* self) { return reinterpret_cast<Object*>(self)->part; }

  static Result<Ref> make(PyTypeObject* type, Part&& value) {
    return make_object<Object>(type, [&](Object* o) { new (&o->part) Part(std::move(value)); });
  }

  static int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    int result = 0;
    part(self).for_each_ref([&](Ref& ref) {
      if (result == 0 && ref) result = visit(ref.get(), arg);
    });
    return result;
  }

  static int clear(PyObject* self) {
    Part& p = part(self);
    if constexpr (requires { p.on_clear(); }) p.on_clear();
    p.for_each_ref([](Ref& ref) { ref = Ref(); });
    return 0;
  }

  static void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear(self);
    part(self).~Part();
    type->tp_free(self);
    Py_DECREF(type);
  }
};

}  // namespace kavo::py
