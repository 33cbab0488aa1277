#pragma once
// The one boundary between Status values and Python exceptions.
#include "src/py/ref.hpp"
#include "src/util/status.hpp"

namespace kavo {

// A Python exception captured whole (type, value, traceback) so that it can be raised again unchanged.
struct PythonError {
  py::Ref type;
  py::Ref value;
  py::Ref traceback;
};

}  // namespace kavo

namespace kavo::py {

// Takes the pending Python exception out of the interpreter into a Status. A TypeError becomes a
// type-kind status when `as_type_error` is set, so that argument conversion can prefix its message.
Status fetch_error(bool as_type_error = false);

// Sets the Python exception that a failed Status stands for: RuntimeError with the exact text for the
// system's own messages, the captured exception itself for errors raised by Python code, and the
// internal-fault exception (a BaseException subclass) for broken invariants and decimal overflow.
void raise(const Status& status);

// The internal-fault exception class, looked up once when the module initialises: kavo.InternalFault,
// or a class of the same name made on the spot when the package's definition cannot be imported.
Result<Ref> resolve_internal_fault_type();

// Records the class that the module state owns (null when the state is cleared); borrowed.
void set_internal_fault_type(PyObject* type) noexcept;

// The recorded class; SystemError where no module has recorded one (code built without the module).
PyObject* internal_fault_type() noexcept;

// "'int'": the quoted type name of an object, as used in conversion messages.
std::string type_name(PyObject* obj);

}  // namespace kavo::py
