// A session's usage reports: the counters, the flush in its periodic and
// final forms, the push event, and the flush worker driving the flush.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "session/usage.hpp"
#include "telemetry/flush_worker.hpp"
#include "test_session_support.hpp"
#include "test_telemetry_support.hpp"

namespace vesk::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using telemetry::UsageCounts;

// The body of a session report with these values.
std::string body(std::string_view event_type, UsageCounts counts) {
  // Builds the exact expected body: members in byte order, counts as plain decimals, and the
  // session id that every report of this state carries.
  return R"({"action":"reportUsage","docsEmbedded":)" + std::to_string(counts.docs_embedded) +
         R"(,"eventType":")" + std::string(event_type) +
         R"(","indexName":"my-session","isLocal":true,"modelId":"vesk-compact","projectId":"proj-test",)"
         R"("queryCount":)" +
         std::to_string(counts.query_count) +
         R"(,"sessionId":"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b","tokensEstimated":)" +
         std::to_string(counts.tokens_estimated) + "}";
}

class SessionUsage : public test::WithService<> {
 protected:
  // Reports go to the service's manage URL with the given request time limit, for the index
  // "my-session" and the model "vesk-compact".
  static std::shared_ptr<SharedState> state(std::chrono::milliseconds timeout = test::kTestRequestLimit) {
    return std::make_shared<SharedState>(test::report_target(service().manage_url(), timeout), "my-session",
                                         "vesk-compact");
  }
  static std::vector<std::string> bodies() { return test::report_bodies(service()); }
};

struct TokenCase {
  const char* name;
  std::vector<std::string> texts;
  std::uint64_t tokens;

  friend void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }
};

class SessionTokenEstimate : public ::testing::TestWithParam<TokenCase> {};

// Each text adds its UTF-8 byte count divided by four and rounded down. "abc" gives 0 and
// "abcdefghi" gives 2; the euro sign takes three bytes, so two of them give 6/4 = 1; four "abc"
// give 0 each, not 12/4 = 3.
TEST_P(SessionTokenEstimate, Utf8BytesOverFourRoundedDownPerText) {
  std::vector<models::DocumentInfo> documents;
  for (const auto& text : GetParam().texts) documents.push_back(test::document("id", text));
  EXPECT_EQ(estimate_tokens(documents), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionTokenEstimate,
    ::testing::Values(TokenCase{"None", {}, 0}, TokenCase{"ThreeAndNineBytes", {"abc", "abcdefghi"}, 2},
                      TokenCase{"TwoThreeByteCharacters", {"\u20ac\u20ac"}, 1},
                      TokenCase{"RoundedPerTextNotOverTheSum", {"abc", "abc", "abc", "abc"}, 0},
                      TokenCase{"Empty", {""}, 0}, TokenCase{"Eight", {"12345678"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionUsage, AFlushTakesTheCountersAndNamesItsKind) {
  auto usage = state();
  // With all counters at zero, no flush of either kind sends a report.
  send_telemetry(*usage, false);
  send_telemetry(*usage, true);
  EXPECT_TRUE(bodies().empty());  // nothing counted: nothing sent, final or not

  ASSERT_TRUE(count_add(*usage, 2, 5));
  ASSERT_TRUE(count_add(*usage, 1, 1));
  ASSERT_TRUE(count_query(*usage));
  send_telemetry(*usage, false);
  ASSERT_TRUE(count_query(*usage));
  // The periodic flush took the two adds and the first query; this final flush carries only the
  // second query, and the final flush after it finds nothing to send.
  send_telemetry(*usage, true);
  send_telemetry(*usage, true);
  EXPECT_EQ(bodies(), (std::vector<std::string>{body(kPeriodicFlushEvent, {3, 6, 1}),
                                                body(kFinalFlushEvent, {0, 0, 1})}));
}

TEST_F(SessionUsage, TheCountsOfAFailedReportAreLost) {
  auto usage = state();
  service().fault({{"action", "reportUsage"}, {"status", 500}});
  ASSERT_TRUE(count_add(*usage, 4, 8));
  send_telemetry(*usage, false);
  ASSERT_TRUE(count_query(*usage));
  // The counters were cleared despite the 500, so the second report carries only the new query.
  send_telemetry(*usage, false);
  EXPECT_EQ(bodies(), (std::vector<std::string>{body(kPeriodicFlushEvent, {4, 8, 0}),
                                                body(kPeriodicFlushEvent, {0, 0, 1})}));
}

TEST_F(SessionUsage, TheEventCarriesItsOwnCountsAndLeavesTheCountersAlone) {
  auto usage = state();
  ASSERT_TRUE(count_query(*usage));
  fire_event(*usage, kPushEvent, {5, 0, 0});
  fire_event(*usage, kPushEvent, {0, 0, 0});
  send_telemetry(*usage, true);
  const auto sent = bodies();
  // Each event sends exactly the counts it was given, including all zeros, and the final flush
  // still finds the earlier query.
  EXPECT_EQ(sent, (std::vector<std::string>{body(kPushEvent, {5, 0, 0}), body(kPushEvent, {0, 0, 0}),
                                            body(kFinalFlushEvent, {0, 0, 1})}));
  for (const auto& request : service().requests()) {
    EXPECT_EQ(request.header("x-project-key"), "key-test");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
}

TEST_F(SessionUsage, AnUnusableEndpointLosesTheCountsSilently) {
  // With an empty endpoint nothing can be sent.
  auto usage = std::make_shared<SharedState>(test::report_target(""), "my-session", "vesk-compact");
  ASSERT_TRUE(count_add(*usage, 1, 1));
  send_telemetry(*usage, true);
  auto counts = usage->usage.lock();
  // The counters are cleared even though no report went out.
  EXPECT_EQ((*counts)->docs_embedded, 0u);
}

// The owner's flush callback.
telemetry::FlushCallback flush_of(std::shared_ptr<SharedState> state) {
  // The callback holds its own reference to the state, keeping it alive for the worker, and passes
  // the worker's stop token on to the flush.
  return [state = std::move(state)](bool final, std::stop_token stop) {
    send_telemetry(*state, final, std::move(stop));
  };
}

TEST_F(SessionUsage, TheWorkerFlushesPeriodicallyAndOnceMoreAtShutdown) {
  auto usage = state();
  // Flushes every 20 ms once started.
  telemetry::FlushWorker worker(20ms);
  runtime::Runtime runtime;
  ASSERT_TRUE(count_add(*usage, 1, 0));
  worker.ensure_started(runtime, flush_of(usage));
  // Waits for the first periodic report, which carries the add counted before the start.
  ASSERT_TRUE(test::eventually([&] { return bodies().size() == 1; }));
  ASSERT_TRUE(count_query(*usage));
  worker.shutdown();
  // The query went out with a later periodic flush or the final one.
  const auto sent = bodies();
  // Exactly two reports: the query is sent once, and a final flush with nothing counted sends
  // nothing.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], body(kPeriodicFlushEvent, {1, 0, 0}));
  EXPECT_TRUE(sent[1] == body(kPeriodicFlushEvent, {0, 0, 1}) || sent[1] == body(kFinalFlushEvent, {0, 0, 1}))
      << sent[1];
}

}  // namespace
}  // namespace vesk::session
