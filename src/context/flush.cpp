// The account refresh. It recomputes everything derived from the primary state (balances' totals, legs'
// sizes and average prices, last prices, open orders):
//   1. each leg's frozen size (open orders that reduce it) and available size,
//   2. each position's and leg's unrealised profit, spot positions first, then swaps,
//   3. the context's profit,
//   4. the cash that open spot buys hold back, per order and per position,
//   5. cash.frozen and cash.avail,
//   6. the margin that open opening swap orders and the swap legs hold, per order, leg and position,
//   7. margin.frozen and margin.avail (unrealised swap profit counts as available margin).
// Every value is computed before anything is stored, so a decimal overflow leaves the account exactly
// as it was. Nothing here calls Python, so no other writer can run between the two phases.
//
// The refresh runs at every step of a run for every instrument, and at most steps almost nothing
// changes (a flat instrument's amounts stay 0 whatever its price does). So the compute phase reads each
// block's stored amounts in the same lock hold as its inputs, and the store phase writes only the
// blocks whose amounts are not identical (same sign, digits and scale) to the stored ones. A position
// found flat and settled (nothing held, no order, every amount 0 whatever the price) is skipped on one
// shared lock hold until its revision moves (a placement, cancellation or fill). With 10 flat swaps a
// refresh went from 3.1 us (six shared and five exclusive holds each) to well under 1 us.
#include <vector>

#include "src/context/context.hpp"
#include "src/types/base/catalog.hpp"

