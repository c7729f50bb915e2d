#include "parallel/keep_warm.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <oneapi/tbb/task_arena.h>

#include "parallel/pool.hpp"

namespace vesk::parallel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds kLongestSpin = std::chrono::seconds(1);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

void keep_warm(std::chrono::microseconds spin) {
  if (spin <= std::chrono::microseconds::zero() || !pool_created()) return;
  const std::uint64_t step = steps_started();
  const Clock::time_point until = Clock::now() + spin;
  // One task per worker, queued to the arena: a worker running one stays in
  // the arena, and leaves the task as soon as a new step brings real work.
  const std::size_t workers = thread_slots() > 1 ? thread_slots() - 1 : 0;
  for (std::size_t i = 0; i < workers; ++i) {
    tbb::this_task_arena::enqueue([step, until] {
      while (steps_started() == step && Clock::now() < until) relax();
    });
  }
}

std::chrono::microseconds warm_spin() {
  static const std::chrono::microseconds spin = detail::spin_from_setting(std::getenv("VESK_POOL_SPIN_US"));
  return spin;
}

namespace detail {

std::chrono::microseconds spin_from_setting(const char* setting) {
  if (setting == nullptr) return kDefaultWarmSpin;
  const char* end = setting + std::strlen(setting);
  std::uint64_t us = 0;
  const auto [stop, error] = std::from_chars(setting, end, us);
  if (error != std::errc{} || stop != end || stop == setting ||
      us > static_cast<std::uint64_t>(kLongestSpin.count()))
    return kDefaultWarmSpin;
  return std::chrono::microseconds(us);
}

}  // namespace detail
}  // namespace vesk::parallel
