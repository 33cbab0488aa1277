/*
 * Builds the __core extension module once per process. build_module creates the module, constructs
 * ModuleState in place in its state memory, and resolves the internal-fault type, publishing it
 * through py::set_internal_fault_type. It then creates each class of kClasses in table order and
 * adds each one both as an attribute and to __all__. The finished module and its interpreter are
 * kept in function statics. A later init call from the same interpreter gets that module back,
 * while a call from another interpreter fails with ImportError.
 */
#include "src/lib/module.hpp"

#include <new>

#include "src/backtest/backtest_object.hpp"
#include "src/context/context.hpp"
#include "src/py/error.hpp"
#include "src/py/type.hpp"
#include "src/types/base/py/enum_class.hpp"
#include "src/types/base/py/volume.hpp"
#include "src/types/market/candle.hpp"
#include "src/types/market/symbol.hpp"
#include "src/types/order/order.hpp"
#include "src/types/position/position.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

// What the module owns besides its attributes. The state memory arrives zeroed, which is an empty Ref.
struct ModuleState {
  // Held strongly here; module_traverse reports it to the collector and module_clear drops it.
  py::Ref internal_fault;
};

// Valid only for a module made from g_module_def, whose state is sizeof(ModuleState) bytes.
ModuleState& state_of(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  Py_VISIT(state_of(module).internal_fault.get());
  return 0;
}

int module_clear(PyObject* module) {
  // The published pointer is borrowed from this Ref, so it is cleared before the reference is
  // released.
  py::set_internal_fault_type(nullptr);
  state_of(module).internal_fault = py::Ref();
  return 0;
}

// Calling clear again here is harmless because it finds an empty Ref. The explicit destructor
// pairs with the placement new in build_module.
void module_free(void* module) {
  module_clear(static_cast<PyObject*>(module));
  state_of(static_cast<PyObject*>(module)).~ModuleState();
}

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "__core",
    "",  // empty docstring
    // Re-initialisation calls the init function again, which hands back the first module and refuses
    // other interpreters: one state per process.
    sizeof(ModuleState),
    nullptr,  // no module-level functions
    nullptr,
    &module_traverse,
    &module_clear,
    &module_free,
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

// __all__ is created on the first call, and every later class is appended to it.
Status add_class(PyObject* module, const ClassEntry& entry) {
  KV_ASSIGN_OR_RETURN(PyTypeObject * type, entry.create());
  py::Ref all = py::Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Discards the lookup error raised because __all__ does not exist yet.
    PyErr_Clear();
    all = py::Ref::steal(PyList_New(0));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return py::fetch_error();
  }
  py::Ref name = py::Ref::steal(PyUnicode_FromString(entry.name));
  if (!name || PyList_Append(all.get(), name.get()) < 0) return py::fetch_error();
  if (PyModule_AddObjectRef(module, entry.name, reinterpret_cast<PyObject*>(type)) < 0) {
    return py::fetch_error();
  }
  return {};
}

Result<py::Ref> build_module() {
  // Function statics, so every init call in the process sees the same owner and module.
  static PyInterpreterState* owner = nullptr;
  static PyObject* module = nullptr;  // one strong reference, kept for the process
  PyInterpreterState* current = PyInterpreterState_Get();
  if (owner != nullptr && owner != current) {
    PyErr_SetString(PyExc_ImportError, msg::kOtherInterpreter);
    return py::fetch_error();
  }
  if (module != nullptr) return py::Ref::borrow(module);
  py::Ref created = py::Ref::steal(PyModule_Create(&g_module_def));
  if (!created) return py::fetch_error();
  // Placement new runs the constructor on the state memory, which PyModule_Create does not do.
  ModuleState& state = *new (&state_of(created.get())) ModuleState();
  KV_ASSIGN_OR_RETURN(state.internal_fault, py::resolve_internal_fault_type());
  py::set_internal_fault_type(state.internal_fault.get());
  // A failure here leaves owner and module unset, so the partly built module is dropped and a
  // later import starts over.
  for (const ClassEntry& entry : kClasses) KV_RETURN_IF_ERROR(add_class(created.get(), entry));
  owner = current;
  // The extra reference keeps the module alive for the process, so later calls can return it.
  module = created.clone().release();
  return created;
}

}  // namespace

PyObject* create_module() noexcept { return py::guarded(&build_module); }

}  // namespace kavo
