#pragma once
// The balance triple of the cash account, the margin account and every leg's size.
#include "src/lib/locked.hpp"
#include "src/lib/py/ref.hpp"
#include "src/types/base/decimal.hpp"

namespace kavo {

struct VolumeData {
  Decimal total;
  Decimal avail;
  Decimal frozen;
};

Result<py::Ref> wrap_volume(Shared<VolumeData> block);

}  // namespace kavo
