#pragma once
// The waits a task may stop at: sleeps, an interval timer, and a token that
// fires when either of two others does.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

namespace vesk::runtime {

using Clock = std::chrono::steady_clock;

// Sleeps until `deadline`; false when `stop` was requested first (at once
// when it already was).
bool sleep_until(Clock::time_point deadline, std::stop_token stop);
// The same for a duration.
bool sleep_for(Clock::duration duration, std::stop_token stop);

// A stop token that fires as soon as either of two tokens does: the wait
// for a cancellation raced against the task's own abort.
class StopEither {
 public:
  StopEither(std::stop_token first, std::stop_token second);
  StopEither(const StopEither&) = delete;
  StopEither& operator=(const StopEither&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source* target;
    void operator()() const { target->request_stop(); }
  };

  std::stop_source source_;
  std::stop_callback<Forward> first_;
  std::stop_callback<Forward> second_;
};

// Ticks at whole multiples of the period after its creation, the first one
// at once. A tick that is already due is delivered without waiting, so after
// a slow round the missed ticks come in a burst until the schedule has
// caught up.
class IntervalTimer {
 public:
  // A period below one clock tick counts as one tick.
  explicit IntervalTimer(Clock::duration period, Clock::time_point start = Clock::now());

  // Waits for the next tick; false when `stop` was requested first.
  bool tick(std::stop_token stop);

  Clock::duration period() const { return period_; }

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

// Seconds as a clock duration, saturating instead of overflowing: an
// interval of centuries simply never comes round.
Clock::duration seconds_saturated(std::uint64_t seconds);

}  // namespace vesk::runtime
