// The market phase of a step: last prices from the minute's opening prices, then the account refresh,
// then the matching pass.
#include "src/backtest/engine.hpp"
#include "src/context/context.hpp"

namespace kavo {

Status Engine::market_phase(const std::vector<Codes>& codes) {
  KV_RETURN_IF_ERROR(set_last_prices(codes));
  KV_RETURN_IF_ERROR(flush(context()));
  return process_orders(codes);
}

}  // namespace kavo
