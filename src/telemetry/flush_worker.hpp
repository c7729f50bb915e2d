#pragma once
// The background task that flushes an owner's usage counts: every period
// (measured from the end of the previous flush) and once more, as the final
// flush, when the owner shuts it down.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>

#include "runtime/task.hpp"
#include "runtime/wait.hpp"

namespace vesk::telemetry {

inline constexpr std::chrono::seconds kFlushPeriod{5};

// Called with `final` false for a periodic flush and true, exactly once, for
// the last one; calls never overlap. `stop` is the task's own abort (the
// owner's runtime going away), which should end any request in flight.
using FlushCallback = std::function<void(bool final, std::stop_token stop)>;

class FlushWorker {
 public:
  explicit FlushWorker(runtime::Clock::duration period = kFlushPeriod) : period_(period) {}
  FlushWorker(const FlushWorker&) = delete;
  FlushWorker& operator=(const FlushWorker&) = delete;

  // The first call starts the flush task on `runtime`; later calls do
  // nothing (also after shutdown).
  void ensure_started(runtime::Runtime& runtime, FlushCallback callback);

  // Cancels the task and, if it was ever started, blocks until its final
  // flush has ended. Returns at once otherwise.
  void shutdown();

  bool started() const { return started_.load(); }

 private:
  const runtime::Clock::duration period_;
  std::stop_source cancel_;
  std::atomic<bool> started_{false};
  std::mutex handle_mutex_;
  runtime::Task handle_;
};

}  // namespace vesk::telemetry
