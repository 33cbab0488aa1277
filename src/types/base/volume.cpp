/*
 * Builds the Python Volume class by hand from a type spec: each instance holds a handle to a
 * shared, locked VolumeData block, the three getters read its decimals, and the no_constructor
 * slot keeps Python code from creating one directly.
 */
#include "src/types/base/volume.hpp"

#include "src/lib/py/fields.hpp"
#include "src/lib/registry.hpp"

namespace kavo {
namespace {

using Object = py::HandleObject<Locked<VolumeData>>;

PyGetSetDef volume_getset[] = {
    KAVO_PROPERTY("total", (&py::get_decimal<VolumeData, &VolumeData::total>)),
    KAVO_PROPERTY("avail", (&py::get_decimal<VolumeData, &VolumeData::avail>)),
    KAVO_PROPERTY("frozen", (&py::get_decimal<VolumeData, &VolumeData::frozen>)),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot volume_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&py::no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&py::handle_dealloc<Object>)},
    {Py_tp_getset, volume_getset},
    {0, nullptr},
};

PyType_Spec volume_spec = {"builtins.Volume", sizeof(Object), 0, py::kClassFlags, volume_slots};
PyTypeObject* g_volume_type = nullptr;

}  // namespace

Result<PyTypeObject*> volume_class() { return py::cached_type(g_volume_type, &volume_spec); }

// Goes through volume_class, so a failure to build the class comes back as the error of the wrap.
Result<py::Ref> wrap_volume(Shared<VolumeData> block) {
  KV_ASSIGN_OR_RETURN(PyTypeObject * type, volume_class());
  return py::make_handle(type, std::move(block));
}

}  // namespace kavo
