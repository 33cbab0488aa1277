#pragma once
// Property getters of record handles: each copies one field of the block under its shared lock, releases
// it, then builds the Python value. A class declares them with py::getter<&get_decimal<T, &T::x>>("x").
#include <optional>
#include <string>

#include "src/py/convert.hpp"
#include "src/py/datetime.hpp"
#include "src/py/type.hpp"
#include "src/util/locked.hpp"

namespace kavo::py {

template <class T>
const Shared<T>& record(PyObject* self) {
  return block_of<Locked<T>>(self);
}

template <class T, auto Field>
Result<Ref> get_decimal(PyObject* self) {
  return from_decimal_cached(record<T>(self)->get(Field));
}
template <class T, auto Field>
Result<Ref> get_f64(PyObject* self) {
  return from_f64(record<T>(self)->get(Field));
}
template <class T, auto Field>
Result<Ref> get_bool(PyObject* self) {
  return from_bool(record<T>(self)->get(Field));
}
template <class T, auto Field>
Result<Ref> get_instant(PyObject* self) {
  return from_instant(record<T>(self)->get(Field));
}
template <class T, auto Field>
Result<Ref> get_string(PyObject* self) {
  return from_string(record<T>(self)->get(Field));
}
template <class T, auto Field>
Result<Ref> get_optional_string(PyObject* self) {
  std::optional<std::string> value = record<T>(self)->get(Field);
  if (!value) return none();
  return from_string(*value);
}

// A property returning a new handle of class `Make` on a block that the field points to.
template <class T, auto Field, auto Make>
Result<Ref> get_handle(PyObject* self) {
  return Make(record<T>(self)->get(Field));
}

}  // namespace kavo::py
