#include "src/types/order/order.hpp"

#include "src/lib/py/fields.hpp"
#include "src/lib/py/map_view.hpp"
#include "src/lib/registry.hpp"

namespace kavo {
namespace {

PyGetSetDef order_getset[] = {
    KAVO_PROPERTY("id", (&py::get_string<OrderData, &OrderData::id>)),
    KAVO_PROPERTY("remark", (&py::get_optional_string<OrderData, &OrderData::remark>)),
    KAVO_PROPERTY("code", (&py::get_enum<OrderData, &OrderData::code>)),
    KAVO_PROPERTY("direction", (&py::get_enum<OrderData, &OrderData::direction>)),
    KAVO_PROPERTY("side", (&py::get_enum<OrderData, &OrderData::side>)),
    KAVO_PROPERTY("status", (&py::get_enum<OrderData, &OrderData::status>)),
    KAVO_PROPERTY("size", (&py::get_decimal<OrderData, &OrderData::size>)),
    KAVO_PROPERTY("price", (&py::get_decimal<OrderData, &OrderData::price>)),
    KAVO_PROPERTY("deal_size", (&py::get_decimal<OrderData, &OrderData::deal_size>)),
    KAVO_PROPERTY("deal_price", (&py::get_decimal<OrderData, &OrderData::deal_price>)),
    KAVO_PROPERTY("deal_fee", (&py::get_decimal<OrderData, &OrderData::deal_fee>)),
    KAVO_PROPERTY("frozen_cash", (&py::get_decimal<OrderData, &OrderData::frozen_cash>)),
    KAVO_PROPERTY("frozen_margin", (&py::get_decimal<OrderData, &OrderData::frozen_margin>)),
    KAVO_PROPERTY("create_time", (&py::get_instant<OrderData, &OrderData::create_time>)),
    KAVO_PROPERTY("update_time", (&py::get_instant<OrderData, &OrderData::update_time>)),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

py::RecordClass<Locked<OrderData>> g_order("builtins.Order", order_getset);

struct OrderMapTraits {
  using Key = std::string;
  using Value = OrderBlock;
  using Hash = std::hash<std::string>;
  static constexpr const char* kNames[4] = {"builtins.OrderMap", "builtins.OrderMapKeysIterable",
                                            "builtins.OrderMapValuesIterable",
                                            "builtins.OrderMapItemsIterable"};
  static Result<Key> key_from(PyObject* obj) { return py::to_string(obj); }
  static Result<py::Ref> key_to(const Key& key) { return py::from_string(key); }
  static Result<py::Ref> value_to(const Value& value) { return wrap_order(value); }
};

}  // namespace

Result<PyTypeObject*> order_class() { return g_order.type(); }

Result<py::Ref> wrap_order(OrderBlock block) { return g_order.wrap(std::move(block)); }

Result<py::Ref> wrap_order_map(OrderMapBlock block) {
  return py::MapView<OrderMapTraits>::wrap(std::move(block));
}

}  // namespace kavo
