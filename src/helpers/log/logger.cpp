#include "src/helpers/log/logger.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "src/helpers/time/instant.hpp"
#include "src/util/int_math.hpp"
#include "src/util/messages.hpp"

namespace kavo::log {
namespace {

// ---- Line format ----

constexpr std::string_view kLevelTag = " [INFO] ";
constexpr int kStdout = 1;

struct Stamp {
  int64_t seconds;  // UTC seconds since the epoch
  uint32_t nanos;   // 0..999'999'999
};

Stamp wall_clock_now() noexcept {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  int64_t seconds = ns / kNanosPerSecond;
  int64_t rest = ns % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  return Stamp{seconds, static_cast<uint32_t>(rest)};
}

// One localtime_r for the whole life of the process, at set-up (or at the first line formatted
// without one): a zone change later on (a daylight-saving switch, a new TZ) does not move the stamps,
// so lines of one run stay comparable.
int64_t local_offset(int64_t first_seconds) noexcept {
  static const int64_t offset = [first_seconds]() -> int64_t {
    tzset();  // localtime_r need not read TZ by itself
    const auto when = static_cast<time_t>(first_seconds);
    struct tm fields {};
    if (localtime_r(&when, &fields) == nullptr) return 0;
    return static_cast<int64_t>(fields.tm_gmtoff);
  }();
  return offset;
}

void append_line(std::string& out, Stamp stamp, std::string_view message) {
  const std::size_t start = out.size();
  int64_t days = floor_div(stamp.seconds, kSecondsPerDay);
  int64_t second_of_day = stamp.seconds - days * kSecondsPerDay + local_offset(stamp.seconds);
  const int64_t carry = floor_div(second_of_day, kSecondsPerDay);
  days += carry;
  second_of_day -= carry * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  const auto clock = static_cast<uint32_t>(second_of_day);

  append_date_time(out, date.year, date.month, date.day, clock / 3600, clock / 60 % 60, clock % 60);
  if (stamp.nanos != 0) {
    char digits[9];
    uint32_t rest = stamp.nanos;
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    std::size_t width = 9;
    while (digits[width - 1] == '0') --width;  // nanos != 0, so a non-zero digit stops this
    out.push_back('.');
    out.append(digits, width);
  }
  const std::size_t time_width = out.size() - start;
  if (time_width < kTimeWidth) out.append(kTimeWidth - time_width, ' ');
  out.append(kLevelTag);
  out.append(message);
  out.push_back('\n');
}

// ---- Output ----

// Nothing reports a failed console write: the rest of the chunk is dropped and the next chunk
// tries again, so a closed or broken stdout costs lines, never progress or a drain.
void write_all(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(kStdout, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Lines are gathered into writes of about this size: one system call per batch of short lines,
// while a batch of long messages does not build one huge buffer.
constexpr std::size_t kWriteChunk = 64 * 1024;

// ---- Queue and writer ----

struct Entry {
  Stamp stamp;
  std::string message;
};

// Two vectors of kQueueCapacity entries swap roles: producers append to `queue_` while the writer
// drains the other, so a producer's critical section is one move into reserved storage and the
// writer holds the lock only for the swap.
class Logger {
 public:
  Logger() {
    queue_.reserve(kQueueCapacity);
    batch_.reserve(kQueueCapacity);
  }

  Status start() {
    std::lock_guard lock(mutex_);
    return start_writer_locked();
  }

  void submit(Entry entry) {
    {
      std::unique_lock lock(mutex_);
      if (!writer_running_ && !start_writer_locked().ok()) return;
      not_full_.wait(lock, [this] { return queue_.size() < kQueueCapacity; });
      queue_.push_back(std::move(entry));
      ++queued_;
    }
    not_empty_.notify_one();
  }

  void drain() {
    std::unique_lock lock(mutex_);
    const uint64_t target = queued_;
    written_cv_.wait(lock, [&] { return written_ >= target; });
  }

 private:
  // The writer is detached: it holds nothing that exit must release, so a process (or an
  // interpreter shutting down after a failed run) never waits for it. It blocks every signal so
  // that they keep going to the threads that handle them.
  Status start_writer_locked() {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    Status status;
    try {
      std::thread writer([this] { run(); });
      pthread_setname_np(writer.native_handle(), "kavo-log");
      writer.detach();
      writer_running_ = true;
    } catch (const std::exception& e) {
      status = Status::runtime(msg::logger_thread_failed(e.what()));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return status;
  }

  [[noreturn]] void run() noexcept {
    std::string buffer;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [this] { return !queue_.empty(); });
        batch_.swap(queue_);
      }
      not_full_.notify_all();
      write_batch(buffer);
      const uint64_t count = batch_.size();
      batch_.clear();
      {
        std::lock_guard lock(mutex_);
        written_ += count;
      }
      written_cv_.notify_all();
    }
  }

  void write_batch(std::string& buffer) noexcept {
    buffer.clear();
    for (const Entry& entry : batch_) {
      const std::size_t line_start = buffer.size();
      try {
        append_line(buffer, entry.stamp, entry.message);
      } catch (const std::bad_alloc&) {
        buffer.resize(line_start);  // a line that cannot be formatted is lost, not half-written
        continue;
      }
      if (buffer.size() >= kWriteChunk) {
        write_all(buffer);
        buffer.clear();
      }
    }
    write_all(buffer);
    if (buffer.capacity() > 4 * kWriteChunk) std::string().swap(buffer);  // after a huge message
  }

  std::mutex mutex_;
  std::condition_variable not_empty_;   // the writer waits for lines
  std::condition_variable not_full_;    // producers wait for room
  std::condition_variable written_cv_;  // drain waits for the writer to pass its mark
  std::vector<Entry> queue_;            // guarded by mutex_
  std::vector<Entry> batch_;            // the writer's own while it writes
  uint64_t queued_ = 0;                 // lines ever queued, guarded by mutex_
  uint64_t written_ = 0;                // lines ever taken and written, guarded by mutex_
  bool writer_running_ = false;         // guarded by mutex_
};

// Never deleted: a detached writer may still be using it while the process exits.
std::atomic<Logger*> g_logger{nullptr};

// Only the forking thread survives fork(): the child's copy of the logger has no writer and may
// have its mutex held forever by a thread that is gone. The child starts over with a fresh logger
// (the parent writes what it had queued) whose writer starts with the child's first line; the old
// copy is abandoned as it is.
void renew_after_fork() noexcept {
  if (g_logger.load(std::memory_order_relaxed) == nullptr) return;
  Logger* fresh = nullptr;
  try {
    fresh = new Logger();
  } catch (...) {
  }
  g_logger.store(fresh, std::memory_order_release);
}

}  // namespace

Status setup() {
  static std::mutex setup_mutex;
  std::lock_guard lock(setup_mutex);
  if (g_logger.load(std::memory_order_acquire) != nullptr) return {};
  // The zone offset is fixed here, on the caller's thread and before the writer exists: had the writer
  // fixed it with its first line, a fork() during that localtime_r would leave the child's copies of
  // the offset's initialisation guard and of the C library's zone lock held by a thread that is gone.
  (void)local_offset(wall_clock_now().seconds);
  auto logger = std::make_unique<Logger>();
  KV_RETURN_IF_ERROR(logger->start());
  static const bool fork_handler = pthread_atfork(nullptr, nullptr, &renew_after_fork) == 0;
  (void)fork_handler;
  g_logger.store(logger.release(), std::memory_order_release);
  return {};
}

bool is_setup() noexcept { return g_logger.load(std::memory_order_acquire) != nullptr; }

void submit(std::string message) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  logger->submit(Entry{wall_clock_now(), std::move(message)});
}

void drain() {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger != nullptr) logger->drain();
}

std::string format_line(int64_t epoch_seconds, uint32_t nanos, std::string_view message) {
  std::string line;
  line.reserve(kTimeWidth + kLevelTag.size() + message.size() + 3);
  append_line(line, Stamp{epoch_seconds, nanos}, message);
  return line;
}

}  // namespace kavo::log
