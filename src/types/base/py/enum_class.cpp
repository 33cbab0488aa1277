/*
 * Gives each of the ten enumerations a Python class whose instances hold a 16-bit value and its
 * kind, so one set of slot functions serves every class. Names come from fixed tables for the
 * eight small enumerations and from the catalog for Codes and Coins. create_enum_type builds a
 * class once from static storage, records it in g_types, then stores one fresh instance per member
 * as a class attribute. new_instance, and through it make_enum, fails until that record exists,
 * and enum_value rejects every object until then. Equality, ordering and int() all go by the
 * stored value, so members also compare with plain integers.
 */
#include "src/types/base/py/enum_class.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/py/convert.hpp"
#include "src/py/type.hpp"
#include "src/types/base/catalog.hpp"
#include "src/util/siphash.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

// The kind travels with every instance so that the slots, shared by all ten classes, find the
// right name tables and catalog.
struct EnumObject {
  PyObject_HEAD
  uint16_t value;
  EnumKind kind;
};

constexpr size_t kKinds = 10;

// ---- Member tables ----

struct SmallTable {
  const char* class_name;
  std::vector<std::string_view> names;
};

// Tables for the eight kinds before Coins and Codes, in EnumKind order, so the kind indexes the
// array directly; a name's position must equal its C++ enumerator value, e.g. Sell at 1. Callers
// handle Coins and Codes before reaching here.
const SmallTable& small_table(EnumKind kind) {
  static const std::array<SmallTable, 8> tables = {{
      {"LogLevel", {"Trace", "Debug", "Info", "Warn", "Error"}},
      {"Mode", {"Backtest", "Sandbox", "Mainnet"}},
      {"Market", {"Spot", "Swap"}},
      {"Direction", {"Long", "Short"}},
      {"Side", {"Buy", "Sell"}},
      {"OrderStatus", {"New", "Pending", "Complete", "Cancel"}},
      {"Interval", {"Min", "Min3", "Min5", "Min15", "Min30", "Hour", "Hour2", "Hour4", "Hour8", "Hour12",
                    "Day", "Day3", "Week", "Month"}},
      {"Timer", {"Daily", "Hourly", "Minutely"}},
  }};
  return tables[static_cast<size_t>(kind)];
}

const char* class_name(EnumKind kind) {
  if (kind == EnumKind::Codes) return "Codes";
  if (kind == EnumKind::Coins) return "Coins";
  return small_table(kind).class_name;
}

// Member values run from 0 to count - 1; instance creation and members() walk exactly that range.
uint16_t member_count(EnumKind kind) {
  if (kind == EnumKind::Codes) return kCodeCount;
  if (kind == EnumKind::Coins) return kCoinCount;
  return static_cast<uint16_t>(small_table(kind).names.size());
}

// The bare name used by str() and as the class attribute name; value must be below member_count.
std::string_view member_name(EnumKind kind, uint16_t value) {
  if (kind == EnumKind::Codes) return code_info(value).name;
  if (kind == EnumKind::Coins) return coin_info(value).name;
  return small_table(kind).names[value];
}

std::string_view member_repr(EnumKind kind, uint16_t value) {
  if (kind == EnumKind::Codes) return code_repr(value);
  if (kind == EnumKind::Coins) return coin_repr(value);
  // "Side.Buy" and friends, made once and never moved.
  static const std::array<std::vector<std::string>, 8> reprs = [] {
    std::array<std::vector<std::string>, 8> out;
    for (size_t k = 0; k < out.size(); ++k) {
      // k runs from 0 to 7, which covers exactly the eight small kinds in EnumKind order.
      const SmallTable& table = small_table(static_cast<EnumKind>(k));
      for (std::string_view name : table.names) {
        // For example the Side table's second name gives "Side.Sell".
        out[k].push_back(std::string(table.class_name) + "." + std::string(name));
      }
    }
    return out;
  }();
  return reprs[static_cast<size_t>(kind)][value];
}

