#include "runtime/wait.hpp"

#include <condition_variable>
#include <algorithm>
#include <mutex>

namespace vesk::runtime {

namespace {

// Deadlines further away than this are waited for as if they were this far:
// the waits of the standard library overflow near the clock's limit.
constexpr Clock::duration kLongestWait = std::chrono::hours(24 * 365 * 100);

}  // namespace

bool sleep_until(Clock::time_point deadline, std::stop_token stop) {
  const Clock::time_point now = Clock::now();
  if (deadline - now > kLongestWait) deadline = now + kLongestWait;
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_until(lock, stop, deadline, [] { return false; });  // wakes early only on stop
  return !stop.stop_requested();
}

bool sleep_for(Clock::duration duration, std::stop_token stop) {
  const Clock::time_point now = Clock::now();
  return sleep_until(now + std::min(duration, kLongestWait), std::move(stop));
}

StopEither::StopEither(std::stop_token first, std::stop_token second)
    : first_(std::move(first), Forward{&source_}), second_(std::move(second), Forward{&source_}) {}

IntervalTimer::IntervalTimer(Clock::duration period, Clock::time_point start)
    : period_(std::max(period, Clock::duration(1))), next_(start) {}

bool IntervalTimer::tick(std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (Clock::now() < next_ && !sleep_until(next_, stop)) return false;
  const Clock::time_point latest = Clock::time_point::max();
  next_ = period_ >= latest - next_ ? latest : next_ + period_;
  return true;
}

Clock::duration seconds_saturated(std::uint64_t seconds) {
  using Seconds = std::chrono::duration<std::uint64_t>;
  constexpr auto limit =
      std::chrono::duration_cast<Seconds>(Clock::duration::max()).count() / 2;  // room for now + period
  if (seconds >= limit) return std::chrono::duration_cast<Clock::duration>(Seconds(limit));
  return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

}  // namespace vesk::runtime
