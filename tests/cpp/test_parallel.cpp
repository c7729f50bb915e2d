/*
 * Tests the parallel layer. These cover how many worker threads are chosen, how a pool setup
 * result becomes success or a ParallelError, and one-time initialisation shared by all callers.
 * They also check that join and parallel_for run all work before returning, including parallel_for
 * nested inside one half of a join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "parallel/pool.hpp"
#include "parallel/setup.hpp"

namespace vesk::parallel {
namespace {

// The number of processors offered and the thread count expected for it.
struct ThreadsCase {
  std::uint64_t available;
  std::uint64_t expected;
};

class OptimalThreads : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(OptimalThreads, HalfTheProcessorsBetweenOneAndFour) {
  EXPECT_EQ(optimal_threads_for(GetParam().available), GetParam().expected);
}

// Each row follows half the processors, clamped to 1..4. For example, 5 halves to 2 and 16 halves
// to 8 but is capped at 4. Zero processors still yields 1.
INSTANTIATE_TEST_SUITE_P(Table, OptimalThreads,
                         ::testing::Values(ThreadsCase{1, 1}, ThreadsCase{2, 1}, ThreadsCase{3, 1},
                                           ThreadsCase{4, 2}, ThreadsCase{5, 2}, ThreadsCase{8, 4},
                                           ThreadsCase{16, 4}, ThreadsCase{0, 1}));

TEST(OptimalThreads, MachineCountFollowsTheRule) {
  const auto threads = compute_optimal_threads();
  EXPECT_GE(threads, 1u);
  EXPECT_LE(threads, 4u);
}

TEST(SetupOutcome, InstalledOrAlreadyInstalledIsSuccess) {
  // No refusal text, or exactly the "already been initialized" text, both count as success.
  EXPECT_TRUE(detail::setup_outcome(std::nullopt).ok());
  EXPECT_TRUE(detail::setup_outcome("The global thread pool has already been initialized.").ok());
}

// Any other refusal becomes ThreadPoolInit, with its text after "failed to initialize thread pool:
// ". unavailable adds the sequential-fallback prefix in front of that.
TEST(SetupOutcome, OtherRefusalIsThreadPoolInitWithItsText) {
  const auto outcome = detail::setup_outcome("could not spawn worker: resource busy");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, ParallelError::Kind::ThreadPoolInit);
  EXPECT_EQ(outcome.error().to_string(), "failed to initialize thread pool: could not spawn worker: resource busy");
  EXPECT_EQ(unavailable(outcome.error()).to_string(),
            "parallel processing unavailable, falling back to sequential: "
            "failed to initialize thread pool: could not spawn worker: resource busy");
}

// Eight threads call init_result at once. All must get the same object, by address, and it must
// report success, so the setup runs once and its result is shared.
TEST(InitResult, RunsOnceAndKeepsSuccessForEveryCaller) {
  std::vector<const Status<ParallelError>*> seen(8);
  std::vector<std::thread> callers;
  for (auto& slot : seen) callers.emplace_back([&slot] { slot = &init_result(); });
  for (auto& caller : callers) caller.join();
  for (const auto* result : seen) {
    EXPECT_EQ(result, &init_result());
    EXPECT_TRUE(result->ok());
  }
}

// The atomics are read after join returns, so the values being set proves both closures have
// completed by then.
TEST(Join, RunsBothClosuresBeforeReturning) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  join([&] { first = 1; }, [&] { second = 2; });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_TRUE(pool_created());
}

// parallel_for runs inside the first half of join while the second half runs. Every square must be
// present afterwards; the largest is 9999 squared, well inside uint64.
TEST(Join, NestedParallelWorkInsideAHalf) {
  std::vector<std::uint64_t> squares(10'000);
  std::uint64_t other = 0;
  join([&] { parallel_for(squares.size(), [&](std::size_t b, std::size_t e) {
              for (std::size_t i = b; i < e; ++i) squares[i] = i * i;
            }); },
       [&] { other = 42; });
  EXPECT_EQ(other, 42u);
  for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
}

class ParallelFor : public ::testing::TestWithParam<std::size_t> {};

// visits counts how many times each index is run, and must come out at exactly 1. slots shows the
// body wrote only inside its own begin..end range. The ASSERTs inside the body check that every
// range lies within 0..n.
TEST_P(ParallelFor, CoversEveryIndexExactlyOnceInItsSlot) {
  const std::size_t n = GetParam();
  std::vector<std::atomic<int>> visits(n);
  std::vector<std::size_t> slots(n, SIZE_MAX);
  parallel_for(n, [&](std::size_t begin, std::size_t end) {
    ASSERT_LE(begin, end);
    ASSERT_LE(end, n);
    for (std::size_t i = begin; i < end; ++i) {
      ++visits[i];
      slots[i] = i;
    }
  });
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(visits[i].load(), 1) << i;
    ASSERT_EQ(slots[i], i);
  }
}

// Sizes include 0 (no call expected), 1, an odd 7, a power of two, and the odd 100003.
INSTANTIATE_TEST_SUITE_P(Sizes, ParallelFor, ::testing::Values(0, 1, 7, 4096, 100'003));

}  // namespace
}  // namespace vesk::parallel
