#pragma once
// Hash map that iterates in insertion order. Storing under an existing key replaces the value in place;
// removal moves the last entry into the freed slot (swap-removal), so positions only ever move towards the
// front and a walk by position never sees an entry twice.
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavo {

template <class K, class V, class Hash = std::hash<K>>
class OrderedMap {
 public:
  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  const V* find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(const K& key) const { return index_.count(key) != 0; }

  // Returns the value that was replaced, if any.
  std::optional<V> insert_or_assign(const K& key, V value) {
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(key, std::move(value));
      return std::nullopt;
    }
    return std::exchange(entries_[it->second].second, std::move(value));
  }

  std::optional<V> swap_remove(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    size_t slot = it->second;
    index_.erase(it);
    V removed = std::move(entries_[slot].second);
    if (slot + 1 != entries_.size()) {
      entries_[slot] = std::move(entries_.back());
      index_[entries_[slot].first] = slot;
    }
    entries_.pop_back();
    return removed;
  }

  const std::pair<K, V>& at(size_t position) const { return entries_[position]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<K, V>> entries_;
  std::unordered_map<K, size_t, Hash> index_;
};

}  // namespace kavo
