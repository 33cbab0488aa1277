#pragma once
// The trading vocabulary. Inside the engine each enumeration is its bare value; a Python instance is
// made only when a value crosses into Python.
#include <cstdint>

namespace kavo {

enum class Side : uint8_t { Buy = 0, Sell = 1 };
enum class Direction : uint8_t { Long = 0, Short = 1 };
enum class Market : uint8_t { Spot = 0, Swap = 1 };
enum class Mode : uint8_t { Backtest = 0, Sandbox = 1, Mainnet = 2 };
enum class OrderStatus : uint8_t { New = 0, Pending = 1, Complete = 2, Cancel = 3 };
enum class Timer : uint8_t { Daily = 0, Hourly = 1, Minutely = 2 };
enum class LogLevel : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };
enum class Interval : uint8_t {
  Min, Min3, Min5, Min15, Min30, Hour, Hour2, Hour4, Hour8, Hour12, Day, Day3, Week, Month
};
enum class Codes : uint16_t {};  // 0..394, values from 214 on are swaps (see catalog.hpp)
enum class Coins : uint16_t {};  // 0..375, USDC is 0

// An order adds to its leg (Long+Buy, Short+Sell) exactly when side and direction share a value.
constexpr bool opens(Direction direction, Side side) {
  return static_cast<uint8_t>(direction) == static_cast<uint8_t>(side);
}
constexpr bool is_open(OrderStatus status) {
  return status == OrderStatus::New || status == OrderStatus::Pending;
}

}  // namespace kavo
