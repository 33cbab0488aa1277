#include "src/py/type.hpp"

#include <stdexcept>

#include "src/util/messages.hpp"

namespace kavo::py {

Result<PyTypeObject*> make_type(PyType_Spec* spec) {
  PyObject* type = PyType_FromSpec(spec);
  if (type == nullptr) return fetch_error();
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  // A Py_tp_doc slot only carries a text signature: the class itself has no docstring.
  if (PyDict_SetItemString(tp->tp_dict, "__doc__", Py_None) < 0) {
    Py_DECREF(type);
    return fetch_error();
  }
  PyType_Modified(tp);
  return tp;
}

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {  // a container asked for more than it can hold
    PyErr_NoMemory();
  } catch (...) {
    raise(Status::internal(msg::kUnexpectedException));
  }
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  Ref name = Ref::steal(PyType_GetName(type));
  if (name) PyErr_Format(PyExc_TypeError, msg::kNoConstructorFormat, name.get());
  return nullptr;
}

}  // namespace kavo::py