namespace kavo {
namespace {

struct LegState {
  Locked<DirectionPositionData>* leg = nullptr;
  Locked<VolumeData>* size = nullptr;
  Decimal total;
  Decimal price;
  Decimal frozen_size;
  Decimal avail_size;
  Decimal pnl;
  Decimal frozen_margin;
  // As stored before the refresh.
  Decimal stored_pnl;
  Decimal stored_margin;
  Decimal stored_frozen;
  Decimal stored_avail;
  bool size_changed = false;
  bool leg_changed = false;
};

struct PositionState {
  Locked<PositionData>* position = nullptr;
  bool swap = false;
  bool priced = false;  // last price not 0: the legs' profit is refreshed
  LegState legs[2];     // long, short
  Decimal pnl;
  Decimal frozen_cash;
  Decimal frozen_margin;
  bool changed = false;
  bool skipped = false;      // settled at this revision: nothing to read or store
  bool settles = false;      // found flat and settled now: record the revision
  uint64_t revision = 0;
};

// What the refresh needs of an order, copied in one lock hold.
struct OrderView {
  Locked<OrderData>* order = nullptr;
  Direction direction = Direction::Long;
  Side side = Side::Buy;
  bool open = false;
  Decimal size;
  Decimal deal_size;
  Decimal price;
  Decimal frozen_cash;  // as stored
  Decimal frozen_margin;
};

struct OrderHold {
  Locked<OrderData>* order = nullptr;
  Decimal amount;
  bool cash = false;  // frozen_cash for spot buys, frozen_margin for opening swap orders
};

struct Scratch {
  std::vector<PositionState> positions;
  std::vector<OrderView> orders;  // of the position being read
  std::vector<OrderHold> holds;   // only those whose amount changes
};

// Reused across refreshes: steady-state steps allocate nothing. A refresh never calls Python, so it
// cannot re-enter itself.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// The profit and margin of a leg, by the rules of leg_pnl and leg_frozen_margin, which are only
// called for a leg that holds something: an empty leg's amounts are 0 at no cost.
Status leg_amounts(Direction direction, Codes code, bool priced, bool swap, const Decimal& last,
                   const Decimal& lever, LegState& leg) {
  if (priced) {
    if (leg.total.is_zero()) {
      leg.pnl = Decimal();
    } else {
      KV_ASSIGN_OR_RETURN(leg.pnl, leg_pnl(direction, leg.price, leg.total, last));
    }
  }
  if (swap) {
    if (leg.total.is_zero()) {
      leg.frozen_margin = Decimal();
    } else {
      KV_ASSIGN_OR_RETURN(leg.frozen_margin, leg_frozen_margin(code, leg.price, leg.total, lever));
    }
  }
  return {};
}

// Reads one position and computes its amounts. Arithmetic goes through `ops`, whose first failure
// the caller reports; a failure of the leg formulas is returned at once, unless `ops` failed before
// it, so the error is always that of the first operation that failed.
Status read_position(const SymbolBlock& symbol, PositionState& state, Scratch& s, DecimalOps& ops) {
  // A symbol's position, a position's legs, order map and lever, and a leg's size block are fixed
  // when the run is built: reading them needs no lock, and the blocks outlive the refresh.
  const SymbolData& symbol_fixed = symbol->fixed();
  const Codes code = symbol_fixed.code;
  state.position = symbol_fixed.position.get();
  state.swap = is_swap(static_cast<uint16_t>(code));
  const PositionData& position = state.position->fixed();
  const Decimal& lever = position.lever;

  bool settled = false;
  state.position->read([&](const PositionData& p) {
    state.revision = p.revision;
    settled = p.settled_revision == p.revision;
  });
  state.skipped = settled;
  state.settles = false;
  if (settled) {
    state.priced = false;
    state.pnl = Decimal();
    state.frozen_cash = Decimal();
    state.frozen_margin = Decimal();
    state.changed = false;
    return {};
  }

  // One walk copies what every later step needs of the open orders; most instruments have none.
  s.orders.clear();
  position.orders->read([&](const OrderMapData& map) {
    for (const auto& entry : map) {
      entry.second->read([&](const OrderData& o) {
        s.orders.push_back(OrderView{entry.second.get(), o.direction, o.side, is_open(o.status), o.size,
                                     o.deal_size, o.price, o.frozen_cash, o.frozen_margin});
      });
    }
  });

  for (size_t side = 0; side < 2; ++side) {
    LegState& leg = state.legs[side];
    leg.leg = (side == 0 ? position.long_leg : position.short_leg).get();
    leg.size = leg.leg->fixed().size.get();
    leg.leg->read([&](const DirectionPositionData& l) {
      leg.price = l.price;
      leg.stored_pnl = l.pnl;
      leg.stored_margin = l.frozen_margin;
    });
    leg.size->read([&](const VolumeData& v) {
      leg.total = v.total;
      leg.stored_frozen = v.frozen;
      leg.stored_avail = v.avail;
    });
  }
  // The last price only decides the profit of what is held: with both legs empty every profit is 0
  // whatever it is, and a leg that shows 0 already keeps it.
  const bool flat = state.legs[0].total.is_zero() && state.legs[1].total.is_zero() &&
                    state.legs[0].stored_pnl.identical(Decimal()) &&
                    state.legs[1].stored_pnl.identical(Decimal());
  const Decimal last = flat ? Decimal() : symbol->get(&SymbolData::last_price);
  state.priced = !last.is_zero();

  // Step 1 and the leg halves of steps 2 and 6.
  for (size_t side = 0; side < 2; ++side) {
    LegState& leg = state.legs[side];
    const Direction direction = side == 0 ? Direction::Long : Direction::Short;
    const Side closing = side == 0 ? Side::Sell : Side::Buy;
    // The order map's frozen-size query, summed in map order.
    leg.frozen_size = Decimal();
    for (const OrderView& o : s.orders) {
      if (o.open && o.direction == direction && o.side == closing) {
        leg.frozen_size = ops.add(leg.frozen_size, ops.sub(o.size, o.deal_size));
      }
    }
    leg.avail_size = ops.sub(leg.total, leg.frozen_size);
    leg.pnl = leg.stored_pnl;
    leg.frozen_margin = leg.stored_margin;
    if (ops.ok()) {
      KV_RETURN_IF_ERROR(leg_amounts(direction, code, state.priced, state.swap, last, lever, leg));
    }
    leg.size_changed =
        !leg.frozen_size.identical(leg.stored_frozen) || !leg.avail_size.identical(leg.stored_avail);
    leg.leg_changed = (state.priced && !leg.pnl.identical(leg.stored_pnl)) ||
                      (state.swap && !leg.frozen_margin.identical(leg.stored_margin));
  }
  state.pnl = state.priced ? ops.add(state.legs[0].pnl, state.legs[1].pnl) : Decimal();

  // The order halves of steps 4 and 6: what each open order holds back at its own limit price.
  Decimal held;
  for (const OrderView& o : s.orders) {
    if (!o.open) continue;
    const bool holds_cash = !state.swap && o.side == Side::Buy;
    const bool holds_margin = state.swap && opens(o.direction, o.side);
    if (!holds_cash && !holds_margin) continue;
    Decimal amount = ops.mul(o.price, ops.sub(o.size, o.deal_size));
    if (holds_margin) amount = ops.div(amount, lever);
    held = ops.add(held, amount);
    if (!amount.identical(holds_cash ? o.frozen_cash : o.frozen_margin)) {
      s.holds.push_back(OrderHold{o.order, amount, holds_cash});
    }
  }
  if (state.swap) {
    state.frozen_cash = Decimal();
    state.frozen_margin = ops.add(ops.add(held, state.legs[0].frozen_margin), state.legs[1].frozen_margin);
  } else {
    state.frozen_cash = held;
    state.frozen_margin = Decimal();
  }
  state.changed = state.position->read([&](const PositionData& p) {
    return !p.pnl.identical(state.pnl) || !p.frozen_cash.identical(state.frozen_cash) ||
           !p.frozen_margin.identical(state.frozen_margin);
  });
  // Flat and settled: nothing held, no order, nothing to store, and legs whose profit shows 0, so that
  // no later price can change any amount until an order or a fill moves the revision.
  state.settles = s.orders.empty() && !state.changed;
  for (const LegState& leg : state.legs) {
    state.settles = state.settles && leg.total.is_zero() && !leg.size_changed && !leg.leg_changed &&
                    leg.stored_pnl.identical(Decimal());
  }
  return {};
}

void store_position(const PositionState& state) {
  if (state.skipped) return;
  for (const LegState& leg : state.legs) {
    if (leg.size_changed) {
      leg.size->write([&](VolumeData& v) {
        v.frozen = leg.frozen_size;
        v.avail = leg.avail_size;
      });
    }
    if (leg.leg_changed) {
      leg.leg->write([&](DirectionPositionData& l) {
        if (state.priced) l.pnl = leg.pnl;
        if (state.swap) l.frozen_margin = leg.frozen_margin;
      });
    }
  }
  if (state.changed || state.settles) {
    state.position->write([&](PositionData& p) {
      p.pnl = state.pnl;
      p.frozen_cash = state.frozen_cash;
      p.frozen_margin = state.frozen_margin;
      if (state.settles) p.settled_revision = state.revision;
    });
  }
}

// A balance's total and its stored derived amounts, read in one hold.
struct BalanceState {
  Decimal total;
  Decimal frozen;
  Decimal avail;
};

BalanceState read_balance(const Locked<VolumeData>& balance) {
  return balance.read([](const VolumeData& v) { return BalanceState{v.total, v.frozen, v.avail}; });
}

void store_balance(Locked<VolumeData>& balance, const BalanceState& stored, const Decimal& frozen,
                   const Decimal& avail) {
  if (frozen.identical(stored.frozen) && avail.identical(stored.avail)) return;
  balance.write([&](VolumeData& v) {
    v.frozen = frozen;
    v.avail = avail;
  });
}

}  // namespace

Status flush(const ContextBlock& context) {
  Scratch& s = scratch();
  s.holds.clear();

  // The context's symbol map and balances are made with it and never replaced, and the caller's
  // reference keeps the context alive: plain pointers serve for the refresh.
  Locked<SymbolMapData>* symbols = nullptr;
  Locked<VolumeData>* cash = nullptr;
  Locked<VolumeData>* margin = nullptr;
  Decimal stored_pnl;
  context->read([&](const ContextData& c) {
    symbols = c.symbols.get();
    cash = c.cash.get();
    margin = c.margin.get();
    stored_pnl = c.pnl;
  });

  // ---- Compute ----
  DecimalOps ops;
  Status status = symbols->read([&](const SymbolMapData& map) -> Status {
    s.positions.resize(map.size());  // every field is set by read_position
    for (size_t i = 0; i < map.size(); ++i) {
      KV_RETURN_IF_ERROR(read_position(map.at(i).second, s.positions[i], s, ops));
    }
    return {};
  });
  KV_RETURN_IF_ERROR(ops.to_status());
  KV_RETURN_IF_ERROR(status);
  // Profits sum spot positions first, then swaps; the amounts held sum in map order.
  Decimal spot_pnl;
  Decimal swap_pnl;
  for (const PositionState& p : s.positions) {
    if (!p.swap) spot_pnl = ops.add(spot_pnl, p.pnl);
  }
  for (const PositionState& p : s.positions) {
    if (p.swap) swap_pnl = ops.add(swap_pnl, p.pnl);
  }
  const Decimal total_pnl = ops.add(spot_pnl, swap_pnl);
  Decimal frozen_cash;
  Decimal frozen_margin;
  for (const PositionState& p : s.positions) {
    frozen_cash = ops.add(frozen_cash, p.frozen_cash);
    frozen_margin = ops.add(frozen_margin, p.frozen_margin);
  }
  const BalanceState cash_state = read_balance(*cash);
  const BalanceState margin_state = read_balance(*margin);
  const Decimal cash_avail = ops.sub(cash_state.total, frozen_cash);
  const Decimal margin_avail = ops.add(ops.sub(margin_state.total, frozen_margin), swap_pnl);
  KV_RETURN_IF_ERROR(ops.to_status());

  // ---- Store ----
  for (const PositionState& p : s.positions) store_position(p);
  if (!total_pnl.identical(stored_pnl)) context->write([&](ContextData& c) { c.pnl = total_pnl; });
  for (const OrderHold& hold : s.holds) {
    hold.order->write([&](OrderData& o) { (hold.cash ? o.frozen_cash : o.frozen_margin) = hold.amount; });
  }
  store_balance(*cash, cash_state, frozen_cash, cash_avail);
  store_balance(*margin, margin_state, frozen_margin, margin_avail);
  return {};
}

}  // namespace kavo
