#pragma once
// One instrument of a run (fee rates, last price, position) and the run's register of instruments.
#include "src/lib/locked.hpp"
#include "src/lib/ordered_map.hpp"
#include "src/lib/py/ref.hpp"
#include "src/types/base/decimal.hpp"
#include "src/types/base/enums.hpp"
#include "src/types/position/position.hpp"

namespace kavo {

struct SymbolData {
  Codes code{};
  Decimal maker;
  Decimal taker;
  Decimal last_price;  // 0 until the first step prices the instrument
  PositionBlock position;
};
using SymbolBlock = Shared<SymbolData>;

struct CodesHash {
  size_t operator()(Codes code) const noexcept { return static_cast<size_t>(code); }
};
using SymbolMapData = OrderedMap<Codes, SymbolBlock, CodesHash>;
using SymbolMapBlock = Shared<SymbolMapData>;

Result<py::Ref> wrap_symbol(SymbolBlock block);
Result<py::Ref> wrap_symbol_map(SymbolMapBlock block);

}  // namespace kavo
