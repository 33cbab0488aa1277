#pragma once
// A reader-writer lock for record blocks. Blocks are locked around one read or one write, almost always
// by the single thread that runs the backtest, so the lock is nearly never contended; pthread's rwlock
// spent a third of a run's stepping time in its bookkeeping (measured with perf on 10 instruments), while
// this lock is one atomic instruction to take and one to release. A waiter spins briefly, then yields.
#include <atomic>
#include <cstdint>
#include <thread>

namespace kavo {

class RwLock {
 public:
  void lock_shared() noexcept {
    int32_t state = state_.load(std::memory_order_relaxed);
    for (unsigned spins = 0;; ++spins) {
      if (state >= 0 &&
          state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      if (state < 0) {
        backoff(spins);
        state = state_.load(std::memory_order_relaxed);
      }
    }
  }
  void unlock_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

  void lock() noexcept {
    for (unsigned spins = 0;; ++spins) {
      int32_t expected = 0;
      if (state_.compare_exchange_weak(expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      backoff(spins);
    }
  }
  void unlock() noexcept { state_.store(0, std::memory_order_release); }

 private:
  static constexpr int32_t kWriter = -1;
  static void backoff(unsigned spins) noexcept {
    if (spins > 64) std::this_thread::yield();
  }
  std::atomic<int32_t> state_{0};  // readers holding it, or kWriter
};

}  // namespace kavo
