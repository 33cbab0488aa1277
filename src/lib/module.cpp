#include "src/lib/module.hpp"

#include "src/lib/py/error.hpp"
#include "src/lib/registry.hpp"
#include "src/types/base/enum_class.hpp"

namespace kavo {
namespace {

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "__core",
    "",        // empty docstring
    0,         // no per-module state; re-initialisation calls the init function again, which
               // hands back the first module and refuses other interpreters
    nullptr,  // no module-level functions
    nullptr, nullptr, nullptr, nullptr,
};

// The public surface, in the order in which the classes are added: this order is what __all__ and
// a star import show.
struct ClassEntry {
  const char* name;
  Result<PyTypeObject*> (*create)();
};

template <EnumKind K>
Result<PyTypeObject*> enum_class() {
  return create_enum_type(K);
}

constexpr ClassEntry kClasses[] = {
    {"LogLevel", &enum_class<EnumKind::LogLevel>},
    {"Mode", &enum_class<EnumKind::Mode>},
    {"Market", &enum_class<EnumKind::Market>},
    {"Direction", &enum_class<EnumKind::Direction>},
    {"Side", &enum_class<EnumKind::Side>},
    {"OrderStatus", &enum_class<EnumKind::OrderStatus>},
    {"Interval", &enum_class<EnumKind::Interval>},
    {"Timer", &enum_class<EnumKind::Timer>},
    {"Coins", &enum_class<EnumKind::Coins>},
    {"Codes", &enum_class<EnumKind::Codes>},
    {"Volume", &volume_class},
    {"Order", &order_class},
    {"DirectionPosition", &direction_position_class},
    {"Position", &position_class},
    {"Candle", &candle_class},
    {"FundingRate", &funding_rate_class},
    {"Symbol", &symbol_class},
    {"Context", &context_class},
    {"Backtest", &backtest_class},
};

Status add_class(PyObject* module, const ClassEntry& entry) {
  KV_ASSIGN_OR_RETURN(PyTypeObject * type, entry.create());
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return py::fetch_error();
    }
  }
  py::Ref all_ref = py::Ref::steal(all);
  py::Ref name = py::Ref::steal(PyUnicode_FromString(entry.name));
  if (!name || PyList_Append(all, name.get()) < 0) return py::fetch_error();
  if (PyModule_AddObjectRef(module, entry.name, reinterpret_cast<PyObject*>(type)) < 0) {
    return py::fetch_error();
  }
  return {};
}

}  // namespace

PyObject* create_module() {
  static PyInterpreterState* owner = nullptr;
  static PyObject* module = nullptr;
  PyInterpreterState* current = PyInterpreterState_Get();
  if (owner != nullptr && owner != current) {
    PyErr_SetString(PyExc_ImportError,
                    "kavo.__core serves one interpreter per process and is already loaded in another");
    return nullptr;
  }
  if (module != nullptr) return Py_NewRef(module);
  py::Ref created = py::Ref::steal(PyModule_Create(&g_module_def));
  if (!created) return nullptr;
  for (const ClassEntry& entry : kClasses) {
    Status status = add_class(created.get(), entry);
    if (!status.ok()) {
      py::raise(status);
      return nullptr;
    }
  }
  owner = current;
  module = Py_NewRef(created.get());
  return created.release();
}

}  // namespace kavo
