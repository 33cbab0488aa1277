/*
 * Gives Python the Symbol class over a locked SymbolData and the SymbolMap class over the run's
 * ordered map from Codes to shared symbols. Symbol getters read code, fee rates, last price and
 * the wrapped position; the map view converts keys and values through SymbolMapTraits.
 */
#include "src/types/market/symbol.hpp"

#include "src/py/fields.hpp"
#include "src/py/map_view.hpp"
#include "src/types/base/py/enum_class.hpp"

namespace kavo {
namespace {

// The price is kept as float bits and becomes a decimal only here, at read time.
Result<py::Ref> get_last_price(PyObject* self) {
  return py::from_decimal_cached(py::record<SymbolData>(self)->fixed().last_price.decimal());
}

PyGetSetDef symbol_getset[] = {
    py::getter<&py::get_enum<SymbolData, &SymbolData::code>>("code"),
    py::getter<&py::get_decimal<SymbolData, &SymbolData::maker>>("maker"),
    py::getter<&py::get_decimal<SymbolData, &SymbolData::taker>>("taker"),
    py::getter<&get_last_price>("last_price"),
    py::getter<&py::get_handle<SymbolData, &SymbolData::position, &wrap_position>>("position"),
    py::kGettersEnd,
};

py::RecordClass<Locked<SymbolData>> g_symbol("builtins.Symbol", symbol_getset);

struct SymbolMapTraits {
  using Key = Codes;
  using Value = SymbolBlock;
  using Hash = CodesHash;
  static constexpr const char* kNames[4] = {"builtins.SymbolMap", "builtins.SymbolMapKeysIterable",
                                            "builtins.SymbolMapValuesIterable",
                                            "builtins.SymbolMapItemsIterable"};
  // Keys must be Codes instances; a plain integer is rejected by from_python.
  static Result<Key> key_from(PyObject* obj) { return from_python<Codes>(obj); }
  static Result<py::Ref> key_to(const Key& key) { return to_python(key); }
  // Each value read wraps the shared block in a new Symbol object.
  static Result<py::Ref> value_to(const Value& value) { return wrap_symbol(value); }
};

}  // namespace

Result<PyTypeObject*> symbol_class() { return g_symbol.type(); }

Result<py::Ref> wrap_symbol(SymbolBlock block) { return g_symbol.wrap(std::move(block)); }

Result<py::Ref> wrap_symbol_map(SymbolMapBlock block) {
  return py::MapView<SymbolMapTraits>::wrap(std::move(block));
}

}  // namespace kavo
