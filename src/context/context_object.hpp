#pragma once
// The Python object behind Context: the context data, and the engine it keeps alive.
#include <memory>

#include "src/context/context_data.hpp"
#include "src/py/run_handle.hpp"
#include "src/runtime/runtime.hpp"

namespace kavo {

struct ContextPayload {
  ContextBlock block;
  std::shared_ptr<Runtime> runtime;
};
using ContextHandle = py::RunHandle<ContextPayload>;

inline const ContextPayload& context_payload(PyObject* self) { return ContextHandle::of(self)->payload; }

}  // namespace kavo
