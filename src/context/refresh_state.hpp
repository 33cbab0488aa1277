#pragma once
// What the account refresh keeps between refreshes, so that a refresh reads only the positions whose
// inputs may have moved: after a placement, cancellation or fill the one position it touched, after
// new last prices the positions that hold something or have orders. It lives with the context data and
// belongs to the engine: nothing of it is visible from Python.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/types/base/decimal.hpp"
#include "src/types/market/symbol.hpp"
#include "src/util/locked.hpp"

namespace kavo {

__extension__ typedef __int128 i128;

// A set of slots (positions in the symbol map), walked in ascending order.
class SlotSet {
 public:
  void resize(size_t slots) {
    words_.assign((slots + 63) / 64, 0);
    slots_ = slots;
  }
  void set(size_t slot) noexcept { words_[slot / 64] |= uint64_t{1} << (slot % 64); }
  void reset(size_t slot) noexcept { words_[slot / 64] &= ~(uint64_t{1} << (slot % 64)); }
  bool test(size_t slot) const noexcept { return (words_[slot / 64] >> (slot % 64)) & 1; }
  void assign(size_t slot, bool value) noexcept { value ? set(slot) : reset(slot); }
  void fill() noexcept {
    for (size_t slot = 0; slot < slots_; ++slot) set(slot);
  }
  void clear() noexcept {
    for (uint64_t& w : words_) w = 0;
  }
  bool empty() const noexcept {
    for (uint64_t w : words_) {
      if (w != 0) return false;
    }
    return true;
  }
  // The first slot at or after `from` in this set or in `other` (same size); `end` when there is none.
  size_t next(size_t from, size_t end, const SlotSet* other = nullptr) const noexcept {
    for (size_t word = from / 64; word < words_.size(); ++word) {
      uint64_t w = words_[word] | (other != nullptr ? other->words_[word] : 0);
      if (word == from / 64) w &= ~uint64_t{0} << (from % 64);
      if (w != 0) {
        const size_t slot = word * 64 + static_cast<size_t>(__builtin_ctzll(w));
        return slot < end ? slot : end;
      }
    }
    return end;
  }

 private:
  std::vector<uint64_t> words_;
  size_t slots_ = 0;
};

// A running sum of decimal terms that join and leave in any order, for the account totals. Summing
// the same terms one by one in map order gives exactly this sum whenever the sum of their magnitudes,
// at the largest scale among them, fits the 96-bit mantissa: no partial sum can round then, and an
// exact sum that starts from +0 has the largest scale of its terms and is +0 when it is zero. When
// the magnitudes do not fit, `exact()` is false and the caller sums in map order. The sums are kept
// in 128 bits, far past what is exact, so that they are ready when terms leave and the sum is exact
// again; only beyond that (`tracked()` false) must they be made again from the terms.
class ExactSum {
 public:
  void add(const Decimal& term) noexcept { move(term, true); }
  void remove(const Decimal& term) noexcept { move(term, false); }
  bool tracked() const noexcept { return tracked_; }
  bool exact() const noexcept { return tracked_ && abs_ <= Decimal::kMaxMantissa; }
  // Only when exact().
  Decimal value() const noexcept {
    const bool negative = sum_ < 0;
    return Decimal::from_parts(negative ? u128(-sum_) : u128(sum_), scale_, negative);
  }
  void reset() noexcept { *this = ExactSum(); }

 private:
  static constexpr u128 kTrackLimit = u128(1) << 125;
  void move(const Decimal& term, bool joins) noexcept;

  uint32_t counts_[Decimal::kMaxScale + 1] = {};  // terms per scale (scale 0 is not counted)
  uint32_t scale_ = 0;                             // the largest scale with a term
  bool tracked_ = true;                            // false: sum_ and abs_ are void
  i128 sum_ = 0;                                   // the terms' sum at scale_
  u128 abs_ = 0;                                   // their magnitudes' sum at scale_
};

// A position's amounts as last stored: its terms of the account totals.
struct RefreshEntry {
  Locked<SymbolData>* symbol = nullptr;  // the symbol map keeps it for the life of the context
  Codes code{};
  bool swap = false;
  Decimal pnl;
  Decimal frozen_cash;
  Decimal frozen_margin;
  // The last price the position was valued at, as the float and its decimal.
  uint64_t price_bits = 0;
  Decimal price;
};

struct RefreshState {
  const void* map = nullptr;  // the symbol map the entries were made for; null before the first refresh
  std::vector<RefreshEntry> entries;  // in map order
  SlotSet live;     // not flat and settled: its amounts may move with the last price
  SlotSet dirty;    // touched since its last successful refresh
  SlotSet ordered;  // had open orders at its last refresh
  ExactSum spot_pnl;
  ExactSum swap_pnl;
  ExactSum frozen_cash;
  ExactSum frozen_margin;
  // The sums as the last refresh stored them.
  Decimal spot_pnl_value;
  Decimal swap_pnl_value;
  Decimal frozen_cash_value;
  Decimal frozen_margin_value;

  std::vector<uint32_t> slot_by_code;  // indexed by the code's value; entries.size() where there is none

  // The slot of `code`, or entries.size() when it has none.
  size_t slot_of(Codes code) const noexcept {
    const size_t value = static_cast<size_t>(code);
    return value < slot_by_code.size() ? slot_by_code[value] : entries.size();
  }
};

}  // namespace kavo
