// The task runtime: tasks and their handles, the waits a task stops at, the
// interval timer's schedule and the fair locks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_test_support.hpp"
#include "runtime/locks.hpp"
#include "runtime/task.hpp"
#include "runtime/wait.hpp"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;

// Bounds every wait of these tests: a fault fails the test instead of
// hanging the run.
constexpr auto kLimit = 10s;

// Polls every millisecond until the task finishes. It returns false once kLimit has passed, so a
// task that never ends fails an ASSERT instead of hanging the test run.
bool wait_until_finished(const runtime::Task& task) {
  const auto deadline = Clock::now() + kLimit;
  while (!task.finished()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The latch holds the body back, so finished must still be false before release. After join
// returns, both the body's effect and finished must be visible.
TEST(RuntimeTask, JoinWaitsForTheBodyAndFinishedFollowsIt) {
  runtime::Runtime rt;
  std::latch release(1);
  std::atomic<bool> ran{false};
  runtime::Task task = rt.spawn([&](std::stop_token) {
    release.wait();
    ran = true;
  });
  EXPECT_FALSE(task.finished());
  release.count_down();
  task.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(task.finished());
}

// A default-constructed Task has no thread. abort and join do nothing on it, and it counts as
// finished but not valid.
TEST(RuntimeTask, AnEmptyHandleIsFinishedAndIgnoresAbortAndJoin) {
  runtime::Task none;
  none.abort();
  none.join();
  EXPECT_TRUE(none.finished());
  EXPECT_FALSE(none.valid());
}

// After 51 spawn-and-join rounds, the runtime holds at most one thread. The threads already
// finished have to be reaped by a later spawn rather than piling up.
TEST(RuntimeTask, FinishedThreadsAreJoinedByTheNextSpawn) {
  runtime::Runtime rt;
  for (int i = 0; i < 50; ++i) rt.spawn([](std::stop_token) {}).join();
  rt.spawn([](std::stop_token) {}).join();
  EXPECT_LE(rt.thread_count(), 1u);
}

// The lambda owns the only shared_ptr. The weak_ptr having expired once join returns shows the
// body's captures were destroyed before the task counted as finished.
TEST(RuntimeTask, WhatTheBodyCapturedIsReleasedBeforeItCountsAsFinished) {
  runtime::Runtime rt;
  auto shared = std::make_shared<int>(7);
  std::weak_ptr<int> watch = shared;
  runtime::Task task = rt.spawn([held = std::move(shared)](std::stop_token) {});
  task.join();
  EXPECT_TRUE(watch.expired());
}

// Each kind of wait a task body can be stopped at, aborted while the task
// is inside it.
enum class WaitKind { Sleep, Timer, WriteLock, ReadLock, MutexLock, HttpTransfer };

// The fixture comes from the HTTP test support and provides service() and plain_client() for the
// HttpTransfer case. The parameter chooses which wait to abort.
class AbortAtWait : public WithService<>, public ::testing::WithParamInterface<WaitKind> {};

// The test first holds the write guard and the mutex guard so that every lock wait in the body
// blocks. Every other wait runs for an hour or 30 seconds, so only the abort can end it.
// wait_succeeded starts true, so reading false afterwards shows the wait reported being stopped.
// Finishing well under 5s shows the abort was not simply outwaited.
TEST_P(AbortAtWait, AbortEndsTheTaskAtOnce) {
  runtime::Runtime rt;
  runtime::RwLock<int> held_lock(0);
  runtime::Mutex<int> held_mutex(0);
  // The mutex guard on the next line is held the same way for the MutexLock case.
  auto write_guard = held_lock.write();  // held by the test: lock waits block
  auto mutex_guard = held_mutex.lock();
  http::Client client = plain_client();
  std::latch entered(1);
  std::atomic<bool> wait_succeeded{true};

  runtime::Task task = rt.spawn([&](std::stop_token stop) {
    entered.count_down();
    switch (GetParam()) {
      case WaitKind::Sleep:
        wait_succeeded = runtime::sleep_for(1h, stop);
        break;
      case WaitKind::Timer: {
        runtime::IntervalTimer timer(1h);
        // This first tick returns at once, so the second call is the hour-long wait that gets
        // aborted.
        timer.tick(stop);  // the first tick is immediate
        wait_succeeded = timer.tick(stop);
        break;
      }
      case WaitKind::WriteLock:
        wait_succeeded = held_lock.write(stop).has_value();
        break;
      case WaitKind::ReadLock:
        wait_succeeded = held_lock.read(stop).has_value();
        break;
      case WaitKind::MutexLock:
        wait_succeeded = held_mutex.lock(stop).has_value();
        break;
      case WaitKind::HttpTransfer: {
        // The slow endpoint takes 30 seconds. Setting request.cancel to the task's token is what
        // lets the abort stop the transfer early.
        http::Request request = get(service().url("/_test/slow?seconds=30"));
        request.cancel = stop;
        wait_succeeded = client.send(request).ok();
        break;
      }
    }
  });
  entered.wait();
  // entered only shows the body started, so the short sleep gives it time to reach the blocking
  // call before the abort.
  std::this_thread::sleep_for(50ms);  // let the body reach its wait
  EXPECT_FALSE(task.finished());
  const auto aborted_at = Clock::now();
  task.abort();
  ASSERT_TRUE(wait_until_finished(task));
  EXPECT_LT(Clock::now() - aborted_at, 5s);
  EXPECT_FALSE(wait_succeeded);
}

INSTANTIATE_TEST_SUITE_P(Waits, AbortAtWait,
                         ::testing::Values(WaitKind::Sleep, WaitKind::Timer, WaitKind::WriteLock,
                                           WaitKind::ReadLock, WaitKind::MutexLock,
                                           WaitKind::HttpTransfer));

// Leaving the block destroys the Runtime. ended reaching 5 right afterwards shows the destructor
// stopped every one-hour sleep and joined every body before returning. That includes the task
// whose handle was thrown away. The handles in tasks outlive the runtime and still report
// finished.
TEST(RuntimeTask, DroppingTheRuntimeAbortsAndJoinsEveryTask) {
  std::atomic<int> ended{0};
  std::vector<runtime::Task> tasks;
  {
    runtime::Runtime rt;
    for (int i = 0; i < 4; ++i) {
      tasks.push_back(rt.spawn([&](std::stop_token stop) {
        runtime::sleep_for(1h, stop);
        ended.fetch_add(1);
      }));
    }
    // A task whose handle was dropped (detached) goes the same way.
    rt.spawn([&](std::stop_token stop) {
      runtime::sleep_for(1h, stop);
      ended.fetch_add(1);
    });
  }
  EXPECT_EQ(ended.load(), 5);
  for (const auto& task : tasks) EXPECT_TRUE(task.finished());
}

// Assigning a new ScopedTask aborts the task the old one held (first) and leaves second running.
// Leaving the block then aborts second.
TEST(RuntimeTask, ScopedTaskAbortsWhenItGoesOrIsReplaced) {
  runtime::Runtime rt;
  auto sleeper = [&] { return rt.spawn([](std::stop_token stop) { runtime::sleep_for(1h, stop); }); };
  runtime::Task first = sleeper();
  runtime::Task second = sleeper();
  {
    runtime::ScopedTask scoped(first);
    scoped = runtime::ScopedTask(second);
    EXPECT_TRUE(wait_until_finished(first));
    EXPECT_FALSE(second.finished());
  }
  EXPECT_TRUE(wait_until_finished(second));
}

// A default stop_token can never be stopped, so the sleep runs its full 20ms and returns true. A
// token already stopped makes sleep_for return false without waiting the hour.
TEST(RuntimeWait, SleepReturnsTrueWhenItRanItsCourse) {
  const auto start = Clock::now();
  EXPECT_TRUE(runtime::sleep_for(20ms, {}));
  EXPECT_GE(Clock::now() - start, 20ms);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(runtime::sleep_for(1h, stopped.get_token()));
}

// Each round stops only one of the two sources, and either one must show through the combined
// token. A source already stopped at construction shows at once. The empty std::stop_token on the
// other side is one that can never stop.
TEST(RuntimeWait, StopEitherFiresForEachOfItsTokens) {
  for (int which = 0; which < 2; ++which) {
    std::stop_source first, second;
    runtime::StopEither either(first.get_token(), second.get_token());
    EXPECT_FALSE(either.token().stop_requested());
    (which == 0 ? first : second).request_stop();
    EXPECT_TRUE(either.token().stop_requested());
  }
  std::stop_source already;
  already.request_stop();
  runtime::StopEither either(already.get_token(), std::stop_token{});
  EXPECT_TRUE(either.token().stop_requested());
}

// A UINT64_MAX count of seconds does not fit Clock::duration, so the result is clamped to a value
// between a century and the maximum. A timer with that period still gives its immediate first
// tick, and a stopped token ends the endless second wait.
TEST(RuntimeWait, SecondsSaturateInsteadOfOverflowing) {
  EXPECT_EQ(runtime::seconds_saturated(600), std::chrono::seconds(600));
  const auto huge = runtime::seconds_saturated(UINT64_MAX);
  EXPECT_GT(huge, std::chrono::hours(24 * 365 * 100));
  EXPECT_LT(huge, Clock::duration::max());
  runtime::IntervalTimer timer(huge);
  std::stop_source stop;
  EXPECT_TRUE(timer.tick(stop.get_token()));
  stop.request_stop();
  EXPECT_FALSE(timer.tick(stop.get_token()));
}

// Ticks fall at 0, one period and two periods after construction. The first tick must come before
// a period has passed, and each later one not before its point on that grid.
TEST(RuntimeIntervalTimer, FirstTickIsImmediateThenOnePerPeriod) {
  const auto period = 30ms;
  runtime::IntervalTimer timer(period);
  const auto start = Clock::now();
  ASSERT_TRUE(timer.tick({}));
  EXPECT_LT(Clock::now() - start, period);
  ASSERT_TRUE(timer.tick({}));
  EXPECT_GE(Clock::now() - start, period);
  ASSERT_TRUE(timer.tick({}));
  EXPECT_GE(Clock::now() - start, 2 * period);
}

// The grid is anchored at start. With 40ms, the sleep ends at 140ms, so the ticks due at 40, 80
// and 120 come back at once. The next tick waits until 160ms rather than 40ms after the burst.
TEST(RuntimeIntervalTimer, MissedTicksComeAtOnceUntilCaughtUp) {
  const auto period = 40ms;
  const auto start = Clock::now();
  runtime::IntervalTimer timer(period, start);
  ASSERT_TRUE(timer.tick({}));
  std::this_thread::sleep_until(start + 3 * period + period / 2);  // a slow round: ticks 1..3 missed
  const auto late = Clock::now();
  for (int missed = 0; missed < 3; ++missed) ASSERT_TRUE(timer.tick({}));
  EXPECT_LT(Clock::now() - late, period / 2) << "the missed ticks come in a burst";
  ASSERT_TRUE(timer.tick({}));  // back on the grid: tick 4 at start + 4 periods
  EXPECT_GE(Clock::now() - start, 4 * period);
}

// ----- fair locks ------------------------------------------------------------

// Records the order in which threads got a lock.
struct Arrivals {
  // Threads record their turn concurrently, so order is only touched while this mutex is held.
  std::mutex mutex;
  std::vector<std::string> order;
  void add(std::string who) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(who));
  }
};

