// The C stream interface is the one way across that keeps the buffers shared: the exported stream owns
// a reference to the window, and whichever side releases the stream last frees it. The import goes
// through RecordBatchReader._import_from_c, pyarrow's private entry point, because the engine's contract
// names that call.
#include "src/backtest/candle_handover.hpp"

#include <arrow/api.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>

#include <cstdint>
#include <string>

#include "src/py/error.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

// pyarrow moves the stream out of the struct on import and leaves its release callback null; a
// stream still armed here was never taken over and is released by us.
struct StreamDeleter {
  void operator()(ArrowArrayStream* stream) const noexcept {
    if (stream->release != nullptr) stream->release(stream);
    delete stream;
  }
};
using StreamHolder = std::unique_ptr<ArrowArrayStream, StreamDeleter>;

Status export_error(const arrow::Status& status) {
  return Status::runtime(msg::handover_failed(status.message()));
}

}  // namespace

Result<py::Ref> to_pyarrow_batch(const std::shared_ptr<arrow::RecordBatch>& window) {
  auto made = arrow::RecordBatchReader::Make({window}, window->schema());
  if (!made.ok()) return export_error(made.status());
  StreamHolder stream(new ArrowArrayStream{});
  arrow::Status exported = arrow::ExportRecordBatchReader(std::move(made).ValueUnsafe(), stream.get());
  if (!exported.ok()) return export_error(exported);

  py::Ref pyarrow = py::Ref::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return py::fetch_error();
  py::Ref reader_class = py::Ref::steal(PyObject_GetAttrString(pyarrow.get(), "RecordBatchReader"));
  if (!reader_class) return py::fetch_error();
  py::Ref address = py::Ref::steal(PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(stream.get())));
  if (!address) return py::fetch_error();
  py::Ref reader =
      py::Ref::steal(PyObject_CallMethod(reader_class.get(), "_import_from_c", "O", address.get()));
  if (!reader) return py::fetch_error();
  py::Ref batch = py::Ref::steal(PyObject_CallMethod(reader.get(), "read_next_batch", nullptr));
  if (!batch) return py::fetch_error();
  return batch;
}

}  // namespace kavo
