#pragma once
// The process-wide data-parallel pool (work stealing), created on first use.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "utils/result.hpp"

namespace vesk::parallel {

struct ParallelError {
  enum class Kind { ThreadPoolInit, Unavailable };
  Kind kind = Kind::ThreadPoolInit;
  std::string message;

  std::string to_string() const;
};

// The warning of a parallel step that falls back to sequential work because
// the set-up failed with `cause`.
ParallelError unavailable(const ParallelError& cause);

// min(4, max(available processors / 2, 1)); 1 when unknown.
std::uint64_t compute_optimal_threads();
// The same rule for a given processor count (0 = unknown).
std::uint64_t optimal_threads_for(std::uint64_t available);

// The one-time pool set-up; runs at most once per process and the outcome is kept.
const Status<ParallelError>& init_result();

// Runs both closures as one fork-join on the pool and returns when both are
// done: `first` on the calling thread, `second` queued for the other workers
// (and run by the calling thread after `first` if none has taken it).
void join(const std::function<void()>& first, const std::function<void()>& second);

// Creates the process-wide pool, as the first fork-join would, if no fork-join
// or parallel loop has run yet.
void ensure_created();

// Calls body(begin, end) over disjoint sub-ranges covering [0, n) on the pool;
// writing each index's result into its own preallocated slot keeps the order.
void parallel_for(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body);

// How many threads may run parallel_for_slots bodies: every slot passed to a
// body is below this.
std::size_t thread_slots();

// parallel_for over sub-ranges of at most `grain` indices that also passes
// each body call the slot of the thread running it. No two calls with the
// same slot run at the same time, so per-slot state needs no lock. Small
// sub-ranges keep a thread that the system pauses from holding up the end.
void parallel_for_slots(std::size_t n, std::size_t grain,
                        const std::function<void(std::size_t, std::size_t, std::size_t)>& body);

// Whether the process-wide pool has been created yet.
bool pool_created();

// How many fork-joins and parallel loops have started in the process so far.
std::uint64_t steps_started();

}  // namespace vesk::parallel