// Null for a kind until create_enum_type has built its class; new_instance and enum_value fail
// with an error until then.
std::array<PyTypeObject*, kKinds> g_types{};

// Valid for any object of these classes, since each is created with a basic size of
// sizeof(EnumObject).
EnumObject* as_enum(PyObject* self) { return reinterpret_cast<EnumObject*>(self); }

// Fails with an internal status while the kind's class is unregistered; otherwise fills value and
// kind into a newly made object of that class.
Result<py::Ref> new_instance(EnumKind kind, uint16_t value) {
  PyTypeObject* type = g_types[static_cast<size_t>(kind)];
  if (type == nullptr) return Status::internal(msg::kEnumBeforeRegistration);
  return py::make_object<EnumObject>(type, [&](EnumObject* o) {
    o->value = value;
    o->kind = kind;
  });
}

// ---- Protocol slots ----

Result<py::Ref> text(std::string_view text) {
  // The new reference is adopted by steal; a null result means Python already has an exception
  // set.
  py::Ref out = py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!out) return py::python_failure();
  return out;
}

// str gives the bare name, e.g. "Sell", while repr gives the qualified form, e.g. "Side.Sell";
// Codes and Coins take both from the catalog.
PyObject* enum_str(PyObject* self) noexcept {
  return py::guarded([&] { return text(member_name(as_enum(self)->kind, as_enum(self)->value)); });
}

PyObject* enum_repr(PyObject* self) noexcept {
  return py::guarded([&] { return text(member_repr(as_enum(self)->kind, as_enum(self)->value)); });
}

PyObject* enum_int(PyObject* self) noexcept {
  return py::guarded([&] { return py::from_u64(as_enum(self)->value); });
}

// Hashes the value with SipHash-1-3; a result of -1 becomes -2 because CPython reads -1 from a
// hash slot as an error.
Py_hash_t enum_hash(PyObject* self) noexcept {
  return py::guarded_as<Py_hash_t>(-1, [&]() -> Result<Py_hash_t> {
    auto hash = static_cast<Py_hash_t>(siphash13_u64(as_enum(self)->value));
    return hash == -1 ? -2 : hash;
  });
}

