#pragma once
#include "src/lib/py/ref.hpp"

namespace kavo {

// Builds the module object: the registered classes in their fixed public order and __all__.
PyObject* create_module();

}  // namespace kavo
