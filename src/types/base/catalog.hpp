#pragma once
// The two compiled-in catalogs: the 395 tradable instruments (`Codes`) and the 376 known assets
// (`Coins`). Both are fixed tables indexed by value; every text handed out is a view into storage
// with static duration, so callers may keep the views for the life of the process.
#include <cstdint>
#include <string>
#include <string_view>

#include "src/types/base/enums.hpp"

namespace kavo {

inline constexpr uint16_t kCodeCount = 395, kFirstSwap = 214, kCoinCount = 376;

// The single market rule: values below kFirstSwap are spot pairs, the rest perpetual swaps.
constexpr bool is_swap(uint16_t code) { return code >= kFirstSwap; }
constexpr bool is_swap(Codes code) { return is_swap(static_cast<uint16_t>(code)); }

struct CodeInfo {
  std::string_view name;    // member name, e.g. "BTC_SWAP", "_0G_SWAP", "PURR"
  std::string_view symbol;  // code(): "PURR/USDC", "BTC/USDC:USDC", "0G/USDC:USDC"
  std::string_view key;     // id(): "PURR/USDC", "@1", "BTC", "kPEPE"
  int16_t base_coin;        // Coins value of the spot pair's base coin, -1 for swaps
  uint8_t max_lever;        // 1 for spot
  uint8_t decimals;
};

struct CoinInfo {
  std::string_view name;  // also the coin's id()
  uint8_t decimals;
};

// Constant-time lookups. The value must be in range (code < kCodeCount, coin < kCoinCount):
// callers hold values that came out of the enumerations, so there is nothing to check here.
const CodeInfo& code_info(uint16_t code);
const CoinInfo& coin_info(uint16_t coin);
std::string_view code_repr(uint16_t code);  // "Codes.BTC_SWAP"
std::string_view coin_repr(uint16_t coin);  // "Coins.USDC"

// The member name by which every message names an instrument ("BTC_SWAP", never the exchange symbol).
inline std::string code_name(Codes code) { return std::string(code_info(static_cast<uint16_t>(code)).name); }

}  // namespace kavo
