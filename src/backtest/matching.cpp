// The matching pass. Every open order fills whole at the instrument's last price or not at all: a buy
// fills when its limit is at or above the last price, a sell when at or below. An order that fills in the
// first pass that sees it pays the taker rate; one that rested through a pass (Pending) pays maker.
//
// Settlement of a fill (fee is the order's deal_fee; "entry" is the leg's average price before the fill):
//   spot buy     fee = size x rate (in coins)  leg averages in the whole size, grows by size - fee;
//                                               cash.total -= value
//   spot sell    fee = value x rate            leg shrinks by size;  cash.total += value - fee
//   swap open    fee = value x rate            leg averages in, grows by size; margin.total -= fee
//   swap close   fee = value x rate            leg shrinks by size;
//                                               margin.total += (last - entry) x size x s - fee
// with s = +1 closing a long and -1 closing a short. A leg that empties has its price reset to 0.
// Realised profit is booked against the entry price: booking it against the closing order's own
// limit would lose the profit of a close placed at the current price.
#include <vector>

#include "src/backtest/engine.hpp"
#include "src/context/context.hpp"
#include "src/types/base/catalog.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

struct Fill {
  Decimal fee;
  Decimal leg_price;
  Decimal leg_total;
  Decimal balance_total;
};

// Average price after adding `size` at `value` to a leg of `total` at `price`.
Result<Decimal> averaged(const Decimal& price, const Decimal& total, const Decimal& value, const Decimal& size) {
  KV_ASSIGN_OR_RETURN(Decimal held, mul(price, total));
  KV_ASSIGN_OR_RETURN(Decimal sum, add(held, value));
  KV_ASSIGN_OR_RETURN(Decimal new_total, add(total, size));
  return div(sum, new_total);
}

Result<Fill> settle(bool swap, Direction direction, Side side, const Decimal& size, const Decimal& last,
                    const Decimal& rate, const Decimal& entry, const Decimal& leg_total,
                    const Decimal& balance_total) {
  Fill fill;
  KV_ASSIGN_OR_RETURN(Decimal value, mul(last, size));
  if (opens(direction, side)) {
    KV_ASSIGN_OR_RETURN(fill.fee, mul(swap ? value : size, rate));
    KV_ASSIGN_OR_RETURN(fill.leg_price, averaged(entry, leg_total, value, size));
    if (swap) {
      KV_ASSIGN_OR_RETURN(fill.leg_total, add(leg_total, size));
      KV_ASSIGN_OR_RETURN(fill.balance_total, sub(balance_total, fill.fee));
    } else {
      KV_ASSIGN_OR_RETURN(Decimal received, sub(size, fill.fee));
      KV_ASSIGN_OR_RETURN(fill.leg_total, add(leg_total, received));
      KV_ASSIGN_OR_RETURN(fill.balance_total, sub(balance_total, value));
    }
    return fill;
  }
  KV_ASSIGN_OR_RETURN(fill.fee, mul(value, rate));
  KV_ASSIGN_OR_RETURN(fill.leg_total, sub(leg_total, size));
  fill.leg_price = fill.leg_total.is_zero() ? Decimal() : entry;
  Decimal credit;
  if (swap) {
    KV_ASSIGN_OR_RETURN(Decimal move, sub(last, entry));
    if (direction == Direction::Short) move = move.negated();
    KV_ASSIGN_OR_RETURN(Decimal profit, mul(move, size));
    KV_ASSIGN_OR_RETURN(credit, sub(profit, fill.fee));
  } else {
    KV_ASSIGN_OR_RETURN(credit, sub(value, fill.fee));
  }
  KV_ASSIGN_OR_RETURN(fill.balance_total, add(balance_total, credit));
  return fill;
}

// ---- Steps of the pass ----

// Which positions of the run's code list can have open orders. The refresh knows which instruments had
// open orders at its last run, and which were touched since (placements from hooks among them): only
// those can have orders now. Its slots are the symbol map's positions, which are the run's code list
// unless something rearranged it; then every position is searched. The sets are read live, so that
// the search for the next instrument sees what the previous one's hooks placed.
struct Candidates {
  bool any = true;                 // false: no instrument can have an open order
  const SlotSet* slots = nullptr;  // with `dirty`, the positions that can; null: every position
  const SlotSet* dirty = nullptr;
};