// The integer value of `other` when it is a member of the same class or an integer in range; nullopt
// for anything else, which compares as NotImplemented.
std::optional<long long> comparable_value(PyObject* self, PyObject* other) {
  // Members of the same class compare by value. These classes have no index slot, so a member of
  // another enumeration makes PyNumber_Index fail and compares as NotImplemented.
  if (Py_TYPE(other) == Py_TYPE(self)) return as_enum(other)->value;
  py::Ref index = py::Ref::steal(PyNumber_Index(other));
  if (!index) {
    // The error must be cleared: with NotImplemented returned, == falls back to identity and <
    // raises TypeError, instead of the conversion error escaping.
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  // Integers outside long long, e.g. 2**70, set overflow and count as not comparable rather than
  // raising.
  long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (overflow != 0 || (value == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return value;
}

// The value is widened to long long so negative integers compare as numbers: Side.Buy > -1 and
// Side.Sell == 1 are both true.
PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  return py::guarded([&]() -> Result<py::Ref> {
    std::optional<long long> rhs = comparable_value(self, other);
    if (!rhs) return py::Ref::borrow(Py_NotImplemented);
    const long long lhs = as_enum(self)->value;
    switch (op) {
      case Py_LT: return py::from_bool(lhs < *rhs);
      case Py_LE: return py::from_bool(lhs <= *rhs);
      case Py_EQ: return py::from_bool(lhs == *rhs);
      case Py_NE: return py::from_bool(lhs != *rhs);
      case Py_GT: return py::from_bool(lhs > *rhs);
      case Py_GE: return py::from_bool(lhs >= *rhs);
    }
    return py::Ref::borrow(Py_NotImplemented);
  });
}

// Builds a list of fresh instances in value order; PyList_SET_ITEM takes over each reference, so
// release hands it on. On failure the partly filled list is simply dropped.
template <EnumKind K>
Result<py::Ref> enum_members(PyObject*) {
  uint16_t count = member_count(K);
  py::Ref list = py::Ref::steal(PyList_New(count));
  if (!list) return py::python_failure();
  for (uint16_t v = 0; v < count; ++v) {
    KV_ASSIGN_OR_RETURN(py::Ref item, new_instance(K, v));
    PyList_SET_ITEM(list.get(), v, item.release());
  }
  return list;
}

// ---- Catalog methods ----

uint16_t value_of(PyObject* self) { return as_enum(self)->value; }

// id is the catalog key of the code and code() its symbol, both read straight from code_info.
Result<py::Ref> codes_id(PyObject* self) { return py::from_string(code_info(value_of(self)).key); }
Result<py::Ref> codes_code(PyObject* self) { return py::from_string(code_info(value_of(self)).symbol); }
Result<py::Ref> codes_decimals(PyObject* self) {
  return py::from_u64(code_info(value_of(self)).decimals);
}
// The market is derived from is_swap, so it always agrees with is_spot and is_swap.
Result<py::Ref> codes_market(PyObject* self) {
  return to_python(is_swap(value_of(self)) ? Market::Swap : Market::Spot);
}
Result<py::Ref> codes_is_spot(PyObject* self) { return py::from_bool(!is_swap(value_of(self))); }
Result<py::Ref> codes_is_swap(PyObject* self) { return py::from_bool(is_swap(value_of(self))); }
// A negative base_coin in the catalog means the code has no base coin, and base() returns None.
Result<py::Ref> codes_base(PyObject* self) {
  int16_t coin = code_info(value_of(self)).base_coin;
  if (coin < 0) return py::none();
  return new_instance(EnumKind::Coins, static_cast<uint16_t>(coin));
}
// Returns the Coins member of value 0 for every code, without consulting the catalog.
Result<py::Ref> codes_quote(PyObject*) { return new_instance(EnumKind::Coins, 0); }
// The catalog's integer leverage comes back as a Python decimal, not an int.
Result<py::Ref> codes_max_lever(PyObject* self) {
  return py::from_decimal(Decimal::from_int(code_info(value_of(self)).max_lever));
}
Result<py::Ref> coins_id(PyObject* self) { return py::from_string(coin_info(value_of(self)).name); }
Result<py::Ref> coins_decimals(PyObject* self) {
  return py::from_u64(coin_info(value_of(self)).decimals);
}

// members is a static method, so it is called on the class, e.g. Side.members().
template <EnumKind K>
PyMethodDef members_method() {
  return py::static_method<&enum_members<K>>("members", "members()\n--\n\n");
}

// One array per kind, in static storage, so the method table outlives the class that points at it.
template <EnumKind K>
PyMethodDef plain_methods[] = {members_method<K>(), py::kMethodsEnd};

PyMethodDef codes_methods[] = {
    members_method<EnumKind::Codes>(),
    py::method<codes_id>("id", "id($self)\n--\n\n"),
    py::method<codes_decimals>("decimals", "decimals($self)\n--\n\n"),
    py::method<codes_market>("market", "market($self)\n--\n\n"),
    py::method<codes_is_spot>("is_spot", "is_spot($self)\n--\n\n"),
    py::method<codes_is_swap>("is_swap", "is_swap($self)\n--\n\n"),
    py::method<codes_base>("base", "base($self)\n--\n\n"),
    py::method<codes_quote>("quote", "quote($self)\n--\n\n"),
    py::method<codes_code>("code", "code($self)\n--\n\n"),
    py::method<codes_max_lever>("max_lever", "max_lever($self)\n--\n\n"),
    py::kMethodsEnd,
};

PyMethodDef coins_methods[] = {
    members_method<EnumKind::Coins>(),
    py::method<coins_id>("id", "id($self)\n--\n\n"),
    py::method<coins_decimals>("decimals", "decimals($self)\n--\n\n"),
    py::kMethodsEnd,
};

// Codes and Coins get their catalog methods; the eight small kinds get only members().
PyMethodDef* methods_for(EnumKind kind) {
  switch (kind) {
    case EnumKind::LogLevel: return plain_methods<EnumKind::LogLevel>;
    case EnumKind::Mode: return plain_methods<EnumKind::Mode>;
    case EnumKind::Market: return plain_methods<EnumKind::Market>;
    case EnumKind::Direction: return plain_methods<EnumKind::Direction>;
    case EnumKind::Side: return plain_methods<EnumKind::Side>;
    case EnumKind::OrderStatus: return plain_methods<EnumKind::OrderStatus>;
    case EnumKind::Interval: return plain_methods<EnumKind::Interval>;
    case EnumKind::Timer: return plain_methods<EnumKind::Timer>;
    case EnumKind::Coins: return coins_methods;
    case EnumKind::Codes: return codes_methods;
  }
  return nullptr;
}

}  // namespace

// Later calls for the same kind return the class already built.
Result<PyTypeObject*> create_enum_type(EnumKind kind) {
  auto index = static_cast<size_t>(kind);
  if (g_types[index] != nullptr) return g_types[index];
  // Name, slots and spec live in static arrays indexed by kind, since the created class keeps
  // using the name string after this call.
  static std::array<std::string, kKinds> spec_names;
  // A name like "builtins.Side" makes the class report module builtins and name Side.
  spec_names[index] = std::string("builtins.") + class_name(kind);
  static std::array<std::array<PyType_Slot, 9>, kKinds> slots;
  slots[index] = {{
      {Py_tp_new, reinterpret_cast<void*>(&py::no_constructor)},
      {Py_tp_str, reinterpret_cast<void*>(&enum_str)},
      {Py_tp_repr, reinterpret_cast<void*>(&enum_repr)},
      {Py_tp_hash, reinterpret_cast<void*>(&enum_hash)},
      {Py_tp_richcompare, reinterpret_cast<void*>(&enum_richcompare)},
      {Py_nb_int, reinterpret_cast<void*>(&enum_int)},
      {Py_tp_methods, methods_for(kind)},
      {0, nullptr},
  }};
  static std::array<PyType_Spec, kKinds> specs;
  specs[index] = PyType_Spec{spec_names[index].c_str(), static_cast<int>(sizeof(EnumObject)), 0,
                             py::kClassFlags, slots[index].data()};
  KV_ASSIGN_OR_RETURN(PyTypeObject * type, py::make_type(&specs[index]));
  // Recorded before the members are made, because new_instance looks the class up in g_types.
  g_types[index] = type;
  // One class attribute per member, in ascending value order.
  for (uint16_t v = 0; v < member_count(kind); ++v) {
    KV_ASSIGN_OR_RETURN(py::Ref member, new_instance(kind, v));
    // Copied into a std::string because PyDict_SetItemString needs a null-terminated name, which
    // string_view does not promise.
    std::string name(member_name(kind, v));
    if (PyDict_SetItemString(type->tp_dict, name.c_str(), member.get()) < 0) return py::python_failure();
  }
  // Members were written straight into tp_dict, so the type's attribute cache must be told the
  // dict changed.
  PyType_Modified(type);
  return type;
}

Result<py::Ref> make_enum(EnumKind kind, uint16_t value) { return new_instance(kind, value); }

// Only an instance of exactly this kind's class passes; plain integers and members of other
// enumerations fail with a conversion error naming the class.
Result<uint16_t> enum_value(EnumKind kind, PyObject* obj) {
  PyTypeObject* type = g_types[static_cast<size_t>(kind)];
  if (type == nullptr || Py_TYPE(obj) != type) return py::cannot_convert(obj, class_name(kind));
  return as_enum(obj)->value;
}

}  // namespace kavo
