/*
 * Builds positions and their two direction legs, computes a leg's unrealised profit and swap
 * margin, writes those results back into the locked blocks, and exposes positions and legs to
 * Python. make_position creates both legs and an empty order map up front, so those handles are
 * set once when the block is built. Each flush takes the write lock of the record it updates only
 * for the length of that update. The position-level flush_pnl calls the leg flushes while it holds
 * the position's lock, which keeps the position-before-leg nesting order.
 */
#include "src/types/position/position.hpp"

#include "src/py/fields.hpp"
#include "src/types/base/catalog.hpp"
#include "src/types/base/py/enum_class.hpp"

namespace kavo {

// The leg starts with its own empty volume block, and price, frozen margin and pnl start at zero,
// so a new leg holds nothing.
LegBlock make_leg(Codes code, Direction direction) {
  return make_shared_block<DirectionPositionData>(
      DirectionPositionData{code, direction, make_shared_block<VolumeData>(), {}, {}, {}});
}

// The three empty braces zero frozen_cash, frozen_margin and pnl. lever is stored exactly as
// given; nothing here checks that it is whole or positive.
PositionBlock make_position(Codes code, const Decimal& lever) {
  return make_shared_block<PositionData>(PositionData{code, make_leg(code, Direction::Long),
                                                      make_leg(code, Direction::Short),
                                                      make_shared_block<OrderMapData>(), {}, {}, {}, lever});
}

Result<Decimal> leg_pnl(Direction direction, const Decimal& price, const Decimal& total,
                        const Decimal& last) {
  // For a long leg at price 100 holding 2 with last 110, move is 10 and the result is 20; for a
  // short leg move becomes -10 and the result is -20.
  if (last.is_zero() || total.is_zero()) return Decimal();
  KV_ASSIGN_OR_RETURN(Decimal move, sub(last, price));
  if (direction == Direction::Short) move = move.negated();
  return mul(move, total);
}

Result<Decimal> leg_frozen_margin(Codes code, const Decimal& price, const Decimal& total,
                                  const Decimal& lever) {
  // Example: a swap leg at price 100 holding 3 with lever 5 gives 300 / 5 = 60. Any failure from
  // mul or div is returned as it is.
  if (!is_swap(code) || total.is_zero()) return Decimal();
  KV_ASSIGN_OR_RETURN(Decimal value, mul(price, total));
  return div(value, lever);
}

Result<Decimal> flush_pnl(const LegBlock& leg, const Decimal& last) {
  return leg->write([&](DirectionPositionData& l) -> Result<Decimal> {
    // The size block has its own lock, taken briefly here while the leg's write lock is already
    // held.
    Decimal total = l.size->get(&VolumeData::total);
    KV_ASSIGN_OR_RETURN(l.pnl, leg_pnl(l.direction, l.price, total, last));
    return l.pnl;
  });
}

Result<Decimal> flush_frozen_margin(const LegBlock& leg, const Decimal& lever) {
  return leg->write([&](DirectionPositionData& l) -> Result<Decimal> {
    Decimal total = l.size->get(&VolumeData::total);
    KV_ASSIGN_OR_RETURN(l.frozen_margin, leg_frozen_margin(l.code, l.price, total, lever));
    return l.frozen_margin;
  });
}

Result<Decimal> flush_pnl(const PositionBlock& position, const Decimal& last) {
  return position->write([&](PositionData& p) -> Result<Decimal> {
    // Returns before touching either leg, so no leg lock is taken on this path.
    if (last.is_zero()) {
      p.pnl = Decimal();
      return p.pnl;
    }
    KV_ASSIGN_OR_RETURN(Decimal long_pnl, flush_pnl(p.long_leg, last));
    KV_ASSIGN_OR_RETURN(Decimal short_pnl, flush_pnl(p.short_leg, last));
    // The stored position pnl is the sum of the two legs' fresh results. If any step fails, p.pnl
    // keeps its old value.
    KV_ASSIGN_OR_RETURN(p.pnl, add(long_pnl, short_pnl));
    return p.pnl;
  });
}

namespace {

// Python names differ from field names for the legs: long_leg and short_leg appear as long and
// short. The handle getters return Python wrappers over the same leg and order-map blocks, not
// copies of them.
PyGetSetDef position_getset[] = {
    py::getter<&py::get_enum<PositionData, &PositionData::code>>("code"),
    py::getter<&py::get_handle<PositionData, &PositionData::long_leg, &wrap_leg>>("long"),
    py::getter<&py::get_handle<PositionData, &PositionData::short_leg, &wrap_leg>>("short"),
    py::getter<&py::get_handle<PositionData, &PositionData::orders, &wrap_order_map>>("orders"),
    py::getter<&py::get_decimal<PositionData, &PositionData::frozen_cash>>("frozen_cash"),
    py::getter<&py::get_decimal<PositionData, &PositionData::frozen_margin>>("frozen_margin"),
    py::getter<&py::get_decimal<PositionData, &PositionData::pnl>>("pnl"),
    py::getter<&py::get_decimal<PositionData, &PositionData::lever>>("lever"),
    py::kGettersEnd,
};

using Leg = DirectionPositionData;
// The size handle is wrapped by wrap_volume, so Python reads the leg's live volume block.
PyGetSetDef leg_getset[] = {
    py::getter<&py::get_enum<Leg, &Leg::code>>("code"),
    py::getter<&py::get_enum<Leg, &Leg::direction>>("direction"),
    py::getter<&py::get_handle<Leg, &Leg::size, &wrap_volume>>("size"),
    py::getter<&py::get_decimal<Leg, &Leg::price>>("price"),
    py::getter<&py::get_decimal<Leg, &Leg::frozen_margin>>("frozen_margin"),
    py::getter<&py::get_decimal<Leg, &Leg::pnl>>("pnl"),
    py::kGettersEnd,
};

// These class objects are created by module registration; the wrap functions below depend on that
// having happened.
py::RecordClass<Locked<PositionData>> g_position("builtins.Position", position_getset);
py::RecordClass<Locked<DirectionPositionData>> g_leg("builtins.DirectionPosition", leg_getset);

}  // namespace

Result<PyTypeObject*> position_class() { return g_position.type(); }
Result<PyTypeObject*> direction_position_class() { return g_leg.type(); }
Result<py::Ref> wrap_position(PositionBlock block) { return g_position.wrap(std::move(block)); }
Result<py::Ref> wrap_leg(LegBlock block) { return g_leg.wrap(std::move(block)); }

}  // namespace kavo
