#pragma once
// Handing a candle window to Python as a pyarrow.RecordBatch that shares the engine's buffers.
#include <memory>

#include "src/py/ref.hpp"
#include "src/util/status.hpp"

namespace arrow {
class RecordBatch;
}

namespace kavo {

// The window exported as a one-batch stream through the Arrow C stream interface, imported with
// pyarrow.RecordBatchReader._import_from_c and read with read_next_batch(). The Python batch keeps
// the window's buffers alive by itself; no column data is copied. Needs the interpreter lock; an
// exception from importing or calling pyarrow is returned unchanged (python kind).
Result<py::Ref> to_pyarrow_batch(const std::shared_ptr<arrow::RecordBatch>& window);

}  // namespace kavo
