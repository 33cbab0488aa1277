#include "src/types/market/symbol.hpp"

#include "src/lib/py/fields.hpp"
#include "src/lib/py/map_view.hpp"
#include "src/lib/registry.hpp"

namespace kavo {
namespace {

PyGetSetDef symbol_getset[] = {
    KAVO_PROPERTY("code", (&py::get_enum<SymbolData, &SymbolData::code>)),
    KAVO_PROPERTY("maker", (&py::get_decimal<SymbolData, &SymbolData::maker>)),
    KAVO_PROPERTY("taker", (&py::get_decimal<SymbolData, &SymbolData::taker>)),
    KAVO_PROPERTY("last_price", (&py::get_decimal<SymbolData, &SymbolData::last_price>)),
    KAVO_PROPERTY("position", (&py::get_handle<SymbolData, &SymbolData::position, &wrap_position>)),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

py::RecordClass<Locked<SymbolData>> g_symbol("builtins.Symbol", symbol_getset);

struct SymbolMapTraits {
  using Key = Codes;
  using Value = SymbolBlock;
  using Hash = CodesHash;
  static constexpr const char* kNames[4] = {"builtins.SymbolMap", "builtins.SymbolMapKeysIterable",
                                            "builtins.SymbolMapValuesIterable",
                                            "builtins.SymbolMapItemsIterable"};
  static Result<Key> key_from(PyObject* obj) { return from_python<Codes>(obj); }
  static Result<py::Ref> key_to(const Key& key) { return to_python(key); }
  static Result<py::Ref> value_to(const Value& value) { return wrap_symbol(value); }
};

}  // namespace

Result<PyTypeObject*> symbol_class() { return g_symbol.type(); }

Result<py::Ref> wrap_symbol(SymbolBlock block) { return g_symbol.wrap(std::move(block)); }

Result<py::Ref> wrap_symbol_map(SymbolMapBlock block) {
  return py::MapView<SymbolMapTraits>::wrap(std::move(block));
}

}  // namespace kavo
