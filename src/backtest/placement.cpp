// Order placement and cancellation, the engine side of Context.place_order / cancel_order. Placement
// checks that the account can carry the order (cash for a spot buy, margin for an opening swap order,
// held size for a reducing order) against what the last refresh left available, files the order,
// refreshes the account so the order's needs are frozen, then tells the strategy.
#include <string>

#include "src/backtest/engine.hpp"
#include "src/context/context.hpp"
#include "src/helpers/time/order_id.hpp"
#include "src/types/base/catalog.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

Result<SymbolBlock> find_symbol(const ContextBlock& context, Codes code) {
  SymbolMapBlock symbols = context->get(&ContextData::symbols);
  std::optional<SymbolBlock> symbol = symbols->read([&](const SymbolMapData& m) -> std::optional<SymbolBlock> {
    const SymbolBlock* found = m.find(code);
    if (found == nullptr) return std::nullopt;
    return *found;
  });
  if (!symbol) return Status::internal(msg::instrument_not_in_run(code_name(code)));
  return *symbol;
}

PlaceOutcome refused(std::string message) { return PlaceOutcome{false, nullptr, std::move(message)}; }

// The refusal message when the account cannot carry the order, or nullopt when it can. An exactly
// sufficient amount is accepted; fees are not part of any requirement.
Result<std::optional<std::string>> check_availability(const ContextBlock& context, const PositionBlock& position,
                                                      const PlaceRequest& r) {
  const bool swap = is_swap(r.code);
  if (opens(r.direction, r.side)) {
    KV_ASSIGN_OR_RETURN(Decimal need, mul(r.price, r.size));
    if (swap) {
      KV_ASSIGN_OR_RETURN(need, div(need, position->get(&PositionData::lever)));
      Decimal avail = context->get(&ContextData::margin)->get(&VolumeData::avail);
      if (avail < need) {
        return std::optional<std::string>(msg::insufficient_margin(code_name(r.code), r.size.to_string(),
                                                                   avail.to_string(), need.to_string()));
      }
    } else {
      Decimal avail = context->get(&ContextData::cash)->get(&VolumeData::avail);
      if (avail < need) {
        return std::optional<std::string>(msg::insufficient_cash(code_name(r.code), r.size.to_string(),
                                                                 avail.to_string(), need.to_string()));
      }
    }
    return std::optional<std::string>();
  }
  LegBlock leg = r.direction == Direction::Long ? position->get(&PositionData::long_leg)
                                                : position->get(&PositionData::short_leg);
  Decimal avail = leg->get(&DirectionPositionData::size)->get(&VolumeData::avail);
  if (avail < r.size) {
    return std::optional<std::string>(
        msg::insufficient_holdings(code_name(r.code), r.size.to_string(), avail.to_string()));
  }
  return std::optional<std::string>();
}

}  // namespace

Result<PlaceOutcome> Engine::place_order(PlaceRequest r) {
  const ContextBlock context_block = context();
  const Instant now = context_block->get(&ContextData::time);
  KV_ASSIGN_OR_RETURN(SymbolBlock symbol, find_symbol(context_block, r.code));
  const PositionBlock position = symbol->get(&SymbolData::position);
  KV_ASSIGN_OR_RETURN(std::optional<std::string> refusal, check_availability(context_block, position, r));
  if (refusal) return refused(std::move(*refusal));

  std::string id;
  if (r.id) {
    id = std::move(*r.id);
  } else {
    KV_ASSIGN_OR_RETURN(id, new_order_id());
  }
  OrderBlock order = make_shared_block<OrderData>(
      OrderData{id, std::move(r.remark), r.code, r.direction, r.side, OrderStatus::New, r.size, r.price,
                Decimal(), Decimal(), Decimal(), Decimal(), Decimal(), now, now});
  const OrderMapBlock orders = position->get(&PositionData::orders);
  std::optional<OrderBlock> replaced =
      orders->write([&](OrderMapData& m) { return m.insert_or_assign(id, order); });

  Status refreshed = flush(context_block, r.code);
  if (!refreshed.ok()) {
    // The account could not take the order in (a decimal overflow): take it out again, so that the
    // book and the account agree as before the call.
    orders->write([&](OrderMapData& m) {
      if (replaced) {
        m.insert_or_assign(id, *replaced);
      } else {
        m.swap_remove(id);
      }
    });
    return refreshed;
  }
  // The order that the new one displaced is out of the book: it must not show itself open.
  if (replaced) (*replaced)->set(&OrderData::status, OrderStatus::Cancel);

  KV_RETURN_IF_ERROR(strategy()->on_order(order));
  return PlaceOutcome{true, order, std::nullopt};
}

Result<CancelOutcome> Engine::cancel_order(Codes code, const std::string& id) {
  const ContextBlock context_block = context();
  KV_ASSIGN_OR_RETURN(SymbolBlock symbol, find_symbol(context_block, code));
  const PositionBlock position = symbol->get(&SymbolData::position);
  const OrderMapBlock orders = position->get(&PositionData::orders);
  std::optional<OrderBlock> removed = orders->write([&](OrderMapData& m) { return m.swap_remove(id); });
  if (!removed) {
    return CancelOutcome{false, msg::order_not_found(code_name(code), id)};
  }
  (*removed)->set(&OrderData::status, OrderStatus::Cancel);
  KV_RETURN_IF_ERROR(flush(context_block, code));
  KV_RETURN_IF_ERROR(strategy()->on_order(*removed));
  return CancelOutcome{true, std::nullopt};
}

}  // namespace kavo
