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
};

struct PositionState {
  Locked<PositionData>* position = nullptr;
  bool swap = false;
  bool priced = false;  // last price not 0: the legs' profit is refreshed
  Decimal last;
  Decimal lever;
  LegState legs[2];  // long, short
  Decimal pnl;
  Decimal frozen_cash;
  Decimal frozen_margin;
};

struct OrderHold {
  Locked<OrderData>* order = nullptr;
  Decimal amount;
  bool cash = false;  // frozen_cash for spot buys, frozen_margin for opening swap orders
};

struct Scratch {
  std::vector<PositionState> positions;
  std::vector<OrderHold> holds;
};

// Reused across refreshes: steady-state steps allocate nothing. A refresh never calls Python, so it
// cannot re-enter itself.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

Status read_position(const SymbolBlock& symbol, PositionState& state, std::vector<OrderHold>& holds) {
  // A symbol's position, a position's legs, order map and lever, and a leg's size block are fixed
  // when the run is built: reading them needs no lock, and the blocks outlive the refresh.
  const SymbolData& symbol_fixed = symbol->fixed();
  state.position = symbol_fixed.position.get();
  state.swap = is_swap(static_cast<uint16_t>(symbol_fixed.code));
  state.last = symbol->get(&SymbolData::last_price);
  state.priced = !state.last.is_zero();
  const PositionData& position = state.position->fixed();
  state.lever = position.lever;
  const OrderMapBlock& orders = position.orders;
  // Most instruments have no open order at most steps: one look spares the walks below.
  const bool has_orders = !orders->read([](const OrderMapData& m) { return m.empty(); });

  // Step 1 and the leg halves of steps 2 and 6.
  for (size_t side = 0; side < 2; ++side) {
    LegState& leg = state.legs[side];
    const Direction direction = side == 0 ? Direction::Long : Direction::Short;
    leg.leg = (side == 0 ? position.long_leg : position.short_leg).get();
    leg.size = leg.leg->fixed().size.get();
    leg.leg->read([&](const DirectionPositionData& l) {
      leg.price = l.price;
      leg.pnl = l.pnl;
      leg.frozen_margin = l.frozen_margin;
    });
    leg.total = leg.size->get(&VolumeData::total);
    leg.frozen_size = Decimal();
    if (has_orders) {
      KV_ASSIGN_OR_RETURN(leg.frozen_size, get_fronze_size(orders, direction));
    }
    KV_ASSIGN_OR_RETURN(leg.avail_size, sub(leg.total, leg.frozen_size));
    if (state.priced) {
      KV_ASSIGN_OR_RETURN(leg.pnl, leg_pnl(direction, leg.price, leg.total, state.last));
    }
    if (state.swap) {
      KV_ASSIGN_OR_RETURN(leg.frozen_margin,
                          leg_frozen_margin(symbol_fixed.code, leg.price, leg.total, state.lever));
    }
  }
  state.pnl = Decimal();
  if (state.priced) {
    KV_ASSIGN_OR_RETURN(state.pnl, add(state.legs[0].pnl, state.legs[1].pnl));
  }

  // The order halves of steps 4 and 6: what each open order holds back at its own limit price.
  Decimal held;
  Status status = !has_orders ? Status() : orders->read([&](const OrderMapData& map) -> Status {
    for (const auto& entry : map) {
      Status item = entry.second->read([&](const OrderData& o) -> Status {
        if (!is_open(o.status)) return {};
        const bool holds_cash = !state.swap && o.side == Side::Buy;
        const bool holds_margin = state.swap && opens(o.direction, o.side);
        if (!holds_cash && !holds_margin) return {};
        KV_ASSIGN_OR_RETURN(Decimal remaining, sub(o.size, o.deal_size));
        KV_ASSIGN_OR_RETURN(Decimal amount, mul(o.price, remaining));
        if (holds_margin) {
          KV_ASSIGN_OR_RETURN(amount, div(amount, state.lever));
        }
        KV_ASSIGN_OR_RETURN(held, add(held, amount));
        holds.push_back(OrderHold{entry.second.get(), amount, holds_cash});
        return {};
      });
      KV_RETURN_IF_ERROR(item);
    }
    return {};
  });
  KV_RETURN_IF_ERROR(status);
  if (state.swap) {
    state.frozen_cash = Decimal();
    KV_ASSIGN_OR_RETURN(state.frozen_margin, add(held, state.legs[0].frozen_margin));
    KV_ASSIGN_OR_RETURN(state.frozen_margin, add(state.frozen_margin, state.legs[1].frozen_margin));
  } else {
    state.frozen_cash = held;
    state.frozen_margin = Decimal();
  }
  return {};
}

