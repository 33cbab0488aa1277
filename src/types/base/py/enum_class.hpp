#pragma once
// The Python side of the ten enumerations: one class per enumeration with a class attribute per member,
// members(), str, repr, int, the value hash and comparison by value.
#include <cstdint>

#include "src/py/fields.hpp"
#include "src/py/ref.hpp"
#include "src/types/base/enums.hpp"
#include "src/util/status.hpp"

namespace kavo {

enum class EnumKind : uint8_t {
  LogLevel, Mode, Market, Direction, Side, OrderStatus, Interval, Timer, Coins, Codes
};

// Creates the class object (and its member attributes); called once by module registration.
Result<PyTypeObject*> create_enum_type(EnumKind kind);

// A new instance holding `value` (instances are never shared: compare with ==, not is).
Result<py::Ref> make_enum(EnumKind kind, uint16_t value);

// The value of an instance of exactly that class; any other object is a type error
// "'int' object cannot be converted to 'Side'".
Result<uint16_t> enum_value(EnumKind kind, PyObject* obj);

template <class E>
constexpr EnumKind enum_kind_of();
template <> constexpr EnumKind enum_kind_of<Side>() { return EnumKind::Side; }
template <> constexpr EnumKind enum_kind_of<Direction>() { return EnumKind::Direction; }
template <> constexpr EnumKind enum_kind_of<Market>() { return EnumKind::Market; }
template <> constexpr EnumKind enum_kind_of<Mode>() { return EnumKind::Mode; }
template <> constexpr EnumKind enum_kind_of<OrderStatus>() { return EnumKind::OrderStatus; }
template <> constexpr EnumKind enum_kind_of<Timer>() { return EnumKind::Timer; }
template <> constexpr EnumKind enum_kind_of<LogLevel>() { return EnumKind::LogLevel; }
template <> constexpr EnumKind enum_kind_of<Interval>() { return EnumKind::Interval; }
template <> constexpr EnumKind enum_kind_of<Codes>() { return EnumKind::Codes; }
template <> constexpr EnumKind enum_kind_of<Coins>() { return EnumKind::Coins; }

template <class E>
Result<py::Ref> to_python(E value) {
  return make_enum(enum_kind_of<E>(), static_cast<uint16_t>(value));
}

template <class E>
Result<E> from_python(PyObject* obj) {
  KV_ASSIGN_OR_RETURN(uint16_t value, enum_value(enum_kind_of<E>(), obj));
  return static_cast<E>(value);
}

// Property getter of an enumeration field of a record (see src/py/fields.hpp).
namespace py {
template <class T, auto Field>
Result<Ref> get_enum(PyObject* self) {
  return to_python(record<T>(self)->get(Field));
}
}  // namespace py

}  // namespace kavo
