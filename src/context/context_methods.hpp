#pragma once
// The methods of the Context class, defined across the files of src/context.
#include "src/py/args.hpp"
#include "src/py/ref.hpp"
#include "src/util/status.hpp"

namespace kavo::context_methods {

Result<py::Ref> show_log(PyObject* self, const py::Args& args);
Result<py::Ref> place_order(PyObject* self, const py::Args& args);
Result<py::Ref> cancel_order(PyObject* self, const py::Args& args);
Result<py::Ref> str_to_time(PyObject* self, const py::Args& args);
Result<py::Ref> time_to_str(PyObject* self, const py::Args& args);
Result<py::Ref> millis_to_time(PyObject* self, const py::Args& args);
Result<py::Ref> nanos_to_time(PyObject* self, const py::Args& args);
Result<py::Ref> new_id(PyObject* self, const py::Args& args);

}  // namespace kavo::context_methods
