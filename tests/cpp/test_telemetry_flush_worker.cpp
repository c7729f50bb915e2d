// The flush worker: when its callback is called, with which flag, and what
// shutdown and a dropped runtime wait for.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/task.hpp"
#include "telemetry/flush_worker.hpp"
#include "test_telemetry_support.hpp"

namespace vesk::telemetry {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;

struct Call {
  bool final;
  bool stop_requested;  // the task's own abort, as the callback saw it on entry
  Clock::time_point start;
  Clock::time_point end;
};

// Records every call of the callbacks it hands out. `body` runs inside each
// call, between its start and its end.
class CallLog {
 public:
  using Body = std::function<void(bool final, std::stop_token stop)>;

  FlushCallback callback(Body body = {}) {
    return [this, body = std::move(body)](bool final, std::stop_token stop) {
      const Call call{final, stop.stop_requested(), Clock::now(), {}};
      if (body) body(final, stop);
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      calls_.back().end = Clock::now();
      changed_.notify_all();
    };
  }

  // Waits, within the test limit, until `count` calls have ended.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kTelemetryLimit, [&] { return calls_.size() >= count; });
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// The calls end with exactly one final call, made while the task was not
// aborted.
void expect_one_final_call_last(const std::vector<Call>& calls) {
  ASSERT_FALSE(calls.empty());
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_FALSE(calls[i].final) << "call " << i;
  EXPECT_TRUE(calls.back().final);
  EXPECT_FALSE(calls.back().stop_requested);
}

TEST(FlushWorker, FirstCallComesOnePeriodAfterTheStart) {
  constexpr auto period = 50ms;
  CallLog log;
  FlushWorker worker(period);
  runtime::Runtime rt;
  EXPECT_FALSE(worker.started());
  const auto start = Clock::now();
  worker.ensure_started(rt, log.callback());
  EXPECT_TRUE(worker.started());
  ASSERT_TRUE(log.wait_for(1));
  const Call first = log.calls().front();
  EXPECT_FALSE(first.final);
  EXPECT_GE(first.start - start, period);
}

TEST(FlushWorker, EachPeriodStartsWhenThePreviousCallHasEnded) {
  static constexpr auto period = 20ms;
  CallLog log;
  FlushWorker worker(period);
  runtime::Runtime rt;
  // Calls longer than the period: on a fixed schedule they would follow each other at once.
  worker.ensure_started(rt, log.callback([](bool, std::stop_token) { std::this_thread::sleep_for(2 * period); }));
  ASSERT_TRUE(log.wait_for(4));
  const auto calls = log.calls();
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_FALSE(calls[i].final);
    EXPECT_GE(calls[i + 1].start - calls[i].end, period) << "after call " << i;
  }
}

TEST(FlushWorker, ShutdownMakesOneFinalCallLastAndWaitsForIt) {
  CallLog log;
  FlushWorker worker(5ms);
  runtime::Runtime rt;
  worker.ensure_started(rt, log.callback([](bool final, std::stop_token) {
    if (final) std::this_thread::sleep_for(30ms);
  }));
  ASSERT_TRUE(log.wait_for(2));
  worker.shutdown();
  const auto returned = Clock::now();
  const auto calls = log.calls();
  expect_one_final_call_last(calls);
  EXPECT_LE(calls.back().end, returned);
}

TEST(FlushWorker, ShutdownRightAfterTheStartMakesOnlyTheFinalCallAndNoStartFollows) {
  CallLog log;
  CallLog late;
  FlushWorker worker(1h);
  {
    runtime::Runtime rt;
    worker.ensure_started(rt, log.callback());
    worker.shutdown();
    worker.ensure_started(rt, late.callback());
  }  // the runtime joins whatever it ran
  const auto calls = log.calls();
  ASSERT_EQ(calls.size(), 1u);
  expect_one_final_call_last(calls);
  EXPECT_TRUE(late.calls().empty());
}

TEST(FlushWorker, ShutdownWithoutStartNeverCallsAndStartsNothingLater) {
  CallLog log;
  FlushWorker worker(1ms);
  {
    runtime::Runtime rt;
    worker.shutdown();
    EXPECT_FALSE(worker.started());
    worker.ensure_started(rt, log.callback());
    EXPECT_EQ(rt.thread_count(), 0u);
  }
  EXPECT_TRUE(log.calls().empty());
}

TEST(FlushWorker, OfConcurrentStartsOnlyOneRunsAndTheOthersReleaseTheirCallbacks) {
  constexpr int kStarters = 4;
  std::vector<CallLog> logs(kStarters);
  std::vector<std::weak_ptr<int>> captured(kStarters);
  FlushWorker worker(2ms);
  runtime::Runtime rt;
  {
    std::latch go(kStarters);
    std::vector<std::jthread> starters;
    for (int i = 0; i < kStarters; ++i) {
      auto held = std::make_shared<int>(i);
      captured[i] = held;
      starters.emplace_back([&, i, held = std::move(held)]() mutable {
        FlushCallback callback = logs[i].callback([held = std::move(held)](bool, std::stop_token) {});
        go.arrive_and_wait();
        worker.ensure_started(rt, std::move(callback));
      });
    }
  }
  int running = -1;
  for (int i = 0; i < kStarters; ++i) {
    if (captured[i].expired()) continue;
    EXPECT_EQ(running, -1) << "two callbacks kept";
    running = i;
  }
  ASSERT_NE(running, -1);
  ASSERT_TRUE(logs[running].wait_for(2));
  worker.shutdown();
  expect_one_final_call_last(logs[running].calls());
  for (int i = 0; i < kStarters; ++i) {
    if (i == running) continue;
    EXPECT_TRUE(logs[i].calls().empty()) << "callback " << i;
  }
}

TEST(FlushWorker, ACancellationDuringACallIsFollowedByTheFinalCall) {
  CallLog log;
  FlushWorker worker(100ms);
  runtime::Runtime rt;
  std::latch entered(1);
  std::latch release(1);
  worker.ensure_started(rt, log.callback([&, first = true](bool, std::stop_token) mutable {
    if (!std::exchange(first, false)) return;
    entered.count_down();
    release.wait();
  }));
  entered.wait();

  std::atomic<bool> shut_down{false};
  std::jthread owner([&] {
    worker.shutdown();
    shut_down = true;
  });
  std::this_thread::sleep_for(20ms);  // let the shutdown reach its wait
  EXPECT_FALSE(shut_down) << "shutdown returned while a call was under way";
  release.count_down();
  owner.join();

  const auto calls = log.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_FALSE(calls.front().final);
  expect_one_final_call_last(calls);
}

// Dropping the runtime without a shutdown ends the task at its next wait:
// the sleep between calls, or a wait inside the call under way.
class FlushWorkerRuntimeDrop : public ::testing::TestWithParam<bool> {};

TEST_P(FlushWorkerRuntimeDrop, EndsTheTaskWithoutAFinalCall) {
  const bool during_a_call = GetParam();
  CallLog log;
  FlushWorker worker(during_a_call ? 1ms : 1h);
  std::latch entered(1);
  std::atomic<bool> stop_seen{false};
  {
    runtime::Runtime rt;
    worker.ensure_started(rt, log.callback([&](bool, std::stop_token stop) {
      entered.count_down();
      stop_seen = !runtime::sleep_for(test::kTelemetryLimit, stop);
    }));
    if (during_a_call) entered.wait();
  }
  worker.shutdown();  // the task has ended: nothing more is called
  const auto calls = log.calls();
  if (during_a_call) {
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls.front().final);
    EXPECT_TRUE(stop_seen);
  } else {
    EXPECT_TRUE(calls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(FlushWorker, FlushWorkerRuntimeDrop, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DuringACall" : "BetweenCalls"; });

}  // namespace
}  // namespace vesk::telemetry