void store_position(const PositionState& state) {
  for (const LegState& leg : state.legs) {
    leg.size->write([&](VolumeData& v) {
      v.frozen = leg.frozen_size;
      v.avail = leg.avail_size;
    });
    leg.leg->write([&](DirectionPositionData& l) {
      if (state.priced) l.pnl = leg.pnl;
      if (state.swap) l.frozen_margin = leg.frozen_margin;
    });
  }
  state.position->write([&](PositionData& p) {
    p.pnl = state.pnl;
    p.frozen_cash = state.frozen_cash;
    p.frozen_margin = state.frozen_margin;
  });
}

}  // namespace

Status flush(const ContextBlock& context) {
  Scratch& s = scratch();
  s.positions.clear();
  s.holds.clear();

  SymbolMapBlock symbols;
  Shared<VolumeData> cash;
  Shared<VolumeData> margin;
  context->read([&](const ContextData& c) {
    symbols = c.symbols;
    cash = c.cash;
    margin = c.margin;
  });

  // ---- Compute ----
  Decimal spot_pnl;
  Decimal swap_pnl;
  Decimal frozen_cash;
  Decimal frozen_margin;
  Status status = symbols->read([&](const SymbolMapData& map) -> Status {
    s.positions.resize(map.size());
    for (size_t i = 0; i < map.size(); ++i) {
      KV_RETURN_IF_ERROR(read_position(map.at(i).second, s.positions[i], s.holds));
    }
    return {};
  });
  KV_RETURN_IF_ERROR(status);
  // Profits sum spot positions first, then swaps; the amounts held sum in map order.
  for (const PositionState& p : s.positions) {
    if (!p.swap) {
      KV_ASSIGN_OR_RETURN(spot_pnl, add(spot_pnl, p.pnl));
    }
  }
  for (const PositionState& p : s.positions) {
    if (p.swap) {
      KV_ASSIGN_OR_RETURN(swap_pnl, add(swap_pnl, p.pnl));
    }
  }
  KV_ASSIGN_OR_RETURN(Decimal total_pnl, add(spot_pnl, swap_pnl));
  for (const PositionState& p : s.positions) {
    KV_ASSIGN_OR_RETURN(frozen_cash, add(frozen_cash, p.frozen_cash));
    KV_ASSIGN_OR_RETURN(frozen_margin, add(frozen_margin, p.frozen_margin));
  }
  const Decimal cash_total = cash->get(&VolumeData::total);
  const Decimal margin_total = margin->get(&VolumeData::total);
  KV_ASSIGN_OR_RETURN(Decimal cash_avail, sub(cash_total, frozen_cash));
  KV_ASSIGN_OR_RETURN(Decimal margin_free, sub(margin_total, frozen_margin));
  KV_ASSIGN_OR_RETURN(Decimal margin_avail, add(margin_free, swap_pnl));

  // ---- Store ----
  for (const PositionState& p : s.positions) store_position(p);
  context->write([&](ContextData& c) { c.pnl = total_pnl; });
  for (const OrderHold& hold : s.holds) {
    hold.order->write([&](OrderData& o) { (hold.cash ? o.frozen_cash : o.frozen_margin) = hold.amount; });
  }
  cash->write([&](VolumeData& v) {
    v.frozen = frozen_cash;
    v.avail = cash_avail;
  });
  margin->write([&](VolumeData& v) {
    v.frozen = frozen_margin;
    v.avail = margin_avail;
  });
  return {};
}

}  // namespace kavo
