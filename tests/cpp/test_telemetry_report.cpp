// The usage report: its body, its request as the service receives it, the
// endpoint it goes to, the session id, and the failures it swallows.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <thread>

#include "cloud/endpoints.hpp"
#include "telemetry/report.hpp"
#include "test_telemetry_support.hpp"

namespace vesk::telemetry {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;
using test::report_target;

// The largest 64-bit count, 18446744073709551615, written in full and not in exponent form.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One body case: its test name, the project id put into the target, the report to write, and the
// exact bytes expected.
struct BodyCase {
  const char* name;
  std::string project_id;
  UsageReport report;
  std::string body;
};

class TelemetryReportBody : public ::testing::TestWithParam<BodyCase> {};

// Only the project id and the session id come from the target into the body; the URL never appears
// in any expected text.
TEST_P(TelemetryReportBody, CompactWithMembersInByteOrderOfTheirKeys) {
  const auto& c = GetParam();
  EXPECT_EQ(write_report_body(report_target("http://127.0.0.1:1/", 1s, c.project_id), c.report), c.body);
}

// "indexName" and "modelId" appear only when they are set, each in its key-order place:
// "indexName" follows "eventType", and "modelId" sits between "isLocal" and "projectId". A quote
// and a backslash are escaped and a newline becomes \n, while valid UTF-8 is passed through as is.
// A lone 0xff byte becomes the three-byte UTF-8 replacement character.
INSTANTIATE_TEST_SUITE_P(
    Telemetry, TelemetryReportBody,
    ::testing::Values(
        BodyCase{"QueriesOnly", "proj-test", {.event_type = "index.usage.periodic_flush", .counts = {.query_count = 3}},
                 R"({"action":"reportUsage","docsEmbedded":0,"eventType":"index.usage.periodic_flush",)"
                 R"("isLocal":true,"projectId":"proj-test","queryCount":3,)"
                 R"("sessionId":"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b","tokensEstimated":0})"},
        BodyCase{"IndexNameAfterEventType", "proj-test", {.event_type = "index.load", .index_name = "docs"},
                 R"({"action":"reportUsage","docsEmbedded":0,"eventType":"index.load","indexName":"docs",)"
                 R"("isLocal":true,"projectId":"proj-test","queryCount":0,)"
                 R"("sessionId":"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b","tokensEstimated":0})"},
        BodyCase{"IndexNameAndModelId", "proj-test",
                 {.event_type = "session.usage.final_flush",
                  .counts = {.docs_embedded = 2, .tokens_estimated = 5, .query_count = 1},
                  .index_name = "notes",
                  .model_id = "vesk-compact"},
                 R"({"action":"reportUsage","docsEmbedded":2,"eventType":"session.usage.final_flush",)"
                 R"("indexName":"notes","isLocal":true,"modelId":"vesk-compact","projectId":"proj-test",)"
                 R"("queryCount":1,"sessionId":"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b","tokensEstimated":5})"},
        BodyCase{"ModelIdWithoutIndexName", "proj-test", {.event_type = "e", .model_id = "custom"},
                 R"({"action":"reportUsage","docsEmbedded":0,"eventType":"e","isLocal":true,"modelId":"custom",)"
                 R"("projectId":"proj-test","queryCount":0,)"
                 R"("sessionId":"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b","tokensEstimated":0})"},
        BodyCase{"LargestCountsAsPlainIntegers", "proj-test",
                 {.event_type = "e", .counts = {.docs_embedded = kMax, .tokens_estimated = kMax, .query_count = kMax}},
                 R"({"action":"reportUsage","docsEmbedded":18446744073709551615,"eventType":"e","isLocal":true,)"
                 R"("projectId":"proj-test","queryCount":18446744073709551615,)"
                 R"("sessionId":"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b","tokensEstimated":18446744073709551615})"},
        BodyCase{"TextsEscapedAndUtf8KeptAsIs", "p\"\xc3\xa9\\", {.event_type = "e", .index_name = "a\nb"},
                 "{\"action\":\"reportUsage\",\"docsEmbedded\":0,\"eventType\":\"e\",\"indexName\":\"a\\nb\","
                 "\"isLocal\":true,\"projectId\":\"p\\\"\xc3\xa9\\\\\",\"queryCount\":0,"
                 "\"sessionId\":\"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b\",\"tokensEstimated\":0}"},
        BodyCase{"BytesThatAreNotUtf8BecomeReplacementCharacters", "p\xff", {.event_type = "e"},
                 "{\"action\":\"reportUsage\",\"docsEmbedded\":0,\"eventType\":\"e\",\"isLocal\":true,"
                 "\"projectId\":\"p\xef\xbf\xbd\",\"queryCount\":0,"
                 "\"sessionId\":\"0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b\",\"tokensEstimated\":0}"}),
    [](const auto& info) { return std::string(info.param.name); });

// One endpoint case: an optional base URL, the optional value of the endpoint variable, and the
// endpoint expected back.
struct EndpointCase {
  const char* name;
  std::optional<std::string> base_url;
  std::optional<std::string> variable;  // unset when absent
  std::optional<std::string> expected;  // the built-in endpoint when absent
};

class TelemetryEndpoint : public ::testing::TestWithParam<EndpointCase> {};

// The variable is set or unset before each call, and an absent `expected` stands for
// cloud::kManageUrl.
TEST_P(TelemetryEndpoint, ChosenFromBaseUrlThenVariableThenBuiltIn) {
  const auto& c = GetParam();
  test::ScopedEnvironment environment;
  if (c.variable) {
    environment.set(std::string(kEndpointVariable), *c.variable);
  } else {
    environment.unset(std::string(kEndpointVariable));
  }
  EXPECT_EQ(report_endpoint(c.base_url), c.expected.value_or(std::string(cloud::kManageUrl)));
}

// A base URL, even an empty one, wins over the variable. The variable is used byte for byte, with
// no trimming, and is accepted when empty. An unset variable, or one that is not valid UTF-8,
// falls back to the built-in endpoint.
INSTANTIATE_TEST_SUITE_P(
    Telemetry, TelemetryEndpoint,
    ::testing::Values(
        EndpointCase{"BaseUrlOverVariable", "http://base.test/v1/manage", "http://env.test/x",
                     "http://base.test/v1/manage"},
        EndpointCase{"EmptyBaseUrlAsGiven", "", "http://env.test/x", ""},
        EndpointCase{"VariableWithoutBaseUrl", std::nullopt, "http://env.test/x", "http://env.test/x"},
        EndpointCase{"VariableUnchanged", std::nullopt, " http://env.test/x ", " http://env.test/x "},
        EndpointCase{"EmptyVariableUsedAsItIs", std::nullopt, "", ""},
        EndpointCase{"UnsetVariable", std::nullopt, std::nullopt, std::nullopt},
        EndpointCase{"VariableNotUtf8", std::nullopt, "http://env.test/\xff", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Across 64 ids, each has 36 characters, with hyphens at 8, 13, 18 and 23 and lower-case hex
// digits everywhere else. Character 14 is '4' and character 19 is one of 8, 9, a or b, and all 64
// ids must differ.
TEST(TelemetrySessionId, RandomVersion4InLowerCaseHyphenatedForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_session_id();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t at = 0; at < id.size(); ++at) {
      const bool hyphen = at == 8 || at == 13 || at == 18 || at == 23;
      const std::string_view allowed = hyphen ? "-" : "0123456789abcdef";
      EXPECT_NE(allowed.find(id[at]), std::string_view::npos) << id << " at " << at;
    }
    EXPECT_EQ(id[14], '4') << id;                                                    // the version
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;  // the variant bits 10
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

class TelemetryReport : public test::WithService<> {};

// One report makes exactly one POST to /v1/manage, whose body equals write_report_body for the
// same inputs. Header names are compared as a multiset, so a repeated or extra header fails the
// test.
TEST_F(TelemetryReport, PostsTheBodyWithContentTypeAndLowerCaseProjectKeyOnly) {
  const ReportTarget target = report_target(service().manage_url());
  const UsageReport report{.event_type = "index.load", .index_name = "docs"};
  send_report(target, report);

  const auto records = service().requests();
  ASSERT_EQ(records.size(), 1u);
  const auto& request = records.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/manage");
  EXPECT_EQ(request.body, write_report_body(target, report));
  std::multiset<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(name);
  // Host, Accept and Content-Length come from the HTTP layer; nothing else is added.
  EXPECT_EQ(names,
            (std::multiset<std::string>{"Host", "Accept", "Content-Length", "Content-Type", "x-project-key"}));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("x-project-key"), "key-test");
}

// One failure case: the URL to report to, an optional fault for the service to apply, and the
// number of requests it should record.
struct FailureCase {
  const char* name;
  std::string url;  // "{base}" and "{authority}" stand for the service's
  std::optional<nlohmann::json> fault;
  std::size_t recorded;  // requests the service saw: never more than one, nothing is retried
};

class TelemetryReportFailure : public test::WithService<>, public ::testing::WithParamInterface<FailureCase> {
 protected:
  std::string url() const {
    std::string url = GetParam().url;
    for (auto [token, value] : {std::pair<std::string, std::string>{"{base}", service().base_url()},
                                {"{authority}", "127.0.0.1:" + std::to_string(service().port())}}) {
      if (auto at = url.find(token); at != std::string::npos) url.replace(at, token.size(), value);
    }
    return url;
  }
};

// send_report has to return on every failure. A second target, copied from the first with only the
// URL changed to the working one, then reuses the same client and must reach the service exactly
// once.
TEST_P(TelemetryReportFailure, IsSwallowedAndLeavesTheClientUsable) {
  const auto& c = GetParam();
  if (c.fault) service().fault(*c.fault);
  const ReportTarget target = report_target(url());
  send_report(target, {.event_type = "e"});
  EXPECT_EQ(service().requests().size(), c.recorded);

  // The same client sends the next report as usual.
  service().clear_requests();
  const ReportTarget working{target.project_id, target.project_key, service().manage_url(), target.session_id,
                             target.client};
  send_report(working, {.event_type = "e"});
  EXPECT_EQ(service().requests().size(), 1u);
}

// Faults raised by the service still let the request reach it once. An empty URL, a missing scheme
// or host, a relative URL, a scheme other than HTTP, or a port with nothing listening leaves the
// service with no request at all.
INSTANTIATE_TEST_SUITE_P(
    Telemetry, TelemetryReportFailure,
    ::testing::Values(
        FailureCase{"ServerError", "{base}/v1/manage",
                    nlohmann::json{{"action", "reportUsage"}, {"status", 500}, {"body", "down"}}, 1},
        FailureCase{"ConnectionDropped", "{base}/v1/manage",
                    nlohmann::json{{"action", "reportUsage"}, {"drop", true}}, 1},
        FailureCase{"RefusedCredentials", "{base}/v1/manage",
                    nlohmann::json{{"action", "reportUsage"}, {"status", 401}, {"body", "invalid project key"}}, 1},
        FailureCase{"EmptyUrl", "", std::nullopt, 0},
        FailureCase{"NoScheme", "{authority}/v1/manage", std::nullopt, 0},
        FailureCase{"RelativeUrl", "/v1/manage", std::nullopt, 0},
        FailureCase{"NoHost", "http:///v1/manage", std::nullopt, 0},
        FailureCase{"OtherScheme", "ftp://{authority}/v1/manage", std::nullopt, 0},
        FailureCase{"NothingListening", "http://127.0.0.1:1/v1/manage", std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The 200ms limit of the client ends the request long before the delayed answer could arrive; 3s
// leaves room for a slow machine.
TEST_F(TelemetryReport, TheClientTimeLimitEndsASlowReport) {
  service().fault({{"action", "reportUsage"}, {"delay", 5}});
  const ReportTarget target = report_target(service().manage_url(), 200ms);
  const auto start = Clock::now();
  send_report(target, {.event_type = "e"});
  EXPECT_LT(Clock::now() - start, 3s);  // well before the service would answer
}

// The stopper waits until the service has recorded the request, so the stop lands while the report
// is in flight. send_report must then return well within 3s.
TEST_F(TelemetryReport, AStopOnTheTokenEndsAReportInFlight) {
  service().fault({{"action", "reportUsage"}, {"delay", 5}});
  const ReportTarget target = report_target(service().manage_url());
  std::stop_source stop;
  std::jthread stopper([&] {
    test::eventually([&] { return !service().requests().empty(); });  // the report is in flight
    stop.request_stop();
  });
  const auto start = Clock::now();
  send_report(target, {.event_type = "e"}, stop.get_token());
  EXPECT_LT(Clock::now() - start, 3s);
}

}  // namespace
}  // namespace vesk::telemetry
