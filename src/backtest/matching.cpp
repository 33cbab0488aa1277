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

}  // namespace

Status Engine::process_orders(const std::vector<Codes>& codes) {
  const ContextBlock& context_block = context();
  // The context's symbol map and balances are made with it and never replaced (no lock needed), and
  // `context_block` keeps them alive through the hooks.
  const ContextData& context_fixed = context_block->fixed();
  Locked<SymbolMapData>& symbols = *context_fixed.symbols;
  Locked<VolumeData>& cash = *context_fixed.cash;
  Locked<VolumeData>& margin = *context_fixed.margin;
  Strategy& hooks = *strategy();

  // Passes never nest: only the run loop starts one, and a running backtest refuses another launch.
  std::vector<OrderBlock>& snapshot = snapshot_;

  // The refresh knows which instruments had open orders at their last refresh, and which were touched
  // since (placements from hooks among them): only those can have orders now. Its slots are the
  // symbol map's positions, which are the run's code list unless something rearranged it.
  const RefreshState& refresh = context_fixed.refresh;
  const SlotSet* candidates = nullptr;
  if (refresh.map != nullptr && refresh.entries.size() == codes.size()) {
    if (refresh.ordered.empty() && refresh.dirty.empty()) return {};
    candidates = &refresh.ordered;
    for (size_t i = 0; i < codes.size() && candidates != nullptr; ++i) {
      if (refresh.entries[i].code != codes[i]) candidates = nullptr;
    }
  }

  for (size_t position = 0; position < codes.size(); ++position) {
    // Most instruments have no open order at most steps: the next one that has is found in one hold
    // of the symbol map, and its snapshot taken in the same look at its order map. The search runs
    // after the previous instrument's hooks, so it sees the orders they placed; orders placed by hooks
    // during this instrument's turn are not in the snapshot and wait for the next pass. The symbol
    // map keeps its symbols for the life of the context, which `context_block` holds.
    const Locked<SymbolData>* symbol = nullptr;
    bool missing = false;
    snapshot.clear();
    symbols.read([&](const SymbolMapData& m) {
      for (; position < codes.size(); ++position) {
        if (candidates != nullptr) {
          position = candidates->next(position, codes.size(), &refresh.dirty);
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
    if (symbol == nullptr) break;
    const Codes code = codes[position];
    const PositionData& position_fixed = symbol->fixed().position->fixed();
    const OrderMapBlock& orders = position_fixed.orders;
    const Decimal last = symbol->fixed().last_price.decimal();
    Decimal maker, taker;
    symbol->read([&](const SymbolData& s) {
      maker = s.maker;
      taker = s.taker;
    });
    if (last.is_zero()) continue;
    const bool swap = is_swap(code);
    const LegBlock* legs[2] = {&position_fixed.long_leg, &position_fixed.short_leg};

    // Until a hook runs, nothing can change the map: its entries are the snapshot's, and the lookup
    // by id that a hook's cancellation or replacement calls for is skipped.
    bool hooks_ran = false;
    for (const OrderBlock& snapped : snapshot) {
      // Ids never change once an order exists, so the snapshot's id names the entry to examine now: a
      // hook may have cancelled it (skip) or replaced it under the same id (examine the replacement).
      auto id_of = [&snapped]() -> const std::string& {
        return *snapped->read([](const OrderData& o) { return &o.id; });  // no copy: it never changes
      };
      OrderBlock replacement;
      if (hooks_ran) {
        const std::string& id = id_of();
        const bool found = orders->read([&](const OrderMapData& m) {
          const OrderBlock* entry = m.find(id);
          if (entry != nullptr) replacement = *entry;
          return entry != nullptr;
        });
        if (!found) continue;
      }
      const OrderBlock& order = hooks_ran ? replacement : snapped;
      struct Terms {
        Direction direction;
        Side side;
        OrderStatus status;
        Decimal size;
        Decimal price;
      };
      const Terms o = order->read(
          [](const OrderData& d) { return Terms{d.direction, d.side, d.status, d.size, d.price}; });
      const bool fillable = o.side == Side::Buy ? o.price >= last : o.price <= last;
      if (!fillable) {
        if (o.status == OrderStatus::New) {
          order->set(&OrderData::status, OrderStatus::Pending);
          hooks_ran = true;
          KV_RETURN_IF_ERROR(hooks.on_order(order));
        }
        continue;
      }
      hooks_ran = true;  // the fill below changes the map and calls hooks

      const LegBlock& leg = *legs[o.direction == Direction::Long ? 0 : 1];
      Locked<VolumeData>& leg_size = *leg->fixed().size;  // fixed with the leg
      Locked<VolumeData>& balance = swap ? margin : cash;
      const Decimal& rate = o.status == OrderStatus::New ? taker : maker;
      KV_ASSIGN_OR_RETURN(Fill fill,
                          settle(swap, o.direction, o.side, o.size, last, rate,
                                 leg->get(&DirectionPositionData::price), leg_size.get(&VolumeData::total),
                                 balance.get(&VolumeData::total)));

      orders->write([&](OrderMapData& m) { m.swap_remove(id_of()); });
      order->write([&](OrderData& d) {
        d.status = OrderStatus::Complete;
        d.deal_price = last;
        d.deal_size = d.size;
        d.deal_fee = fill.fee;
        d.frozen_cash = Decimal();
        d.frozen_margin = Decimal();
      });
      leg->set(&DirectionPositionData::price, fill.leg_price);
      leg_size.set(&VolumeData::total, fill.leg_total);
      balance.set(&VolumeData::total, fill.balance_total);

      KV_RETURN_IF_ERROR(flush(context_block, code));
      KV_RETURN_IF_ERROR(hooks.on_order(order));
      KV_RETURN_IF_ERROR(hooks.on_position(leg));
      KV_RETURN_IF_ERROR(hooks.call(swap ? Hook::Margin : Hook::Cash));
    }
  }
  return {};
}

}  // namespace kavo
