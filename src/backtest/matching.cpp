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
  const ContextBlock context_block = context();
  const std::shared_ptr<Strategy> hooks = strategy();
  SymbolMapBlock symbols;
  Shared<VolumeData> cash;
  Shared<VolumeData> margin;
  context_block->read([&](const ContextData& c) {
    symbols = c.symbols;
    cash = c.cash;
    margin = c.margin;
  });

  // A hook may launch again from inside the pass; only the outermost pass uses the kept buffer.
  std::vector<OrderBlock> local;
  std::vector<OrderBlock>& snapshot = matching_ ? local : snapshot_;
  bool outer = !matching_;
  matching_ = true;
  struct Reset {
    bool& flag;
    bool outer;
    ~Reset() {
      if (outer) flag = false;
    }
  } reset{matching_, outer};

  for (Codes code : codes) {
    std::optional<SymbolBlock> symbol =
        symbols->read([&](const SymbolMapData& m) -> std::optional<SymbolBlock> {
          const SymbolBlock* found = m.find(code);
          if (found == nullptr) return std::nullopt;
          return *found;
        });
    if (!symbol) return Status::internal("instrument is not part of the backtest");
    // The position, its legs and its order map are fixed for the life of the run (no lock needed).
    const SymbolData& symbol_fixed = (*symbol)->fixed();
    const PositionData& position = symbol_fixed.position->fixed();
    const OrderMapBlock& orders = position.orders;
    if (orders->read([](const OrderMapData& m) { return m.empty(); })) continue;
    Decimal last, maker, taker;
    (*symbol)->read([&](const SymbolData& s) {
      last = s.last_price;
      maker = s.maker;
      taker = s.taker;
    });
    if (last.is_zero()) continue;
    const bool swap = is_swap(static_cast<uint16_t>(code));
    const LegBlock* legs[2] = {&position.long_leg, &position.short_leg};

    // Orders placed by hooks during the pass wait for the next one.
    snapshot.clear();
    orders->read([&](const OrderMapData& m) {
      for (const auto& entry : m) snapshot.push_back(entry.second);
    });
    for (const OrderBlock& snapped : snapshot) {
      // Ids never change once an order exists, so the snapshot's id names the entry to examine now: a
      // hook may have cancelled it (skip) or replaced it under the same id (examine the replacement).
      const std::string& id = snapped->read([](const OrderData& o) -> const std::string& { return o.id; });
      std::optional<OrderBlock> current = orders->read([&](const OrderMapData& m) -> std::optional<OrderBlock> {
        const OrderBlock* found = m.find(id);
        if (found == nullptr) return std::nullopt;
        return *found;
      });
      if (!current) continue;
      const OrderBlock order = *current;
      const OrderData o = order->read([](const OrderData& d) {
        OrderData copy;
        copy.direction = d.direction;
        copy.side = d.side;
        copy.status = d.status;
        copy.size = d.size;
        copy.price = d.price;
        return copy;
      });
      const bool fillable = o.side == Side::Buy ? o.price >= last : o.price <= last;
      if (!fillable) {
        if (o.status == OrderStatus::New) {
          order->set(&OrderData::status, OrderStatus::Pending);
          KV_RETURN_IF_ERROR(hooks->on_order(order));
        }
        continue;
      }

      const LegBlock& leg = *legs[o.direction == Direction::Long ? 0 : 1];
      const Shared<VolumeData> leg_size = leg->get(&DirectionPositionData::size);
      const Shared<VolumeData>& balance = swap ? margin : cash;
      const Decimal& rate = o.status == OrderStatus::New ? taker : maker;
      KV_ASSIGN_OR_RETURN(Fill fill, settle(swap, o.direction, o.side, o.size, last, rate,
                                            leg->get(&DirectionPositionData::price),
                                            leg_size->get(&VolumeData::total), balance->get(&VolumeData::total)));

      orders->write([&](OrderMapData& m) { m.swap_remove(id); });
      order->write([&](OrderData& d) {
        d.status = OrderStatus::Complete;
        d.deal_price = last;
        d.deal_size = d.size;
        d.deal_fee = fill.fee;
        d.frozen_cash = Decimal();
        d.frozen_margin = Decimal();
      });
      leg->set(&DirectionPositionData::price, fill.leg_price);
      leg_size->set(&VolumeData::total, fill.leg_total);
      balance->set(&VolumeData::total, fill.balance_total);

      KV_RETURN_IF_ERROR(flush(context_block));
      KV_RETURN_IF_ERROR(hooks->on_order(order));
      KV_RETURN_IF_ERROR(hooks->on_position(leg));
      KV_RETURN_IF_ERROR(hooks->call(swap ? Hook::Margin : Hook::Cash));
    }
  }
  return {};
}

}  // namespace kavo
