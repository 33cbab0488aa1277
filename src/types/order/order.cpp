/*
 * Exposes order records, and the maps of orders a position keeps, to Python as read-only classes.
 * Each entry in the getter table reads one OrderData field from the wrapped block through a
 * converter chosen by the field's type. OrderMapTraits tells the generic map view how to turn
 * string keys and OrderBlock values into Python objects. Values go back through wrap_order, so an
 * order reached through a map is an instance of the same Order class as one wrapped directly.
 */
#include "src/types/order/order.hpp"

#include "src/py/fields.hpp"
#include "src/py/map_view.hpp"
#include "src/types/base/py/enum_class.hpp"

namespace kavo {
namespace {

// Only getters are listed, so every attribute is read-only from Python. kGettersEnd is the
// terminating entry CPython needs to find the end of the array. remark is the one field read
// through the optional-string converter, matching its std::optional type.
PyGetSetDef order_getset[] = {
    py::getter<&py::get_string<OrderData, &OrderData::id>>("id"),
    py::getter<&py::get_optional_string<OrderData, &OrderData::remark>>("remark"),
    py::getter<&py::get_enum<OrderData, &OrderData::code>>("code"),
    py::getter<&py::get_enum<OrderData, &OrderData::direction>>("direction"),
    py::getter<&py::get_enum<OrderData, &OrderData::side>>("side"),
    py::getter<&py::get_enum<OrderData, &OrderData::status>>("status"),
    py::getter<&py::get_decimal<OrderData, &OrderData::size>>("size"),
    py::getter<&py::get_decimal<OrderData, &OrderData::price>>("price"),
    py::getter<&py::get_decimal<OrderData, &OrderData::deal_size>>("deal_size"),
    py::getter<&py::get_decimal<OrderData, &OrderData::deal_price>>("deal_price"),
    py::getter<&py::get_decimal<OrderData, &OrderData::deal_fee>>("deal_fee"),
    py::getter<&py::get_decimal<OrderData, &OrderData::frozen_cash>>("frozen_cash"),
    py::getter<&py::get_decimal<OrderData, &OrderData::frozen_margin>>("frozen_margin"),
    py::getter<&py::get_instant<OrderData, &OrderData::create_time>>("create_time"),
    py::getter<&py::get_instant<OrderData, &OrderData::update_time>>("update_time"),
    py::kGettersEnd,
};

// The part after the last dot becomes the Python class name and the part before it the reported
// module, so the class shows up as builtins.Order.
py::RecordClass<Locked<OrderData>> g_order("builtins.Order", order_getset);

struct OrderMapTraits {
  using Key = std::string;
  using Value = OrderBlock;
  using Hash = std::hash<std::string>;
  // One type name per Python class the map view builds: the map itself, then its keys, values and
  // items iterables.
  static constexpr const char* kNames[4] = {"builtins.OrderMap", "builtins.OrderMapKeysIterable",
                                            "builtins.OrderMapValuesIterable",
                                            "builtins.OrderMapItemsIterable"};
  static Result<Key> key_from(PyObject* obj) { return py::to_string(obj); }
  static Result<py::Ref> key_to(const Key& key) { return py::from_string(key); }
  // Reuses wrap_order, so the order's shared block is handed on to the wrapper rather than copied
  // field by field.
  static Result<py::Ref> value_to(const Value& value) { return wrap_order(value); }
};

}  // namespace

Result<PyTypeObject*> order_class() { return g_order.type(); }

Result<py::Ref> wrap_order(OrderBlock block) { return g_order.wrap(std::move(block)); }

Result<py::Ref> wrap_order_map(OrderMapBlock block) {
  return py::MapView<OrderMapTraits>::wrap(std::move(block));
}

}  // namespace kavo