// Waits until `count` threads wait on the lock (they queue in the order
// they were started, since each is started only after the last one queued).
void settle() { std::this_thread::sleep_for(30ms); }

// While the test holds the write lock, six waiters queue in the listed order, each started only
// after the last one settled. Once it is released, r1 reads alone because w1 is queued behind it.
// Then w1 writes, r2 and r3 read together, w2 writes, and r4 reads last. Readers behind a queued
// writer do not jump ahead of it.
TEST(RuntimeFairLock, WaitersAreServedInArrivalOrder) {
  runtime::RwLock<int> lock(0);
  Arrivals arrivals;
  std::vector<std::jthread> threads;
  {
    // The guard lives until the end of the block, so all six are queued before anything is let
    // through.
    auto held = lock.write();
    for (std::string who : {"r1", "w1", "r2", "r3", "w2", "r4"}) {
      const bool writer = who[0] == 'w';
      threads.emplace_back([&lock, &arrivals, who, writer] {
        if (writer) {
          auto guard = lock.write();
          arrivals.add(who);
          std::this_thread::sleep_for(5ms);
        } else {
          auto guard = lock.read();
          arrivals.add(who);
          std::this_thread::sleep_for(5ms);
        }
      });
      settle();
    }
  }
  // Clearing the jthreads joins them, so every add has happened before order is read without the
  // mutex.
  threads.clear();
  ASSERT_EQ(arrivals.order.size(), 6u);
  // r2 and r3 read together, in either order; everything else is strict.
  EXPECT_EQ(arrivals.order[0], "r1");
  EXPECT_EQ(arrivals.order[1], "w1");
  EXPECT_EQ((std::set<std::string>{arrivals.order[2], arrivals.order[3]}), (std::set<std::string>{"r2", "r3"}));
  EXPECT_EQ(arrivals.order[4], "w2");
  EXPECT_EQ(arrivals.order[5], "r4");
}

