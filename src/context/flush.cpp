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
// A refresh reads only the positions whose inputs may have moved (see RefreshState): after a
// placement, cancellation or fill the one position touched, after new last prices every position that
// holds something or has orders. A position found flat and settled (nothing held, no order, every
// amount 0 whatever the price) is not read again until an event touches it. The account totals are
// sums over every position in map order; they are kept term by term while that is provably the same
// sum (ExactSum), and summed again in map order over the positions that are not settled otherwise.
// The compute phase reads each block's stored amounts in the same lock hold as its inputs, and the
// store phase writes only the blocks whose amounts are not identical (same sign, digits and scale).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "src/context/context.hpp"
#include "src/types/base/catalog.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

constexpr std::array<u128, Decimal::kMaxScale + 1> kPow10 = [] {
  std::array<u128, Decimal::kMaxScale + 1> table{};
  table[0] = 1;
  for (size_t i = 1; i < table.size(); ++i) table[i] = table[i - 1] * 10;
  return table;
}();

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
  size_t slot = 0;
  bool swap = false;
  bool priced = false;  // last price not 0: the legs' profit is refreshed
  LegState legs[2];     // long, short
  Decimal pnl;
  Decimal frozen_cash;
  Decimal frozen_margin;
  bool changed = false;
  bool settles = false;  // flat and settled: every amount 0 whatever the price, until it is touched
  bool ordered = false;  // has open orders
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

struct Totals {
  ExactSum spot_pnl, swap_pnl, frozen_cash, frozen_margin;
  Decimal spot_pnl_value, swap_pnl_value, frozen_cash_value, frozen_margin_value;
};

struct Scratch {
  std::vector<PositionState> positions;
  std::vector<OrderView> orders;  // of the position being read
  std::vector<OrderHold> holds;   // only those whose amount changes
  Totals totals;
};

