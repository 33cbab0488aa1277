#pragma once
// How the context reaches the engine: the operations a strategy's order entry and the launch use.
#include <optional>
#include <string>

#include "src/types/base/decimal.hpp"
#include "src/types/base/enums.hpp"
#include "src/types/order/order.hpp"
#include "src/util/status.hpp"

namespace kavo {

// An engine refusal (no cash, margin or holdings) is a result, not an error.
struct PlaceOutcome {
  bool accepted = false;
  OrderBlock order;                    // set when accepted
  std::optional<std::string> message;  // set when refused
};

struct CancelOutcome {
  bool cancelled = false;
  std::optional<std::string> message;  // set when nothing was cancelled
};

struct PlaceRequest {
  Codes code{};
  Direction direction = Direction::Long;
  Side side = Side::Buy;
  Decimal size;
  Decimal price;
  std::optional<std::string> id;
  std::optional<std::string> remark;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual Status run() = 0;
  virtual Result<PlaceOutcome> place_order(PlaceRequest request) = 0;
  virtual Result<CancelOutcome> cancel_order(Codes code, const std::string& id) = 0;
  virtual Status set_lever(Codes code, const Decimal& lever) = 0;
};

}  // namespace kavo
