#pragma once
// Native work done with the interpreter lock let go, so that other Python threads run meanwhile.
#include <utility>

#include "src/py/ref.hpp"

namespace kavo::py {

// Calls `work` without the interpreter lock and takes the lock back before returning, also when `work`
// throws. `work` must touch no Python object and no record block: it owns what it reads and writes.
template <class F>
auto without_gil(F&& work) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return std::forward<F>(work)();
}

}  // namespace kavo::py
