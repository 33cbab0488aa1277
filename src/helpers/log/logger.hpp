#pragma once
// The process-wide console logger. Producers (the thread that runs a backtest, interpreter lock
// held) only stamp a finished message with the wall clock and queue it; one background writer
// formats the console lines and writes them to standard output. Neither side touches Python, so
// a producer may wait for room in the queue without risking a deadlock with the writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/util/status.hpp"

namespace kavo::log {

// Lines waiting for the writer; a producer that finds this many waits for room.
inline constexpr std::size_t kQueueCapacity = 1024;

// The wall-clock text is padded on the right to this width before the level name.
inline constexpr std::size_t kTimeWidth = 27;

// Installs the logger and starts its writer thread. Once per process: later calls find it done
// and return OK. Fails with the system's message when the thread cannot be started, in which case
// a later call tries again.
Status setup();

bool is_setup() noexcept;

// Queues one message (already ending with a line feed) stamped with the current wall-clock time.
// Dropped silently before setup; blocks while the queue is full.
void submit(std::string message);

// Waits until every line queued before the call has been written to standard output (or failed
// to be: write errors are dropped). Returns at once before setup, since nothing was queued then.
void drain();

// The console line of a message handed over at `epoch_seconds` + `nanos` (a valid_instant's
// seconds, nanos < 1e9):
// "YYYY-MM-DD HH:MM:SS[.fraction]" in local time, padded to kTimeWidth, " [INFO] ", the message,
// a line feed. The local UTC offset is learnt from the first line formatted in the process and
// kept from then on.
std::string format_line(std::int64_t epoch_seconds, std::uint32_t nanos, std::string_view message);

}  // namespace kavo::log
