#pragma once
// One instrument of a run (fee rates, last price, position) and the run's register of instruments.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include "src/py/ref.hpp"
#include "src/types/base/decimal.hpp"
#include "src/types/base/enums.hpp"
#include "src/types/position/position.hpp"
#include "src/util/locked.hpp"
#include "src/util/ordered_map.hpp"

namespace kavo {

// Whether decimal_from_price takes the float: finite, with an integer part of at most 96 bits. The
// step pricing checks every opening price with this and converts only the ones something reads.
inline bool price_convertible(double value) noexcept {
  return std::isfinite(value) && std::fabs(value) < 0x1p96;
}

// The last price, kept as the minute's opening float: most instruments of a large run are neither
// held nor traded, and nothing reads their price in most minutes, while the exact conversion to a
// decimal costs several times the rest of an idle instrument's step. The decimal is made when read,
// the same every time for the same float. Only floats that price_convertible accepts are stored,
// and +0.0, the value before the first step, reads as the decimal 0.
//
// The step pricing writes it for every instrument at every step, without taking the symbol's lock:
// the cell is a single word, and its readers take whatever word was last written.
class LastPrice {
 public:
  LastPrice() noexcept = default;
  LastPrice(const LastPrice& other) noexcept : bits_(other.bits_.load(std::memory_order_relaxed)) {}
  LastPrice& operator=(const LastPrice& other) noexcept {
    bits_.store(other.bits_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  void store(double open) const noexcept { bits_.store(std::bit_cast<uint64_t>(open), std::memory_order_relaxed); }
  uint64_t bits() const noexcept { return bits_.load(std::memory_order_relaxed); }
  Decimal decimal() const noexcept { return decimal_of(bits()); }
  // The decimal of a float that price_convertible accepted, given as its bits.
  static Decimal decimal_of(uint64_t bits) noexcept {
    if (bits == 0) return Decimal();
    return decimal_from_price(std::bit_cast<double>(bits)).value_or(Decimal());
  }

 private:
  mutable std::atomic<uint64_t> bits_{0};
};

struct SymbolData {
  Codes code{};
  Decimal maker;
  Decimal taker;
  LastPrice last_price;  // 0 until the first step prices the instrument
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

// The Python class, created once by module registration.
Result<PyTypeObject*> symbol_class();

}  // namespace kavo
