#pragma once
// A record block: data behind its own reader-writer lock, held for one read or one write and never while
// Python code runs. Nesting order when several are held:
// context > symbol map > symbol > position > order map / leg > order / balance.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "src/util/rw_lock.hpp"

namespace kavo {

template <class T>
class Locked {
 public:
  template <class... A>
  explicit Locked(A&&... args) : data_(std::forward<A>(args)...) {}

  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(data_);
  }
  template <class F>
  auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return f(data_);
  }
  // Copy of one field, the common case of property getters.
  template <class M>
  M get(M T::*field) const {
    std::shared_lock lock(mutex_);
    return data_.*field;
  }
  // Fields that never change once the block is built (a symbol's position, a position's legs and
  // order map, a leg's size block) may be read without the lock: there is no writer to race with.
  const T& fixed() const noexcept { return data_; }

  template <class M, class V>
  void set(M T::*field, V&& value) {
    std::unique_lock lock(mutex_);
    data_.*field = std::forward<V>(value);
  }

 private:
  mutable RwLock mutex_;
  T data_;
};

template <class T>
using Shared = std::shared_ptr<Locked<T>>;

template <class T, class... A>
Shared<T> make_shared_block(A&&... args) {
  return std::make_shared<Locked<T>>(std::forward<A>(args)...);
}

}  // namespace kavo
