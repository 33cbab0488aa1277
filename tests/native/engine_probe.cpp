// Test-only access to the engine's account refresh: times kavo::flush on the context data behind a
// Context object (for the refresh benchmark), and compares everything the refresh stored and kept with
// a refresh of every position from scratch (for the trading tests). The Context comes from kavo.__core, which carries its own copy
// of the engine code; both copies are built from the same sources, so the object layout is the same.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <cstring>

#include "src/context/context.hpp"
#include "src/context/context_object.hpp"

namespace {

bool is_context(PyObject* context) {
  if (std::strcmp(Py_TYPE(context)->tp_name, "builtins.Context") == 0 ||
      std::strcmp(Py_TYPE(context)->tp_name, "Context") == 0) {
    return true;
  }
  PyErr_SetString(PyExc_TypeError, "expected a Context");
  return false;
}

PyObject* flush_cost(PyObject*, PyObject* args) {
  PyObject* context = nullptr;
  long long reps = 0;
  int code = -1;  // an instrument's value: the refresh after an event on it
  if (!PyArg_ParseTuple(args, "OL|i", &context, &reps, &code)) return nullptr;
  if (!is_context(context)) return nullptr;
  if (reps <= 0) {
    PyErr_SetString(PyExc_ValueError, "reps must be positive");
    return nullptr;
  }
  const kavo::ContextBlock& block = kavo::context_payload(context).block;
  auto start = std::chrono::steady_clock::now();
  for (long long i = 0; i < reps; ++i) {
    kavo::Status status = code < 0 ? kavo::flush(block) : kavo::flush(block, static_cast<kavo::Codes>(code));
    if (!status.ok()) {
      PyErr_SetString(PyExc_RuntimeError, status.message().c_str());
      return nullptr;
    }
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return PyFloat_FromDouble(ns / static_cast<double>(reps));
}

PyObject* check_refresh(PyObject*, PyObject* context) {
  if (!is_context(context)) return nullptr;
  const kavo::Status status = kavo::check_refresh(kavo::context_payload(context).block);
  if (!status.ok()) {
    PyErr_SetString(PyExc_AssertionError, status.message().c_str());
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"check_refresh", check_refresh, METH_O,
     "check_refresh(context): AssertionError naming the first amount that a full refresh would change"},
    {"flush_cost", flush_cost, METH_VARARGS, "flush_cost(context, reps, code=-1) -> ns per account refresh (after an event on `code` if given)"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_engine_probe", nullptr, -1, methods,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__engine_probe() { return PyModule_Create(&module_def); }
