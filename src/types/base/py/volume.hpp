#pragma once
// The balance triple of the cash account, the margin account and every leg's size.
#include "src/py/ref.hpp"
#include "src/types/base/decimal.hpp"
#include "src/util/locked.hpp"

namespace kavo {

struct VolumeData {
  Decimal total;
  Decimal avail;
  Decimal frozen;
};

Result<py::Ref> wrap_volume(Shared<VolumeData> block);

// The Python class, created once by module registration.
Result<PyTypeObject*> volume_class();

}  // namespace kavo
