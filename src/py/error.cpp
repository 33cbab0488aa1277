/*
 * Moves errors across the boundary between Status values and Python exceptions: fetch_error
 * empties the interpreter's error indicator into a Status, and raise sets it again from a Status.
 * The internal-fault class is resolved at module setup and recorded as a borrowed pointer; while
 * none is recorded, internal faults raise SystemError.
 */
#include "src/py/error.hpp"

#include <memory>
#include <string>

#include "src/util/messages.hpp"

namespace kavo::py {

Status fetch_error(bool as_type_error) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Called without a pending exception, it reports an internal fault instead of an empty Python
  // error.
  if (type == nullptr) return Status::internal(msg::kNoErrorIndicator);
  PyErr_NormalizeException(&type, &value, &traceback);
  // Normalising makes value an exception instance, so the traceback can also be reached from the
  // value itself.
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  if (as_type_error && PyErr_GivenExceptionMatches(type, PyExc_TypeError) && value != nullptr) {
    Ref text = Ref::steal(PyObject_Str(value));
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    if (text) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
      if (data != nullptr) return Status::type_error(std::string(data, static_cast<size_t>(size)));
    }
    // If the message text cannot be read, the error from that attempt is discarded and a fixed
    // text stands in.
    PyErr_Clear();
    return Status::type_error(msg::kConversionFailed);
  }
  // Shared ownership lets every copy of the Status refer to one captured exception.
  auto error = std::make_shared<PythonError>();
  error->type = Ref::steal(type);
  error->value = Ref::steal(value);
  error->traceback = Ref::steal(traceback);
  return Status::python(std::move(error));
}

namespace {

// Borrowed from the module state, which owns it from module initialisation until the module is torn down.
PyObject* g_internal_fault = nullptr;

}  // namespace

Result<Ref> resolve_internal_fault_type() {
  // Defined in Python so that users can name it as kavo.InternalFault.
  Ref module = Ref::steal(PyImport_ImportModule("kavo._fault"));
  if (module) {
    Ref cls = Ref::steal(PyObject_GetAttrString(module.get(), "InternalFault"));
    if (cls) return cls;
  }
  // A failed import or lookup is cleared, and a bare BaseException subclass with the same dotted
  // name stands in.
  PyErr_Clear();
  Ref cls = Ref::steal(PyErr_NewException("kavo.InternalFault", PyExc_BaseException, nullptr));
  if (!cls) return fetch_error();
  return cls;
}

void set_internal_fault_type(PyObject* type) noexcept { g_internal_fault = type; }

PyObject* internal_fault_type() noexcept {
  return g_internal_fault != nullptr ? g_internal_fault : PyExc_SystemError;
}

void raise(const Status& status) {
  if (status.ok()) {
    // Raising a success status is itself an internal fault, so the caller's null return still has
    // an exception set.
    PyErr_SetString(internal_fault_type(), msg::kErrorFromSuccess);
    return;
  }
  const std::string& message = status.message();
  switch (status.kind()) {
    case ErrorKind::Runtime:
      PyErr_SetString(PyExc_RuntimeError, message.c_str());
      return;
    case ErrorKind::Type:
      PyErr_SetString(PyExc_TypeError, message.c_str());
      return;
    case ErrorKind::Value:
      PyErr_SetString(PyExc_ValueError, message.c_str());
      return;
    case ErrorKind::Internal:
      PyErr_SetString(internal_fault_type(), message.c_str());
      return;
    case ErrorKind::Python: {
      const PythonError& e = *status.python_error();
      // Restore takes references: hand over new ones, the status may be raised again.
      PyErr_Restore(e.type.clone().release(), e.value.clone().release(),
                    e.traceback.clone().release());
      return;
    }
  }
}

std::string type_name(PyObject* obj) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
  if (!name) {
    PyErr_Clear();
    // Lookup failures are cleared and a generic quoted name is used, so building a message never
    // leaves an exception pending.
    return "'object'";
  }
  const char* text = PyUnicode_AsUTF8(name.get());
  if (text == nullptr) {
    PyErr_Clear();
    return "'object'";
  }
  return std::string("'") + text + "'";
}

}  // namespace kavo::py
