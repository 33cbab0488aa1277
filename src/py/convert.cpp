/*
 * Converts between Python objects and engine values, reporting each failure as a Status rather
 * than leaving a pending exception. Type mismatches become type-kind statuses so that arg can
 * prefix the argument name, while other Python exceptions are captured whole by fetch_error; the
 * engine-to-Python builders return a Ref or the captured allocation error.
 */
#include "src/py/convert.hpp"

#include <string>

#include "src/py/error.hpp"
#include "src/util/messages.hpp"

namespace kavo::py {

Status cannot_convert(PyObject* obj, std::string_view target) {
  return Status::type_error(msg::cannot_convert(type_name(obj), target));
}

Status python_failure() { return fetch_error(/*as_type_error=*/true); }

Result<std::string> to_string(PyObject* obj) {
  // str and its subclasses only; bytes or numbers are refused rather than passed through str().
  if (!PyUnicode_Check(obj)) return cannot_convert(obj, "PyString");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return fetch_error();  // lone surrogates: UnicodeEncodeError passes unchanged
  return std::string(data, static_cast<size_t>(size));
}

Result<std::optional<std::string>> to_optional_string(PyObject* obj) {
  // A null slot, an optional argument that was not given, reads the same as None.
  if (obj == nullptr || obj == Py_None) return std::optional<std::string>();
  KV_ASSIGN_OR_RETURN(std::string text, to_string(obj));
  return std::optional<std::string>(std::move(text));
}

Result<int64_t> to_i64(PyObject* obj) {
  // The index protocol accepts int and anything with __index__ but refuses float with TypeError,
  // which python_failure turns into a type-kind status.
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return python_failure();
  long long value = PyLong_AsLongLong(index.get());
  // -1 is also a legal value, so only a pending exception marks a failure.
  if (value == -1 && PyErr_Occurred()) return python_failure();
  return static_cast<int64_t>(value);
}

Result<uint64_t> to_u64(PyObject* obj) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return python_failure();
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return python_failure();
  return static_cast<uint64_t>(value);
}

Result<Decimal> to_decimal(PyObject* obj) {
  // Example: 7 takes the exact integer route; 2**70 sets overflow and falls through to its text
  // "1180591620717411303424"; a float such as 0.1 is parsed from its str, "0.1", not from its
  // binary value.
  if (PyLong_Check(obj)) {
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0) {
      if (value == -1 && PyErr_Occurred()) return fetch_error();
      return Decimal::from_int(value);
    }
  }
  Ref text = Ref::steal(PyObject_Str(obj));
  if (!text) return fetch_error();  // a failing __str__ propagates as raised
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) return fetch_error();
  return parse_decimal(std::string_view(data, static_cast<size_t>(size)));
}

Result<PyObject*> expect_tuple(PyObject* obj, Py_ssize_t length) {
  if (!PyTuple_Check(obj)) return cannot_convert(obj, "PyTuple");
  Py_ssize_t actual = PyTuple_GET_SIZE(obj);
  if (actual != length) {
    return Status::type_error(msg::tuple_length(static_cast<size_t>(length), static_cast<size_t>(actual)));
  }
  return obj;
}

Result<Ref> from_string(std::string_view text) {
  Ref out = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!out) return fetch_error();
  return out;
}

Result<Ref> from_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

Result<Ref> from_u64(uint64_t value) {
  Ref out = Ref::steal(PyLong_FromUnsignedLongLong(value));
  if (!out) return fetch_error();
  return out;
}

Result<Ref> from_i64(int64_t value) {
  Ref out = Ref::steal(PyLong_FromLongLong(value));
  if (!out) return fetch_error();
  return out;
}

Result<Ref> from_f64(double value) {
  Ref out = Ref::steal(PyFloat_FromDouble(value));
  if (!out) return fetch_error();
  return out;
}

Result<Ref> none() { return Ref::borrow(Py_None); }

}  // namespace kavo::py