// Four readers take overlapping 2ms reads, so some reader almost always holds the lock. The writer
// can only get in if new readers queue behind it. Only reads already in progress or starting
// around its arrival may count after writer_queued is set, which the bound of 8 allows for. An
// unfair lock would keep counting until the deadline or never let the writer in.
TEST(RuntimeFairLock, AWriterIsNotStarvedByAStreamOfReaders) {
  runtime::RwLock<int> lock(0);
  std::atomic<bool> writer_done{false};
  std::atomic<int> reads_after_writer_queued{0};
  std::atomic<bool> writer_queued{false};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&](std::stop_token stop) {
      while (!stop.stop_requested() && !writer_done) {
        auto guard = lock.read();  // overlapping reads: the lock is never free of readers
        if (writer_queued && !writer_done) reads_after_writer_queued.fetch_add(1);
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  std::this_thread::sleep_for(20ms);
  std::thread writer([&] {
    writer_queued = true;
    auto guard = lock.write();
    **guard = 1;
    writer_done = true;
  });
  const auto deadline = Clock::now() + kLimit;
  while (!writer_done && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(writer_done) << "the writer never got the lock";
  writer.join();
  // Clearing the jthreads asks each reader to stop and joins it. The readers also leave their loop
  // once writer_done is set.
  readers.clear();
  // Only the readers that were inside (or had queued ahead) when the writer
  // arrived may have read meanwhile.
  EXPECT_LE(reads_after_writer_queued.load(), 8);
}

// The main thread keeps its read guard while another thread reads. If readers excluded each other,
// the other thread's read and the join would block forever.
TEST(RuntimeFairLock, ReadersShareTheLock) {
  runtime::RwLock<int> lock(5);
  auto first = lock.read();
  std::atomic<bool> second_got_it{false};
  std::thread other([&] {
    auto second = lock.read();
    second_got_it = **second == 5;
  });
  other.join();
  EXPECT_TRUE(second_got_it);
}

// A writer waits behind the main thread's read, and a later reader queues behind the writer even
// though the lock is only read-held. Aborting the writer must make its write report no value and
// let the late reader in. After the first read is released, a plain write succeeding shows the
// aborted waiter left nothing holding the lock.
TEST(RuntimeFairLock, AnAbortedWaiterLetsThoseBehindItThrough) {
  runtime::RwLock<int> lock(0);
  auto reading = lock.read();
  std::stop_source abort_writer;
  std::atomic<bool> writer_result{true};
  std::jthread writer([&] { writer_result = lock.write(abort_writer.get_token()).has_value(); });
  settle();
  std::atomic<bool> late_reader_in{false};
  std::jthread late_reader([&] {
    auto guard = lock.read();  // queued behind the writer
    late_reader_in = true;
  });
  settle();
  EXPECT_FALSE(late_reader_in) << "a reader arriving after a waiting writer queues behind it";
  abort_writer.request_stop();
  writer.join();
  late_reader.join();
  EXPECT_FALSE(writer_result);
  EXPECT_TRUE(late_reader_in);
  reading.reset();
  EXPECT_TRUE(lock.write().has_value()) << "nothing is left holding the lock";
}

// Four threads each add 1000 under the lock. Clearing the jthreads joins them, so exactly 4000
// shows that no increment was lost.
TEST(RuntimeFairLock, MutexExcludesAndKeepsTheValue) {
  runtime::Mutex<std::uint64_t> counter(0);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto guard = counter.lock();
        **guard += 1;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(**counter.lock(), 4000u);
}

}  // namespace
}  // namespace vesk::test
