#pragma once
// Property getters of record handles: each copies one field of the block under its shared lock, releases
// it, then builds the Python value.
#include <optional>
#include <string>

#include "src/lib/locked.hpp"
#include "src/lib/py/convert.hpp"
#include "src/lib/py/datetime.hpp"
#include "src/lib/py/type.hpp"
#include "src/types/base/enum_class.hpp"

namespace kavo::py {

template <class T>
const Shared<T>& record(PyObject* self) {
  return block_of<Locked<T>>(self);
}

template <class T, auto Field>
PyObject* get_decimal(PyObject* self, void*) noexcept {
  return guarded([&] { return from_decimal(record<T>(self)->get(Field)); });
}
template <class T, auto Field>
PyObject* get_f64(PyObject* self, void*) noexcept {
  return guarded([&] { return from_f64(record<T>(self)->get(Field)); });
}
template <class T, auto Field>
PyObject* get_bool(PyObject* self, void*) noexcept {
  return guarded([&] { return from_bool(record<T>(self)->get(Field)); });
}
template <class T, auto Field>
PyObject* get_enum(PyObject* self, void*) noexcept {
  return guarded([&] { return to_python(record<T>(self)->get(Field)); });
}
template <class T, auto Field>
PyObject* get_instant(PyObject* self, void*) noexcept {
  return guarded([&] { return from_instant(record<T>(self)->get(Field)); });
}
template <class T, auto Field>
PyObject* get_string(PyObject* self, void*) noexcept {
  return guarded([&] { return from_string(record<T>(self)->get(Field)); });
}
template <class T, auto Field>
PyObject* get_optional_string(PyObject* self, void*) noexcept {
  return guarded([&]() -> Result<Ref> {
    std::optional<std::string> value = record<T>(self)->get(Field);
    if (!value) return none();
    return from_string(*value);
  });
}

// A property returning a new handle of class `Make` on a block that the field points to.
template <class T, auto Field, auto Make>
PyObject* get_handle(PyObject* self, void*) noexcept {
  return guarded([&] { return Make(record<T>(self)->get(Field)); });
}

}  // namespace kavo::py

#define KAVO_PROPERTY(name, fn) \
  { name, fn, nullptr, nullptr, nullptr }
