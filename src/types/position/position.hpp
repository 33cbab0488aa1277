#pragma once
// A position per instrument: its long and short legs, its open orders and the totals the account
// refresh derives from them. Spot instruments only ever use the long leg.
#include "src/py/ref.hpp"
#include "src/types/base/decimal.hpp"
#include "src/types/base/enums.hpp"
#include "src/types/base/py/volume.hpp"
#include "src/types/order/order.hpp"
#include "src/util/locked.hpp"

namespace kavo {

struct DirectionPositionData {
  Codes code{};
  Direction direction = Direction::Long;
  Shared<VolumeData> size;  // total held; frozen by open reducing orders; avail = total - frozen
  Decimal price;            // size-weighted average entry price, 0 while nothing is held
  Decimal frozen_margin;
  Decimal pnl;
};
using LegBlock = Shared<DirectionPositionData>;

struct PositionData {
  Codes code{};
  LegBlock long_leg;
  LegBlock short_leg;
  OrderMapBlock orders;
  Decimal frozen_cash;
  Decimal frozen_margin;
  Decimal pnl;
  Decimal lever;  // whole number; 1 for spot
};
using PositionBlock = Shared<PositionData>;

LegBlock make_leg(Codes code, Direction direction);
PositionBlock make_position(Codes code, const Decimal& lever);

// Unrealised profit of a leg holding `total` at average `price`: ((last - price) x s) x total with
// s = +1 long, -1 short; 0 when last or total is 0.
Result<Decimal> leg_pnl(Direction direction, const Decimal& price, const Decimal& total,
                        const Decimal& last);
// Margin a swap leg holds: price x total / lever; 0 for spot legs and empty legs.
Result<Decimal> leg_frozen_margin(Codes code, const Decimal& price, const Decimal& total,
                                  const Decimal& lever);

// Recompute and store.
Result<Decimal> flush_pnl(const LegBlock& leg, const Decimal& last);
Result<Decimal> flush_frozen_margin(const LegBlock& leg, const Decimal& lever);
// With last 0 the result is 0 and the legs keep the profit they had.
Result<Decimal> flush_pnl(const PositionBlock& position, const Decimal& last);

Result<py::Ref> wrap_position(PositionBlock block);
Result<py::Ref> wrap_leg(LegBlock block);

// The Python classes, created once by module registration.
Result<PyTypeObject*> direction_position_class();
Result<PyTypeObject*> position_class();

}  // namespace kavo
