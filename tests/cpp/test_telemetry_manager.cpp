// The index manager's usage reports: the query count taken by each flush,
// the "index.load" event, and both driven by a flush worker.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "runtime/task.hpp"
#include "telemetry/flush_worker.hpp"
#include "telemetry/manager_usage.hpp"
#include "test_telemetry_support.hpp"

namespace vesk::telemetry {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;
using test::reported_query_counts;

// The exact body that a periodic flush of three counted queries sends: members in key order, the
// fixed session id from the support header, and zero for the counts these tests never raise.
constexpr std::string_view kFlushBody =
    R"({"action":"reportUsage","docsEmbedded":0,"eventType":"index.usage.periodic_flush","isLocal":true,)"
    R"("projectId":"proj-test","queryCount":3,"sessionId":"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b",)"
    R"("tokensEstimated":0})";
// The body of an "index.load" event for index "docs": it carries "indexName" and a "queryCount" of
// 0, so the event never takes the pending query count.
constexpr std::string_view kLoadBody =
    R"({"action":"reportUsage","docsEmbedded":0,"eventType":"index.load","indexName":"docs","isLocal":true,)"
    R"("projectId":"proj-test","queryCount":0,"sessionId":"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b",)"
    R"("tokensEstimated":0})";

class TelemetryManager : public test::WithService<> {
 protected:
  // A fresh state whose report target points at the test service's manage URL; `timeout` bounds
  // each report request and is lowered only by the slow-report test.
  std::shared_ptr<TelemetryState> state(std::chrono::milliseconds timeout = test::kTestRequestLimit) {
    return std::make_shared<TelemetryState>(test::report_target(service().manage_url(), timeout));
  }

  // Each query must be counted; an ASSERT failing here ends only this helper, so the calling test
  // goes on and reports the failure at its end.
  static void count(TelemetryState& state, int queries) {
    for (int i = 0; i < queries; ++i) ASSERT_TRUE(count_query(state));
  }
};

// A zero count sends no request. After three counts the first flush reports 3 and zeroes the
// count, so the second finds nothing and exactly one body arrives.
TEST_F(TelemetryManager, AFlushTakesTheCountAndSendsNothingWhenItIsZero) {
  auto telemetry = state();
  send_telemetry(*telemetry);
  EXPECT_TRUE(service().requests().empty());

  count(*telemetry, 3);
  send_telemetry(*telemetry);
  send_telemetry(*telemetry);  // the count was zeroed by the first
  EXPECT_EQ(test::report_bodies(service()), std::vector<std::string>{std::string(kFlushBody)});
}

TEST_F(TelemetryManager, AnEventIsSentEveryTimeAndLeavesTheCountAlone) {
  auto telemetry = state();
  count(*telemetry, 2);
  fire_event(*telemetry, "docs", kIndexLoadEvent);
  fire_event(*telemetry, "docs", kIndexLoadEvent);
  send_telemetry(*telemetry);
  const auto bodies = test::report_bodies(service());
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], kLoadBody);
  EXPECT_EQ(bodies[1], kLoadBody);
  // Arrival order shows both events with 0 and then the flush with 2, so firing an event neither
  // took nor reset the pending count.
  EXPECT_EQ(reported_query_counts(service()), (std::vector<std::uint64_t>{0, 0, 2}));
}

// The service answers 503 to every report, yet the second flush carries 1 and not 3: the count is
// taken before sending and is not put back when the report fails.
TEST_F(TelemetryManager, TheCountsOfAFailedReportAreLost) {
  auto telemetry = state();
  service().fault({{"action", "reportUsage"}, {"status", 503}, {"body", "busy"}});
  count(*telemetry, 2);
  send_telemetry(*telemetry);
  count(*telemetry, 1);
  send_telemetry(*telemetry);
  EXPECT_EQ(reported_query_counts(service()), (std::vector<std::uint64_t>{2, 1}));
}

// The token is stopped before the call, so count_query returns false and adds nothing; the later
// flush then finds zero and sends no request.
TEST_F(TelemetryManager, CountingStoppedBeforeItHadTheLockCountsNothing) {
  auto telemetry = state();
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(count_query(*telemetry, stopped.get_token()));
  send_telemetry(*telemetry);
  EXPECT_TRUE(service().requests().empty());
}