Candidates order_candidates(const RefreshState& refresh, const std::vector<Codes>& codes) {
  if (refresh.map == nullptr || refresh.entries.size() != codes.size()) return {};
  if (refresh.ordered.empty() && refresh.dirty.empty()) return {.any = false};
  for (size_t i = 0; i < codes.size(); ++i) {
    if (refresh.entries[i].code != codes[i]) return {};
  }
  return {.slots = &refresh.ordered, .dirty = &refresh.dirty};
}

// The symbol of the first instrument at or after `position` that has open orders, with `position`
// moved to it and `snapshot` holding its orders; null when no instrument is left. Most instruments
// have no open order at most steps: the search holds the symbol map once, and takes the snapshot in
// the same look at the order map. It runs after the previous instrument's hooks, so it sees the orders
// they placed; orders placed by hooks during this instrument's turn are not in the snapshot and wait
// for the next pass. The symbol map keeps its symbols for the life of the context.
Result<const Locked<SymbolData>*> next_with_orders(const Locked<SymbolMapData>& symbols,
                                                   const std::vector<Codes>& codes,
                                                   const Candidates& candidates, size_t& position,
                                                   std::vector<OrderBlock>& snapshot) {
  const Locked<SymbolData>* symbol = nullptr;
  bool missing = false;
  snapshot.clear();
  symbols.read([&](const SymbolMapData& m) {
    for (; position < codes.size(); ++position) {
      if (candidates.slots != nullptr) {
        position = candidates.slots->next(position, codes.size(), candidates.dirty);
        if (position == codes.size()) return;
      }
      const SymbolBlock* found = entry_at(m, position, codes[position]);
      if (found == nullptr) {
        missing = true;
        return;
      }
      // The position and its order map are fixed for the life of the run (no lock needed).
      (*found)->fixed().position->fixed().orders->read([&](const OrderMapData& o) {
        for (const auto& entry : o) snapshot.push_back(entry.second);
      });
      if (!snapshot.empty()) {
        symbol = found->get();
        return;
      }
    }
  });
  if (missing) return Status::internal(msg::kInstrumentNotInRun);
  return symbol;
}

// What a pass touches besides the instruments: the context (kept alive by its block), its balances,
// which are made with it and never replaced, and the strategy's hooks.
struct Pass {
  const ContextBlock& context;
  Locked<VolumeData>& cash;
  Locked<VolumeData>& margin;
  Strategy& hooks;
};

// One instrument's turn: what its fills share. The position, its order map and legs are fixed for
// the life of the run.
struct Turn {
  Codes code;
  bool swap;
  Decimal last;
  Decimal maker;
  Decimal taker;
  const OrderMapBlock* orders;
  const LegBlock* legs[2];  // long, short
};

Turn turn_of(const Locked<SymbolData>& symbol, Codes code) {
  const PositionData& position = symbol.fixed().position->fixed();
  Turn turn{code, is_swap(code), symbol.fixed().last_price.decimal(), {}, {}, &position.orders,
            {&position.long_leg, &position.short_leg}};
  symbol.read([&](const SymbolData& s) {
    turn.maker = s.maker;
    turn.taker = s.taker;
  });
  return turn;
}

// Ids never change once an order exists: read without a copy.
const std::string& id_of(const OrderBlock& order) {
  return *order->read([](const OrderData& o) { return &o.id; });
}

// The entry of the order map under the id of `snapped` now: a hook may have cancelled the order (null)
// or replaced it under the same id (the replacement is the order to examine).
OrderBlock entry_now(const OrderMapBlock& orders, const OrderBlock& snapped) {
  const std::string& id = id_of(snapped);
  return orders->read([&](const OrderMapData& m) {
    const OrderBlock* entry = m.find(id);
    return entry != nullptr ? *entry : OrderBlock();
  });
}

// What the pass needs of an order, copied in one lock hold.
struct Terms {
  Direction direction;
  Side side;
  OrderStatus status;
  Decimal size;
  Decimal price;
};

Terms terms_of(const OrderBlock& order) {
  return order->read(
      [](const OrderData& d) { return Terms{d.direction, d.side, d.status, d.size, d.price}; });
}

bool fillable(const Terms& o, const Decimal& last) {
  return o.side == Side::Buy ? o.price >= last : o.price <= last;
}

