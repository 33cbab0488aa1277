#pragma once
// The strategy's view of a run: clock, accounts, instruments and the verbs to act on them.
#include <memory>
#include <string_view>

#include "src/context/context_data.hpp"
#include "src/py/ref.hpp"
#include "src/runtime/runtime.hpp"

namespace kavo {

enum class LogSource : uint8_t { Strategy = 0, Engine = 1 };

// A new Context object of a run. `runtime` keeps the engine alive for as long as the object lives;
// `owner` is the run's strategy owner (see src/strategy).
Result<py::Ref> wrap_context(ContextBlock block, std::shared_ptr<Runtime> runtime, PyObject* owner);

// Filters by the source's threshold, then queues the line "<time> <tags> - <text>\n". Lines are dropped
// until the first launch of the process has set the logger up.
void context_log(const ContextBlock& context, LogSource source, LogLevel level, std::string_view text);

// Recomputes every derived amount of the account (frozen amounts, available balances, profits) from
// the balances' totals, the legs, the last prices and the open orders. After new last prices: every
// position that holds something or has orders is read again.
Status flush(const ContextBlock& context);
// The same after a placement, cancellation or fill on `touched`: only its position is read again, and
// the account totals are brought up to date from what the refresh kept of the others.
Status flush(const ContextBlock& context, Codes touched);
// For tests: a refresh of every position from scratch, compared with everything stored and with what
// the refresh keeps; an internal fault names the first amount that differs.
Status check_refresh(const ContextBlock& context);

// The Python class, created once by module registration.
Result<PyTypeObject*> context_class();

}  // namespace kavo
