#include "parallel/pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include "parallel/setup.hpp"

namespace vesk::parallel {
namespace {

// Counts the fork-joins and parallel loops started; oneTBB creates its
// implicit (process-wide) arena on the first.
std::atomic<std::uint64_t> steps{0};

void mark_pool_used() { steps.fetch_add(1, std::memory_order_relaxed); }

// Processors this process may run on; 0 when the platform cannot tell.
std::uint64_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::uint64_t>(count);
  }
  return std::thread::hardware_concurrency();
}

// The pool stays in oneTBB's default configuration (one worker per available
// processor, no custom names): its implicit arena is the process-wide pool and
// cannot be replaced once it exists, so a request to install another one with
// a given worker count is always answered as already installed.
detail::InstallAnswer request_install(std::uint64_t /*threads*/) {
  return std::string("the process-wide pool has already been initialized");
}

Status<ParallelError> init() {
  // The debug lines of the set-up ("Vesk parallel: initialized with {} threads",
  // "Vesk parallel: using existing pool ({} threads)") have no sink and are omitted.
  return detail::setup_outcome(request_install(compute_optimal_threads()));
}

}  // namespace

std::string ParallelError::to_string() const {
  switch (kind) {
    case Kind::ThreadPoolInit:
      return "failed to initialize thread pool: " + message;
    case Kind::Unavailable:
      return "parallel processing unavailable, falling back to sequential: " + message;
  }
  return message;
}

ParallelError unavailable(const ParallelError& cause) {
  return {ParallelError::Kind::Unavailable, cause.to_string()};
}

std::uint64_t optimal_threads_for(std::uint64_t available) {
  if (available == 0) return 1;
  return std::min<std::uint64_t>(4, std::max<std::uint64_t>(available / 2, 1));
}

std::uint64_t compute_optimal_threads() { return optimal_threads_for(available_parallelism()); }

const Status<ParallelError>& init_result() {
  static const Status<ParallelError> result = init();
  return result;
}

void join(const std::function<void()>& first, const std::function<void()>& second) {
  mark_pool_used();
  // parallel_invoke queues all but its last closure and runs the last itself.
  tbb::parallel_invoke(second, first);
}

void ensure_created() {
  if (!pool_created()) join([] {}, [] {});
}

void parallel_for(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) {
  if (n == 0) return;
  mark_pool_used();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                    [&body](const tbb::blocked_range<std::size_t>& range) {
                      body(range.begin(), range.end());
                    });
}

std::size_t thread_slots() { return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()); }

void parallel_for_slots(std::size_t n, std::size_t grain,
                        const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
  if (n == 0) return;
  mark_pool_used();
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, std::max<std::size_t>(grain, 1)),
      [&body](const tbb::blocked_range<std::size_t>& range) {
        // A body never waits for other work, so its thread cannot start another
        // body with the same slot before this one has returned.
        const auto slot = static_cast<std::size_t>(tbb::this_task_arena::current_thread_index());
        body(range.begin(), range.end(), slot);
      },
      tbb::simple_partitioner());
}

bool pool_created() { return steps_started() > 0; }

std::uint64_t steps_started() { return steps.load(std::memory_order_relaxed); }

namespace detail {

Status<ParallelError> setup_outcome(const InstallAnswer& answer) {
  if (!answer || answer->find("already") != std::string::npos) return Ok{};
  return err(ParallelError{ParallelError::Kind::ThreadPoolInit, *answer});
}

}  // namespace detail
}  // namespace vesk::parallel
