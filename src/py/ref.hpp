#pragma once
// Owning references to Python objects. Outside src/py nobody calls Py_INCREF/Py_DECREF: code holds
// py::Ref, and a bare PyObject* is always borrowed.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace kavo::py {

class Ref {  // owns one strong reference; move-only
 public:
  Ref() noexcept = default;
  static Ref steal(PyObject* o) noexcept { return Ref(o); }
  static Ref borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(Ref&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    // The old object dies last, so a __del__ it triggers sees the new state.
    Ref old(std::exchange(obj_, std::exchange(o.obj_, nullptr)));
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(obj_); }

  PyObject* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  Ref clone() const noexcept { return borrow(obj_); }

 private:
  explicit Ref(PyObject* o) noexcept : obj_(o) {}
  PyObject* obj_ = nullptr;
};

}  // namespace kavo::py
