#pragma once
#include "src/py/ref.hpp"

namespace kavo {

// Builds the module object: the registered classes in their fixed public order and __all__. No C++
// exception leaves it: a failure is the Python exception of a failed import.
PyObject* create_module() noexcept;

}  // namespace kavo
