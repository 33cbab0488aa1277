#include "src/backtest/engine.hpp"
namespace kavo {
Status Engine::load_candles(const std::vector<Codes>&) { return {}; }
Status Engine::market_phase(const std::vector<Codes>&) { return {}; }
Status Engine::process_orders(const std::vector<Codes>&) { return {}; }
Result<PlaceOutcome> Engine::place_order(PlaceRequest) { return Status::internal("not yet"); }
Result<CancelOutcome> Engine::cancel_order(Codes, const std::string&) { return Status::internal("not yet"); }
Status flush(const ContextBlock&) { return {}; }
}  // namespace kavo