// Fills `order` whole at the last price: settles it, takes it out of the book, moves its leg and
// balance, refreshes the account, then tells the strategy.
Status fill_order(const Pass& pass, const Turn& turn, const OrderBlock& order, const Terms& o) {
  const LegBlock& leg = *turn.legs[o.direction == Direction::Long ? 0 : 1];
  Locked<VolumeData>& leg_size = *leg->fixed().size;  // fixed with the leg
  Locked<VolumeData>& balance = turn.swap ? pass.margin : pass.cash;
  const Decimal& rate = o.status == OrderStatus::New ? turn.taker : turn.maker;
  KV_ASSIGN_OR_RETURN(Fill fill, settle(turn.swap, o.direction, o.side, o.size, turn.last, rate,
                                        leg->get(&DirectionPositionData::price),
                                        leg_size.get(&VolumeData::total), balance.get(&VolumeData::total)));

  (*turn.orders)->write([&](OrderMapData& m) { m.swap_remove(id_of(order)); });
  order->write([&](OrderData& d) {
    d.status = OrderStatus::Complete;
    d.deal_price = turn.last;
    d.deal_size = d.size;
    d.deal_fee = fill.fee;
    d.frozen_cash = Decimal();
    d.frozen_margin = Decimal();
  });
  leg->set(&DirectionPositionData::price, fill.leg_price);
  leg_size.set(&VolumeData::total, fill.leg_total);
  balance.set(&VolumeData::total, fill.balance_total);

  KV_RETURN_IF_ERROR(flush(pass.context, turn.code));
  KV_RETURN_IF_ERROR(pass.hooks.on_order(order));
  KV_RETURN_IF_ERROR(pass.hooks.on_position(leg));
  return pass.hooks.call(turn.swap ? Hook::Margin : Hook::Cash);
}

// Examines the snapshot of one instrument's orders in map order: fills what the last price reaches,
// and marks a new order that it does not reach as resting (Pending) and tells the strategy.
Status match_orders(const Pass& pass, const Turn& turn, const std::vector<OrderBlock>& snapshot) {
  // Until a hook runs, nothing can change the map: its entries are the snapshot's, and the lookup by
  // id that a hook's cancellation or replacement calls for is skipped.
  bool hooks_ran = false;
  for (const OrderBlock& snapped : snapshot) {
    OrderBlock replacement;
    if (hooks_ran) {
      replacement = entry_now(*turn.orders, snapped);
      if (!replacement) continue;
    }
    const OrderBlock& order = hooks_ran ? replacement : snapped;
    const Terms o = terms_of(order);
    if (!fillable(o, turn.last)) {
      if (o.status == OrderStatus::New) {
        order->set(&OrderData::status, OrderStatus::Pending);
        hooks_ran = true;
        KV_RETURN_IF_ERROR(pass.hooks.on_order(order));
      }
      continue;
    }
    hooks_ran = true;  // the fill changes the map and calls hooks
    KV_RETURN_IF_ERROR(fill_order(pass, turn, order, o));
  }
  return {};
}

}  // namespace

Status Engine::process_orders(const std::vector<Codes>& codes) {
  const ContextBlock& context_block = context();
  // The context's symbol map and balances are made with it and never replaced (no lock needed), and
  // `context_block` keeps them alive through the hooks.
  const ContextData& context_fixed = context_block->fixed();
  const Candidates candidates = order_candidates(context_fixed.refresh, codes);
  if (!candidates.any) return {};
  const Pass pass{context_block, *context_fixed.cash, *context_fixed.margin, *strategy()};
  // Passes never nest: only the run loop starts one, and a running backtest refuses another launch.
  std::vector<OrderBlock>& snapshot = snapshot_;

  for (size_t position = 0; position < codes.size(); ++position) {
    KV_ASSIGN_OR_RETURN(const Locked<SymbolData>* symbol,
                        next_with_orders(*context_fixed.symbols, codes, candidates, position, snapshot));
    if (symbol == nullptr) break;
    const Turn turn = turn_of(*symbol, codes[position]);
    if (turn.last.is_zero()) continue;
    KV_RETURN_IF_ERROR(match_orders(pass, turn, snapshot));
  }
  return {};
}

}  // namespace kavo