// Four threads count 200 queries each while this thread keeps flushing; the jthreads join at the
// end of the block and a last flush takes any remainder. The reported counts must sum to exactly
// 800, so no query is lost or sent twice, and none is zero because a zero count sends nothing.
TEST_F(TelemetryManager, QueriesCountedDuringFlushesAreEachReportedOnce) {
  constexpr int kCounters = 4;
  constexpr int kQueriesEach = 200;
  auto telemetry = state();
  std::atomic<int> counting{kCounters};
  {
    std::vector<std::jthread> counters;
    for (int i = 0; i < kCounters; ++i) {
      counters.emplace_back([&] {
        for (int q = 0; q < kQueriesEach; ++q) count_query(*telemetry);
        --counting;
      });
    }
    while (counting > 0) send_telemetry(*telemetry);
  }
  send_telemetry(*telemetry);
  const auto counts = reported_query_counts(service());
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}), std::uint64_t{kCounters * kQueriesEach});
  for (auto reported : counts) EXPECT_GT(reported, 0u);
}

// The owner's flush callback: the manager's flush, whatever the flag.
FlushCallback flush_of(std::shared_ptr<TelemetryState> state, std::atomic<int>* calls = nullptr) {
  // The flag is ignored and the worker's stop token is handed to the send, so a dropped runtime
  // can end a report that is in flight; `calls`, when given, counts the finished calls.
  return [state = std::move(state), calls](bool, std::stop_token stop) {
    send_telemetry(*state, stop);
    if (calls) ++*calls;
  };
}

// With a period of an hour no periodic call comes first, so the three queries can only go out with
// the final flush that shutdown makes and waits for.
TEST_F(TelemetryManager, PendingQueriesGoOutWithTheFinalFlush) {
  auto telemetry = state();
  FlushWorker worker(1h);
  runtime::Runtime rt;
  count(*telemetry, 3);
  worker.ensure_started(rt, flush_of(telemetry));
  worker.shutdown();
  EXPECT_EQ(test::report_bodies(service()), std::vector<std::string>{std::string(kFlushBody)});
}

// The first flush reports 2 and later periods find zero. Waiting for four calls ensures that at
// least three of them passed without sending anything.
TEST_F(TelemetryManager, PeriodsWithoutQueriesSendNothing) {
  auto telemetry = state();
  FlushWorker worker(10ms);
  runtime::Runtime rt;
  std::atomic<int> flushes{0};
  count(*telemetry, 2);
  worker.ensure_started(rt, flush_of(telemetry, &flushes));
  ASSERT_TRUE(test::eventually([&] { return flushes >= 4; }));
  worker.shutdown();
  EXPECT_EQ(reported_query_counts(service()), std::vector<std::uint64_t>{2});
}

// The service holds back its answer while the client limit is 300ms: shutdown must wait about that
// long, with 50ms of slack, but far less than the service's delay. The service still records the
// one request, which carries 1.
TEST_F(TelemetryManager, ShutdownWaitsForASlowFinalReportUntilItsTimeout) {
  constexpr auto timeout = 300ms;
  auto telemetry = state(timeout);
  service().fault({{"action", "reportUsage"}, {"delay", 5}});
  FlushWorker worker(1h);
  runtime::Runtime rt;
  count(*telemetry, 1);
  worker.ensure_started(rt, flush_of(telemetry));
  const auto start = Clock::now();
  worker.shutdown();
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, timeout - 50ms);  // the report was waited for ...
  EXPECT_LT(waited, 3s);              // ... until its time limit, not the service's answer
  EXPECT_EQ(reported_query_counts(service()), std::vector<std::uint64_t>{1});
}

// Once the delayed report has reached the service, dropping the runtime stops the task's token and
// ends that report, so the block is left well within 3s; the shutdown that follows has nothing
// left to call.
TEST_F(TelemetryManager, ARuntimeDroppedDuringAFlushEndsItsReport) {
  auto telemetry = state();
  service().fault({{"action", "reportUsage"}, {"delay", 5}});
  FlushWorker worker(1ms);
  count(*telemetry, 1);
  const auto start = Clock::now();
  {
    runtime::Runtime rt;
    worker.ensure_started(rt, flush_of(telemetry));
    ASSERT_TRUE(test::eventually([&] { return !service().requests().empty(); }));
  }
  EXPECT_LT(Clock::now() - start, 3s);
  worker.shutdown();
}

}  // namespace
}  // namespace vesk::telemetry
