#include "src/context/context.hpp"

#include "src/context/context_methods.hpp"
#include "src/context/context_object.hpp"
#include "src/lib/py/convert.hpp"
#include "src/lib/py/datetime.hpp"
#include "src/lib/registry.hpp"
#include "src/types/base/enum_class.hpp"

namespace kavo {
namespace {

const ContextBlock& block(PyObject* self) { return context_payload(self).block; }

Result<py::Ref> get_time(PyObject* self) { return py::from_instant(block(self)->get(&ContextData::time)); }
Result<py::Ref> get_cash(PyObject* self) { return wrap_volume(block(self)->get(&ContextData::cash)); }
Result<py::Ref> get_margin(PyObject* self) { return wrap_volume(block(self)->get(&ContextData::margin)); }
Result<py::Ref> get_pnl(PyObject* self) { return py::from_decimal(block(self)->get(&ContextData::pnl)); }
Result<py::Ref> get_symbols(PyObject* self) {
  return wrap_symbol_map(block(self)->get(&ContextData::symbols));
}
Result<py::Ref> get_history_size(PyObject* self) {
  return py::from_u64(block(self)->get(&ContextData::history_size));
}
Result<py::Ref> get_mode(PyObject* self) { return to_python(block(self)->get(&ContextData::mode)); }

PyGetSetDef context_getset[] = {
    {"time", &py::property<get_time>, nullptr, nullptr, nullptr},
    {"cash", &py::property<get_cash>, nullptr, nullptr, nullptr},
    {"margin", &py::property<get_margin>, nullptr, nullptr, nullptr},
    {"pnl", &py::property<get_pnl>, nullptr, nullptr, nullptr},
    {"symbols", &py::property<get_symbols>, nullptr, nullptr, nullptr},
    {"history_size", &py::property<get_history_size>, nullptr, nullptr, nullptr},
    {"mode", &py::property<get_mode>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#define KAVO_FASTCALL(impl) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&py::fastcall<impl>))

PyMethodDef context_methods_table[] = {
    {"show_log", KAVO_FASTCALL(context_methods::show_log), METH_FASTCALL | METH_KEYWORDS,
     "show_log($self, level, *args)\n--\n\n"},
    {"place_order", KAVO_FASTCALL(context_methods::place_order), METH_FASTCALL | METH_KEYWORDS,
     "place_order($self, code, direction, side, size, price, id=None, remark=None)\n--\n\n"},
    {"cancel_order", KAVO_FASTCALL(context_methods::cancel_order), METH_FASTCALL | METH_KEYWORDS,
     "cancel_order($self, code, id)\n--\n\n"},
    {"str_to_time", KAVO_FASTCALL(context_methods::str_to_time), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "str_to_time(s)\n--\n\n"},
    {"time_to_str", KAVO_FASTCALL(context_methods::time_to_str), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "time_to_str(t, fmt)\n--\n\n"},
    {"millis_to_time", KAVO_FASTCALL(context_methods::millis_to_time),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "millis_to_time(millis)\n--\n\n"},
    {"nanos_to_time", KAVO_FASTCALL(context_methods::nanos_to_time),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "nanos_to_time(nanos)\n--\n\n"},
    {"new_id", KAVO_FASTCALL(context_methods::new_id), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "new_id()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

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

Result<py::Ref> wrap_context(ContextBlock block, std::shared_ptr<Runtime> runtime, PyObject* owner) {
  KV_ASSIGN_OR_RETURN(PyTypeObject * type, context_class());
  return ContextHandle::make(type, ContextPayload{std::move(block), std::move(runtime)}, owner);
}

}  // namespace kavo