// Reused across refreshes: steady-state steps allocate nothing. A refresh runs only with the
// interpreter lock held and never calls Python, so no two refreshes ever use it at once.
Scratch& scratch() {
  static Scratch s;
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

// ---- Reading one position ----

// One walk copies what every later step needs of the open orders; most instruments have none.
void copy_orders(const PositionData& position, std::vector<OrderView>& orders) {
  orders.clear();
  position.orders->read([&](const OrderMapData& map) {
    for (const auto& entry : map) {
      entry.second->read([&](const OrderData& o) {
        orders.push_back(OrderView{entry.second.get(), o.direction, o.side, is_open(o.status), o.size,
                                   o.deal_size, o.price, o.frozen_cash, o.frozen_margin});
      });
    }
  });
}

// Each leg's blocks, its average price and size, and the amounts it stores now.
void read_legs(const PositionData& position, PositionState& state) {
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
}

// The last price the position is valued at, or 0 where it does not matter: it only decides the profit
// of what is held, so with both legs empty every profit is 0 whatever it is, and a leg that shows 0
// already keeps it. `cached` makes the decimal again only when the price moved.
Decimal valuation_price(RefreshEntry& cached, const SymbolData& symbol, const PositionState& state) {
  const bool flat = state.legs[0].total.is_zero() && state.legs[1].total.is_zero() &&
                    state.legs[0].stored_pnl.identical(Decimal()) &&
                    state.legs[1].stored_pnl.identical(Decimal());
  if (flat) return Decimal();
  const uint64_t bits = symbol.last_price.bits();
  if (bits != cached.price_bits) {
    cached.price = LastPrice::decimal_of(bits);
    cached.price_bits = bits;
  }
  return cached.price;
}

// Step 1 and the leg halves of steps 2 and 6 for the leg on `side` (0 long, 1 short).
Status refresh_leg(size_t side, Codes code, const Decimal& last, const Decimal& lever,
                   const std::vector<OrderView>& orders, PositionState& state, DecimalOps& ops) {
  LegState& leg = state.legs[side];
  const Direction direction = side == 0 ? Direction::Long : Direction::Short;
  const Side closing = side == 0 ? Side::Sell : Side::Buy;
  // The order map's frozen-size query, summed in map order.
  leg.frozen_size = Decimal();
  for (const OrderView& o : orders) {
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
  return {};
}

// The order halves of steps 4 and 6: what each open order holds back at its own limit price, cash for
// a spot buy and margin for an opening swap order. Returns the position's sum of them; the orders whose
// stored amount differs go to `s.holds`.
Decimal order_holds(const PositionState& state, const Decimal& lever, Scratch& s, DecimalOps& ops) {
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
  return held;
}

// The position halves of steps 4 and 6: what its orders hold, and for a swap what its legs hold too.
void position_frozen(PositionState& state, const Decimal& held, DecimalOps& ops) {
  if (state.swap) {
    state.frozen_cash = Decimal();
    state.frozen_margin = ops.add(ops.add(held, state.legs[0].frozen_margin), state.legs[1].frozen_margin);
  } else {
    state.frozen_cash = held;
    state.frozen_margin = Decimal();
  }
}

bool position_changed(const PositionState& state) {
  return state.position->read([&](const PositionData& p) {
    return !p.pnl.identical(state.pnl) || !p.frozen_cash.identical(state.frozen_cash) ||
           !p.frozen_margin.identical(state.frozen_margin);
  });
}

// Flat and settled: nothing held, no order, every amount 0 (nothing to store), and legs whose profit
// shows 0, so that no later price can change any amount until an order or a fill touches it.
bool flat_and_settled(const PositionState& state) {
  bool settles = !state.ordered && !state.changed && state.pnl.identical(Decimal()) &&
                 state.frozen_cash.identical(Decimal()) && state.frozen_margin.identical(Decimal());
  for (const LegState& leg : state.legs) {
    settles = settles && leg.total.is_zero() && !leg.size_changed && !leg.leg_changed &&
              leg.stored_pnl.identical(Decimal());
  }
  return settles;
}

// Reads one position and computes its amounts. Arithmetic goes through `ops`, whose first failure
// the caller reports; a failure of the leg formulas is returned at once, unless `ops` failed before
// it, so the error is always that of the first operation that failed. `cached` keeps the decimal of
// the last price the position was valued at, made again only when the price moved.
Status read_position(RefreshEntry& cached, PositionState& state, Scratch& s, DecimalOps& ops) {
  // A symbol's position, a position's legs, order map and lever, and a leg's size block are fixed
  // when the run is built: reading them needs no lock, and the blocks outlive the refresh.
  const SymbolData& symbol = cached.symbol->fixed();
  const Codes code = symbol.code;
  state.position = symbol.position.get();
  state.swap = is_swap(code);
  const PositionData& position = state.position->fixed();

  copy_orders(position, s.orders);
  read_legs(position, state);
  const Decimal last = valuation_price(cached, symbol, state);
  state.priced = !last.is_zero();
  for (size_t side = 0; side < 2; ++side) {
    KV_RETURN_IF_ERROR(refresh_leg(side, code, last, position.lever, s.orders, state, ops));
  }
  state.pnl = state.priced ? ops.add(state.legs[0].pnl, state.legs[1].pnl) : Decimal();
  const Decimal held = order_holds(state, position.lever, s, ops);
  position_frozen(state, held, ops);
  state.changed = position_changed(state);
  state.ordered = !s.orders.empty();
  state.settles = flat_and_settled(state);
  return {};
}

void store_position(const PositionState& state) {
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
  if (state.changed) {
    state.position->write([&](PositionData& p) {
      p.pnl = state.pnl;
      p.frozen_cash = state.frozen_cash;
      p.frozen_margin = state.frozen_margin;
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

// Sizes the state for the context's symbol map and marks every position for reading: the first
// refresh of a context reads them all.
void build(RefreshState& state, const SymbolMapData& map) {
  state.map = &map;
  state.entries.clear();
  state.entries.reserve(map.size());
  size_t top = 0;
  for (const auto& [code, symbol] : map) {
    state.entries.push_back(RefreshEntry{symbol.get(), code, is_swap(code), {}, {}, {}, 0, {}});
    top = std::max(top, static_cast<size_t>(code) + 1);
  }
  state.slot_by_code.assign(top, static_cast<uint32_t>(map.size()));
  for (size_t i = 0; i < map.size(); ++i) state.slot_by_code[static_cast<size_t>(state.entries[i].code)] = static_cast<uint32_t>(i);
  for (SlotSet* set : {&state.live, &state.dirty, &state.ordered}) set->resize(map.size());
  state.live.fill();
  state.dirty.fill();
  state.ordered.fill();
  for (ExactSum* sum : {&state.spot_pnl, &state.swap_pnl, &state.frozen_cash, &state.frozen_margin}) sum->reset();
  state.spot_pnl_value = state.swap_pnl_value = state.frozen_cash_value = state.frozen_margin_value = Decimal();
}

// The four account sums after the positions of `s.positions` take their new amounts: kept up to date
// term by term while that is exact, otherwise summed in map order over the positions that can
// contribute (a settled position's amounts are +0 at scale 0, which leaves a sum that starts from +0
// as it is).
void sum_totals(const RefreshState& state, const Scratch& s, Totals& t, DecimalOps& ops) {
  t.spot_pnl = state.spot_pnl;
  t.swap_pnl = state.swap_pnl;
  t.frozen_cash = state.frozen_cash;
  t.frozen_margin = state.frozen_margin;
  for (const PositionState& p : s.positions) {
    const RefreshEntry& old = state.entries[p.slot];
    (p.swap ? t.swap_pnl : t.spot_pnl).remove(old.pnl);
    (p.swap ? t.swap_pnl : t.spot_pnl).add(p.pnl);
    t.frozen_cash.remove(old.frozen_cash);
    t.frozen_cash.add(p.frozen_cash);
    t.frozen_margin.remove(old.frozen_margin);
    t.frozen_margin.add(p.frozen_margin);
  }
  const bool exact[4] = {t.spot_pnl.exact(), t.swap_pnl.exact(), t.frozen_cash.exact(), t.frozen_margin.exact()};
  if (exact[0]) t.spot_pnl_value = t.spot_pnl.value();
  if (exact[1]) t.swap_pnl_value = t.swap_pnl.value();
  if (exact[2]) t.frozen_cash_value = t.frozen_cash.value();
  if (exact[3]) t.frozen_margin_value = t.frozen_margin.value();
  if (exact[0] && exact[1] && exact[2] && exact[3]) return;
  // The others in map order (spot profits, then swap profits; the amounts held), over the positions
  // that are not settled: a settled position's amounts are +0 at scale 0, which leaves a sum that
  // starts from +0 as it is. A position read by this refresh contributes its new amounts (found in
  // `s.positions`, which is in map order too).
  Decimal sums[4];
  size_t k = 0;
  const size_t end = state.entries.size();
  for (size_t slot = state.live.next(0, end, &state.dirty); slot < end;
       slot = state.live.next(slot + 1, end, &state.dirty)) {
    while (k < s.positions.size() && s.positions[k].slot < slot) ++k;
    const bool read = k < s.positions.size() && s.positions[k].slot == slot;
    const RefreshEntry& e = state.entries[slot];
    const Decimal* terms[4] = {read ? &s.positions[k].pnl : &e.pnl, read ? &s.positions[k].pnl : &e.pnl,
                               read ? &s.positions[k].frozen_cash : &e.frozen_cash,
                               read ? &s.positions[k].frozen_margin : &e.frozen_margin};
    for (size_t i = 0; i < 4; ++i) {
      if (exact[i] || (i == 0 && e.swap) || (i == 1 && !e.swap) || terms[i]->identical(Decimal())) continue;
      sums[i] = ops.add(sums[i], *terms[i]);
    }
  }
  if (!exact[0]) t.spot_pnl_value = sums[0];
  if (!exact[1]) t.swap_pnl_value = sums[1];
  if (!exact[2]) t.frozen_cash_value = sums[2];
  if (!exact[3]) t.frozen_margin_value = sums[3];
}

// Reads the touched positions, and with `all` every position that is not settled, in map order; stores
// what changed and brings the account totals up to date. Every value is computed before anything is
// stored, and what the state keeps changes only once everything is stored.
Status refresh(const ContextBlock& context, RefreshState& state, Locked<SymbolMapData>& symbols,
               Locked<VolumeData>& cash, Locked<VolumeData>& margin, const Decimal& stored_pnl, bool all) {
  Scratch& s = scratch();
  s.holds.clear();
  s.positions.clear();

  // ---- Compute ----
  DecimalOps ops;
  const size_t end = state.entries.size();
  Status status = symbols.read([&](const SymbolMapData&) -> Status {
    for (size_t slot = state.dirty.next(0, end, all ? &state.live : nullptr); slot < end;
         slot = state.dirty.next(slot + 1, end, all ? &state.live : nullptr)) {
      s.positions.emplace_back();
      PositionState& p = s.positions.back();
      p.slot = slot;
      KV_RETURN_IF_ERROR(read_position(state.entries[slot], p, s, ops));
    }
    return {};
  });
  KV_RETURN_IF_ERROR(ops.to_status());
  KV_RETURN_IF_ERROR(status);
  // With no position read the sums are those of the last refresh (most steps of a run).
  Totals& t = s.totals;
  const bool moved = !s.positions.empty();
  if (moved) sum_totals(state, s, t, ops);
  const Decimal& spot_pnl = moved ? t.spot_pnl_value : state.spot_pnl_value;
  const Decimal& swap_pnl = moved ? t.swap_pnl_value : state.swap_pnl_value;
  const Decimal& frozen_cash = moved ? t.frozen_cash_value : state.frozen_cash_value;
  const Decimal& frozen_margin = moved ? t.frozen_margin_value : state.frozen_margin_value;
  const Decimal total_pnl = ops.add(spot_pnl, swap_pnl);
  const BalanceState cash_state = read_balance(cash);
  const BalanceState margin_state = read_balance(margin);
  const Decimal cash_avail = ops.sub(cash_state.total, frozen_cash);
  const Decimal margin_avail = ops.add(ops.sub(margin_state.total, frozen_margin), swap_pnl);
  KV_RETURN_IF_ERROR(ops.to_status());

  // ---- Store ----
  for (const PositionState& p : s.positions) store_position(p);
  if (!total_pnl.identical(stored_pnl)) context->write([&](ContextData& c) { c.pnl = total_pnl; });
  for (const OrderHold& hold : s.holds) {
    hold.order->write([&](OrderData& o) { (hold.cash ? o.frozen_cash : o.frozen_margin) = hold.amount; });
  }
  store_balance(cash, cash_state, frozen_cash, cash_avail);
  store_balance(margin, margin_state, frozen_margin, margin_avail);
  if (!moved) return {};

  // ---- Remember ----
  for (const PositionState& p : s.positions) {
    RefreshEntry& e = state.entries[p.slot];
    e.pnl = p.pnl;
    e.frozen_cash = p.frozen_cash;
    e.frozen_margin = p.frozen_margin;
    state.live.assign(p.slot, !p.settles);
    state.ordered.assign(p.slot, p.ordered);
    state.dirty.reset(p.slot);
  }
  state.spot_pnl = t.spot_pnl;
  state.swap_pnl = t.swap_pnl;
  state.frozen_cash = t.frozen_cash;
  state.frozen_margin = t.frozen_margin;
  state.spot_pnl_value = t.spot_pnl_value;
  state.swap_pnl_value = t.swap_pnl_value;
  state.frozen_cash_value = t.frozen_cash_value;
  state.frozen_margin_value = t.frozen_margin_value;
  // Once the sums stop being exact they stay so until rebuilt from the terms, which the map-order sum
  // above has just read anyway.
  // Sums too large to keep are made again from the terms; settled positions hold +0 at scale 0, which
  // moves no sum, so only the others are read.
  for (ExactSum* sum : {&state.spot_pnl, &state.swap_pnl, &state.frozen_cash, &state.frozen_margin}) {
    if (sum->tracked()) continue;
    sum->reset();
    for (size_t slot = state.live.next(0, end); slot < end; slot = state.live.next(slot + 1, end)) {
      const RefreshEntry& e = state.entries[slot];
      if (sum == &state.spot_pnl && !e.swap) sum->add(e.pnl);
      if (sum == &state.swap_pnl && e.swap) sum->add(e.pnl);
      if (sum == &state.frozen_cash) sum->add(e.frozen_cash);
      if (sum == &state.frozen_margin) sum->add(e.frozen_margin);
    }
  }
  return {};
}

// The context's symbol map and balances are made with it and never replaced, and the caller's
// reference keeps the context alive: plain pointers serve for the refresh.
struct ContextParts {
  Locked<SymbolMapData>* symbols = nullptr;
  Locked<VolumeData>* cash = nullptr;
  Locked<VolumeData>* margin = nullptr;
  Decimal pnl;
};

ContextParts context_parts(const ContextBlock& context) {
  return context->read([](const ContextData& c) {
    return ContextParts{c.symbols.get(), c.cash.get(), c.margin.get(), c.pnl};
  });
}

RefreshState& prepared_state(const ContextBlock& context, Locked<SymbolMapData>& symbols) {
  RefreshState& state = context->fixed().refresh;
  // Instruments join the map only while the run is built; the lock is for the first refresh.
  if (state.map == &symbols.fixed() && state.entries.size() == symbols.fixed().size()) return state;
  symbols.read([&](const SymbolMapData& map) {
    if (state.map != &map || state.entries.size() != map.size()) build(state, map);
  });
  return state;
}

// The first amount that a refresh of every position would store differently, or nothing.
std::string first_difference(const RefreshState& state, const SymbolMapData& map, Scratch& s, DecimalOps& ops,
                             Status& status) {
  std::vector<RefreshEntry> fresh;
  for (const auto& [code, symbol] : map) fresh.push_back(RefreshEntry{symbol.get(), code, is_swap(code), {}, {}, {}, 0, {}});
  s.holds.clear();
  s.positions.assign(map.size(), PositionState{});
  for (size_t i = 0; i < map.size(); ++i) {
    s.positions[i].slot = i;
    status = read_position(fresh[i], s.positions[i], s, ops);
    if (!status.ok()) return {};
  }
  const bool built = state.map == &map && state.entries.size() == map.size();
  for (const PositionState& p : s.positions) {
    const std::string name = code_name(fresh[p.slot].code);
    if (p.changed) return msg::position_amounts_of(name);
    for (const LegState& leg : p.legs) {
      if (leg.size_changed) return msg::leg_sizes_of(name);
      if (leg.leg_changed) return msg::leg_amounts_of(name);
    }
    if (!built) continue;
    const RefreshEntry& e = state.entries[p.slot];
    if (!e.pnl.identical(p.pnl) || !e.frozen_cash.identical(p.frozen_cash) || !e.frozen_margin.identical(p.frozen_margin)) {
      return msg::kept_amounts_of(name);
    }
    if (!state.dirty.test(p.slot) && !state.live.test(p.slot) && !p.settles) return msg::settled_mark_of(name);
    if (!state.dirty.test(p.slot) && state.ordered.test(p.slot) != p.ordered) return msg::order_mark_of(name);
  }
  if (!s.holds.empty()) return msg::kOrderFrozenAmount;
  return {};
}

}  // namespace

void ExactSum::move(const Decimal& term, bool joins) noexcept {
  const uint32_t scale = term.scale();
  if (scale > 0) {
    if (joins) {
      ++counts_[scale];
    } else {
      --counts_[scale];
    }
  }
  if (!tracked_) return;
  if (joins && scale > scale_) {
    const u128 factor = kPow10.at(scale - scale_);
    if (abs_ > (kTrackLimit - 1) / factor) {
      tracked_ = false;
      return;
    }
    abs_ *= factor;
    sum_ *= static_cast<i128>(factor);
    scale_ = scale;
  }
  const u128 factor = kPow10.at(scale_ - scale);
  const u128 m = term.mantissa();
  if (m > (kTrackLimit - 1) / factor) {
    tracked_ = false;
    return;
  }
  const u128 scaled = m * factor;
  const i128 signed_term = term.negative() ? -static_cast<i128>(scaled) : static_cast<i128>(scaled);
  if (joins) {
    abs_ += scaled;
    sum_ += signed_term;
    if (abs_ >= kTrackLimit) tracked_ = false;
    return;
  }
  abs_ -= scaled;
  sum_ -= signed_term;
  if (scale == scale_ && scale > 0 && counts_[scale] == 0) {
    uint32_t top = scale;
    while (top > 0 && counts_[top] == 0) --top;
    // Every term left has a scale of at most `top`: the division is exact.
    const u128 divisor = kPow10.at(scale_ - top);
    abs_ /= divisor;
    sum_ /= static_cast<i128>(divisor);
    scale_ = top;
  }
}

Status flush(const ContextBlock& context) {
  // Most steps of a large run: nothing is held, no order is open and nothing was touched since the
  // last refresh, so everything it stored stands. Whatever changes what the refresh reads (an order
  // filed or cancelled, a fill's balances and legs) is followed by a refresh naming its instrument or
  // leaves that instrument marked, and new last prices move only the amounts of what is held or ordered.
  const RefreshState& kept = context->fixed().refresh;
  if (kept.map == &context->fixed().symbols->fixed() && kept.live.empty() && kept.dirty.empty()) return {};
  const ContextParts parts = context_parts(context);
  RefreshState& state = prepared_state(context, *parts.symbols);
  return refresh(context, state, *parts.symbols, *parts.cash, *parts.margin, parts.pnl, true);
}

Status check_refresh(const ContextBlock& context) {
  const ContextParts parts = context_parts(context);
  Scratch& s = scratch();
  DecimalOps ops;
  Status status;
  const std::string difference = parts.symbols->read([&](const SymbolMapData& map) {
    return first_difference(context->fixed().refresh, map, s, ops, status);
  });
  KV_RETURN_IF_ERROR(ops.to_status());
  KV_RETURN_IF_ERROR(status);
  if (!difference.empty()) return Status::internal(msg::refresh_differs(difference));
  // The account sums in map order: spot profits, then swap profits; the amounts held.
  Decimal spot_pnl, swap_pnl, frozen_cash, frozen_margin;
  for (const PositionState& p : s.positions) {
    if (!p.swap) spot_pnl = ops.add(spot_pnl, p.pnl);
  }
  for (const PositionState& p : s.positions) {
    if (p.swap) swap_pnl = ops.add(swap_pnl, p.pnl);
    frozen_cash = ops.add(frozen_cash, p.frozen_cash);
    frozen_margin = ops.add(frozen_margin, p.frozen_margin);
  }
  const Decimal total_pnl = ops.add(spot_pnl, swap_pnl);
  const BalanceState cash = read_balance(*parts.cash);
  const BalanceState margin = read_balance(*parts.margin);
  const Decimal cash_avail = ops.sub(cash.total, frozen_cash);
  const Decimal margin_avail = ops.add(ops.sub(margin.total, frozen_margin), swap_pnl);
  KV_RETURN_IF_ERROR(ops.to_status());
  if (!total_pnl.identical(parts.pnl)) {
    return Status::internal(msg::refresh_pnl_differs(parts.pnl.to_string(), total_pnl.to_string()));
  }
  if (!frozen_cash.identical(cash.frozen) || !cash_avail.identical(cash.avail)) {
    return Status::internal(msg::refresh_cash_differs(cash.frozen.to_string(), cash.avail.to_string(),
                                                      frozen_cash.to_string(), cash_avail.to_string()));
  }
  if (!frozen_margin.identical(margin.frozen) || !margin_avail.identical(margin.avail)) {
    return Status::internal(msg::refresh_margin_differs(margin.frozen.to_string(), margin.avail.to_string(),
                                                        frozen_margin.to_string(), margin_avail.to_string()));
  }
  return {};
}

Status flush(const ContextBlock& context, Codes touched) {
  const ContextParts parts = context_parts(context);
  RefreshState& state = prepared_state(context, *parts.symbols);
  const size_t slot = state.slot_of(touched);
  if (slot >= state.entries.size()) return Status::internal(msg::instrument_not_in_run(code_name(touched)));
  state.dirty.set(slot);
  return refresh(context, state, *parts.symbols, *parts.cash, *parts.margin, parts.pnl, false);
}

}  // namespace kavo
