#pragma once
// An order record and the per-instrument map of open orders keyed by id.
#include <optional>
#include <string>

#include "src/helpers/time/instant.hpp"
#include "src/py/ref.hpp"
#include "src/types/base/decimal.hpp"
#include "src/types/base/enums.hpp"
#include "src/util/locked.hpp"
#include "src/util/ordered_map.hpp"

namespace kavo {

struct OrderData {
  std::string id;
  std::optional<std::string> remark;
  Codes code{};
  Direction direction = Direction::Long;
  Side side = Side::Buy;
  OrderStatus status = OrderStatus::New;
  Decimal size;
  Decimal price;
  Decimal deal_size;
  Decimal deal_price;
  Decimal deal_fee;
  Decimal frozen_cash;
  Decimal frozen_margin;
  Instant create_time;
  Instant update_time;
};

using OrderBlock = Shared<OrderData>;
using OrderMapData = OrderedMap<std::string, OrderBlock>;
using OrderMapBlock = Shared<OrderMapData>;

Result<py::Ref> wrap_order(OrderBlock block);
Result<py::Ref> wrap_order_map(OrderMapBlock block);

// The Python class, created once by module registration.
Result<PyTypeObject*> order_class();

}  // namespace kavo
