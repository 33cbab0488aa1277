/*
 * Registers two Python classes, builtins.Context and builtins.Backtest, whose objects hold nothing
 * beyond the bare object header and cannot be created from Python, because their tp_new refuses.
 * Each accessor passes its own type pointer to py::cached_type together with its spec.
 */
#include "src/lib/py/type.hpp"
#include "src/lib/registry.hpp"
namespace kavo {
namespace {
// Both specs share this slot list, and the {0, nullptr} entry marks its end, as PyType_Spec
// requires.
PyType_Slot stub_slots[] = {{Py_tp_new, reinterpret_cast<void*>(&py::no_constructor)}, {0, nullptr}};
PyType_Spec context_spec = {"builtins.Context", sizeof(PyObject), 0, py::kClassFlags, stub_slots};
PyType_Spec backtest_spec = {"builtins.Backtest", sizeof(PyObject), 0, py::kClassFlags, stub_slots};
PyTypeObject* g_c = nullptr;
PyTypeObject* g_b = nullptr;
}  // namespace
Result<PyTypeObject*> context_class() { return py::cached_type(g_c, &context_spec); }
Result<PyTypeObject*> backtest_class() { return py::cached_type(g_b, &backtest_spec); }
}  // namespace kavo
