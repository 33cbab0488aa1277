/*
 * Exposes VolumeData to Python as the read-only Volume class: RecordClass ties the three decimal
 * getters to a locked shared block, and wrap_volume puts a block into a new instance.
 */
#include "src/types/base/py/volume.hpp"

#include "src/py/fields.hpp"

namespace kavo {
namespace {

PyGetSetDef volume_getset[] = {
    py::getter<&py::get_decimal<VolumeData, &VolumeData::total>>("total"),
    py::getter<&py::get_decimal<VolumeData, &VolumeData::avail>>("avail"),
    py::getter<&py::get_decimal<VolumeData, &VolumeData::frozen>>("frozen"),
    py::kGettersEnd,
};

py::RecordClass<Locked<VolumeData>> g_volume("builtins.Volume", volume_getset);

}  // namespace

Result<PyTypeObject*> volume_class() { return g_volume.type(); }
Result<py::Ref> wrap_volume(Shared<VolumeData> block) { return g_volume.wrap(std::move(block)); }

}  // namespace kavo
