/*
 * Builds the Python Context class that a strategy sees. Its properties fetch one field of the
 * shared context data and convert it to a Python value, and its methods come from context_methods.
 * Python code cannot construct it; wrap_context makes each object from a context block and the
 * runtime, so the object keeps the engine alive. Deallocation, garbage-collector traversal and
 * clearing are handled by the run handle type.
 */
#include "src/context/context.hpp"

#include "src/context/context_methods.hpp"
#include "src/context/context_object.hpp"
#include "src/py/convert.hpp"
#include "src/py/datetime.hpp"
#include "src/types/base/py/enum_class.hpp"

namespace kavo {
namespace {

// Every getter reaches the context data through the block held in the object's payload.
const ContextBlock& block(PyObject* self) { return context_payload(self).block; }

// Each getter fetches a single field with get and converts it. No setters are registered, so every
// property is read-only from Python.
Result<py::Ref> get_time(PyObject* self) { return py::from_instant(block(self)->get(&ContextData::time)); }
Result<py::Ref> get_cash(PyObject* self) { return wrap_volume(block(self)->get(&ContextData::cash)); }
Result<py::Ref> get_margin(PyObject* self) { return wrap_volume(block(self)->get(&ContextData::margin)); }
Result<py::Ref> get_pnl(PyObject* self) {
  return py::from_decimal_cached(block(self)->get(&ContextData::pnl));
}
Result<py::Ref> get_symbols(PyObject* self) {
  return wrap_symbol_map(block(self)->get(&ContextData::symbols));
}
Result<py::Ref> get_history_size(PyObject* self) {
  return py::from_u64(block(self)->get(&ContextData::history_size));
}
Result<py::Ref> get_mode(PyObject* self) { return to_python(block(self)->get(&ContextData::mode)); }

// The property table ends with kGettersEnd, the sentinel CPython uses to find the end of the list.
PyGetSetDef context_getset[] = {
    py::getter<get_time>("time"),
    py::getter<get_cash>("cash"),
    py::getter<get_margin>("margin"),
    py::getter<get_pnl>("pnl"),
    py::getter<get_symbols>("symbols"),
    py::getter<get_history_size>("history_size"),
    py::getter<get_mode>("mode"),
    py::kGettersEnd,
};

// Each docstring starts with the "name(...)\n--\n\n" form, from which CPython builds
// __text_signature__. The static entries take no self, so they can be called on the class itself.
PyMethodDef context_methods_table[] = {
    py::method<context_methods::show_log>("show_log", "show_log($self, level, *args)\n--\n\n"),
    py::method<context_methods::place_order>(
        "place_order", "place_order($self, code, direction, side, size, price, id=None, remark=None)\n--\n\n"),
    py::method<context_methods::cancel_order>("cancel_order", "cancel_order($self, code, id)\n--\n\n"),
    py::static_method<context_methods::str_to_time>("str_to_time", "str_to_time(s)\n--\n\n"),
    py::static_method<context_methods::time_to_str>("time_to_str", "time_to_str(t, fmt)\n--\n\n"),
    py::static_method<context_methods::millis_to_time>("millis_to_time", "millis_to_time(millis)\n--\n\n"),
    py::static_method<context_methods::nanos_to_time>("nanos_to_time", "nanos_to_time(nanos)\n--\n\n"),
    py::static_method<context_methods::new_id>("new_id", "new_id()\n--\n\n"),
    py::kMethodsEnd,
};

// tp_new rejects construction from Python, and traverse and clear let the cyclic garbage collector
// see the references the handle holds.
PyType_Slot context_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&py::no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&ContextHandle::dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&ContextHandle::traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&ContextHandle::clear)},
    {Py_tp_getset, context_getset},
    {Py_tp_methods, context_methods_table},
    {0, nullptr},
};
PyType_Spec context_spec = {"builtins.Context", sizeof(ContextHandle::Object), 0, py::kRunHandleFlags,
                            context_slots};
PyTypeObject* g_context_type = nullptr;

}  // namespace

Result<PyTypeObject*> context_class() { return py::cached_type(g_context_type, &context_spec); }

// The type is fetched or built first, so a failure there is returned before the block and the
// runtime are moved into the payload.
Result<py::Ref> wrap_context(ContextBlock block, std::shared_ptr<Runtime> runtime, PyObject* owner) {
  KV_ASSIGN_OR_RETURN(PyTypeObject * type, context_class());
  return ContextHandle::make(type, ContextPayload{std::move(block), std::move(runtime)}, owner);
}

}  // namespace kavo
