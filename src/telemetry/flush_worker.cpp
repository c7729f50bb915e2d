#include "telemetry/flush_worker.hpp"

#include <utility>

namespace vesk::telemetry {

namespace {

// The flush task: a periodic call each time `period` passes without a
// cancellation, the next period counted from the end of that call; on
// cancellation one final call, then the end. An abort of the task itself
// (its runtime going away) ends it at once, without the final call. When a
// period ends and the cancellation comes at the same moment, the
// cancellation wins.
void periodic_flush(std::stop_token cancel, std::stop_token task_stop, runtime::Clock::duration period,
                    const FlushCallback& callback) {
  const runtime::StopEither cancelled_or_aborted(cancel, task_stop);
  try {
    while (runtime::sleep_for(period, cancelled_or_aborted.token())) {
      callback(false, task_stop);
    }
    if (task_stop.stop_requested()) return;
    callback(true, task_stop);
  } catch (...) {
    // A callback that fails ends the task; the owner's shutdown still returns.
  }
}

}  // namespace

void FlushWorker::ensure_started(runtime::Runtime& runtime, FlushCallback callback) {
  if (started_.exchange(true)) return;
  std::lock_guard lock(handle_mutex_);
  // A shutdown that came first found no task to wait for: start none.
  if (cancel_.stop_requested()) return;
  handle_ = runtime.spawn([cancel = cancel_.get_token(), period = period_,
                           callback = std::move(callback)](std::stop_token task_stop) {
    periodic_flush(cancel, task_stop, period, callback);
  });
}

void FlushWorker::shutdown() {
  cancel_.request_stop();
  std::lock_guard lock(handle_mutex_);
  const runtime::Task task = std::exchange(handle_, runtime::Task{});
  task.join();  // returns at once when the task was never started
}

}  // namespace vesk::telemetry
