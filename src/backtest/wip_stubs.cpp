/*
 * Defines Engine::load_candles and Engine::set_last_prices so that each returns success at once,
 * without reading or storing anything.
 */
#include "src/backtest/engine.hpp"
namespace kavo {
Status Engine::load_candles(const std::vector<Codes>&) { return {}; }
Status Engine::set_last_prices(const std::vector<Codes>&) { return {}; }
}  // namespace kavo
