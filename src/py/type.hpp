#pragma once
// Heap-type creation, the shared class protocol (no constructor, final, immutable, no docstring) and the
// noexcept trampolines through which every C entry point runs.
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "src/py/args.hpp"
#include "src/py/error.hpp"
#include "src/py/ref.hpp"
#include "src/util/status.hpp"

namespace kavo::py {

// Creates a class from a PyType_Spec named "builtins.X" (so __module__ is "builtins"). The class is
// final and immutable unless its flags say otherwise, and its __doc__ is None even when a Py_tp_doc
// slot carries a text signature.
Result<PyTypeObject*> make_type(PyType_Spec* spec);

// tp_new of every class that Python may not construct: "No constructor defined for X".
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

inline constexpr unsigned long kClassFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;

// A record handle: the Python object holds one shared pointer to the engine's block.
template <class Block>
struct HandleObject {
  PyObject_HEAD
  std::shared_ptr<Block> block;
};

template <class Object>
void handle_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<Object*>(self)->~Object();
  type->tp_free(self);
  Py_DECREF(type);
}

// Allocates an instance of `type` whose C++ part is constructed by `init`. The initialiser builds the
// whole part or, when it throws, nothing: the object's memory and its type reference are then given
// back (no destructor runs) and the exception goes on to the trampoline.
template <class Object, class Init>
Result<Ref> make_object(PyTypeObject* type, Init&& init) {
  PyObject* obj = type->tp_alloc(type, 0);
  if (obj == nullptr) return fetch_error();
  try {
    std::forward<Init>(init)(reinterpret_cast<Object*>(obj));
  } catch (...) {
    type->tp_free(obj);
    Py_DECREF(type);  // tp_alloc took one for the instance of a heap type
    throw;
  }
  return Ref::steal(obj);
}

template <class Block>
Result<Ref> make_handle(PyTypeObject* type, std::shared_ptr<Block> block) {
  return make_object<HandleObject<Block>>(type, [&](HandleObject<Block>* o) {
    new (&o->block) std::shared_ptr<Block>(std::move(block));
  });
}

template <class Block>
const std::shared_ptr<Block>& block_of(PyObject* self) {
  return reinterpret_cast<HandleObject<Block>*>(self)->block;
}

// ---- Trampolines: the only places where a Result becomes a Python return value or exception ----

// Sets the Python exception for the C++ exception in flight; called only inside a catch block.
void raise_current_exception() noexcept;

// Runs `body` (returning Result<T>) and hands back its value, or `on_error` with the Python exception set.
template <class T, class F>
T guarded_as(T on_error, F&& body) noexcept {
  try {
    auto result = body();
    if (result.ok()) [[likely]] return std::move(result).value();
    raise(result.status());
  } catch (...) {
    raise_current_exception();
  }
  return on_error;
}

template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    Result<Ref> result = body();
    if (result.ok()) [[likely]] return std::move(result).value().release();
    raise(result.status());
  } catch (...) {
    raise_current_exception();
  }
  return nullptr;
}

// Impl: Result<Ref>(PyObject* self, const Args&)
template <auto Impl>
PyObject* fastcall(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&] { return Impl(self, Args{argv, PyVectorcall_NARGS(nargs), kwnames}); });
}

// Impl: Result<Ref>(PyObject* self)
template <auto Impl>
PyObject* noargs(PyObject* self, PyObject*) noexcept {
  return guarded([&] { return Impl(self); });
}

// Impl: Result<Ref>(PyObject* self)
template <auto Impl>
PyObject* property(PyObject* self, void*) noexcept {
  return guarded([&] { return Impl(self); });
}

// ---- Declarations: the one way a class lists its methods and properties ----

// A method. Impl is Result<Ref>(PyObject* self) for one without arguments, or
// Result<Ref>(PyObject* self, const Args&) for one that parses its arguments. `text_signature` is the
// "name($self, ...)\n--\n\n" form that inspect reads; the method has no docstring besides it.
template <auto Impl>
PyMethodDef method(const char* name, const char* text_signature, int flags = 0) {
  if constexpr (std::is_invocable_v<decltype(Impl), PyObject*, const Args&>) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall<Impl>)),
            METH_FASTCALL | METH_KEYWORDS | flags, text_signature};
  } else {
    return {name, &noargs<Impl>, METH_NOARGS | flags, text_signature};
  }
}

// A method of the class itself (no instance): Impl receives a null self.
template <auto Impl>
PyMethodDef static_method(const char* name, const char* text_signature) {
  return method<Impl>(name, text_signature, METH_STATIC);
}

// A read-only property. Impl: Result<Ref>(PyObject* self)
template <auto Impl>
PyGetSetDef getter(const char* name) {
  return {name, &property<Impl>, nullptr, nullptr, nullptr};
}

inline constexpr PyMethodDef kMethodsEnd = {nullptr, nullptr, 0, nullptr};
inline constexpr PyGetSetDef kGettersEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace kavo::py

namespace kavo::py {

// A class object made once, on first use (or by module registration), and kept for the process.
inline Result<PyTypeObject*> cached_type(PyTypeObject*& slot, PyType_Spec* spec) {
  if (slot != nullptr) return slot;
  KV_ASSIGN_OR_RETURN(slot, make_type(spec));
  return slot;
}

}  // namespace kavo::py

namespace kavo::py {

// A record class: handles on blocks of type `Block` with read-only properties, no constructor.
template <class Block>
class RecordClass {
 public:
  RecordClass(const char* name, PyGetSetDef* getset)
      : slots_{{Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
               {Py_tp_dealloc, reinterpret_cast<void*>(&handle_dealloc<HandleObject<Block>>)},
               {Py_tp_getset, getset},
               {0, nullptr}},
        spec_{name, static_cast<int>(sizeof(HandleObject<Block>)), 0, kClassFlags, slots_} {}
  RecordClass(const RecordClass&) = delete;
  RecordClass& operator=(const RecordClass&) = delete;

  Result<PyTypeObject*> type() { return cached_type(type_, &spec_); }
  Result<Ref> wrap(std::shared_ptr<Block> block) {
    KV_ASSIGN_OR_RETURN(PyTypeObject * t, type());
    return make_handle(t, std::move(block));
  }

 private:
  PyType_Slot slots_[4];  // spec_ points into these: declared first, never moved
  PyType_Spec spec_;
  PyTypeObject* type_ = nullptr;
};

}  // namespace kavo::py
