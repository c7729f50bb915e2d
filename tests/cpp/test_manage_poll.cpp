// Job polling against the reference service, with millisecond pauses: how a
// job's end, failed status requests and the deadline end the poll, and what
// the progress callback sees.
#include <gtest/gtest.h>

#include <thread>

#include "manage/poll.hpp"
#include "test_manage_support.hpp"

namespace vesk::manage {
namespace {

using namespace std::chrono_literals;
using test::ManageTest;

class ManagePoll : public ManageTest {
 protected:
  // The index "docs" is hosted before clear_requests. That way actions() and requests() in each
  // test see only the calls the test itself makes.
  void SetUp() override {
    ManageTest::SetUp();
    host_docs();
    service().clear_requests();
  }

  // Deletes document "a" of "docs" and follows the job, reporting into `reports`.
  Result<MutationResult, cloud::CloudError> delete_a(ManageTimings timings = test::fast_timings()) {
    const std::vector<std::string> ids{"a"};
    // Each progress callback appends to `reports`, so the reports keep the order of the calls.
    return make_client(timings).delete_docs("docs", ids, [this](JobProgress p) { reports.push_back(std::move(p)); });
  }

  std::vector<JobStatus> reported_statuses() const {
    std::vector<JobStatus> out;
    for (const auto& report : reports) out.push_back(report.status);
    return out;
  }

  std::vector<JobProgress> reports;
};

// Two planned "building" steps give the answers building, building, completed. Each answer is
// reported, so three reports and three status requests follow the single deleteDocs.
TEST_F(ManagePoll, EveryAnswerIsReportedUntilTheJobCompletes) {
  plan_jobs(2);
  auto result = delete_a();
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->index_name, "docs");
  EXPECT_EQ(result->doc_count, 1u);
  EXPECT_EQ(reported_statuses(), (std::vector{JobStatus::Building, JobStatus::Building, JobStatus::Completed}));
  EXPECT_EQ(reports.front().job_id, result->job_id);
  EXPECT_EQ(reports.front().current_phase, JobPhase::BuildingIndex);
  EXPECT_EQ(reports.back().progress, 1.0);
  // The final report has progress 1.0 and no phase; the first report still shows BuildingIndex.
  EXPECT_EQ(reports.back().current_phase, std::nullopt);
  EXPECT_EQ(job_state(result->job_id).at("statusRequests"), 3);
  EXPECT_EQ(actions(), (std::vector<std::string>{"deleteDocs", "getJobStatus", "getJobStatus", "getJobStatus"}));
  const auto polls = service().requests();
  // The last poll body holds the action, the job id that the delete returned and the project id
  // given in make_client.
  EXPECT_EQ(polls.back().body,
            R"({"action":"getJobStatus","jobId":")" + result->job_id + R"(","projectId":"proj-test"})");
}

// The requests run as four failures, one answered "building", four more failures, then completion.
// Five failures in a row end a poll, as in FifthFailureInARow. Nine failures can only pass because
// the count returns to zero at the answered request.
TEST_F(ManagePoll, TheCountOfFailuresRestartsAtEveryAnswerRead) {
  plan_jobs(1);
  fail_status_requests(4);
  pass_status_request();  // "building"
  fail_status_requests(4, 500, "oops");
  auto result = delete_a();
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // Failed requests are not reported.
  EXPECT_EQ(reported_statuses(), (std::vector{JobStatus::Building, JobStatus::Completed}));
  // One deleteDocs plus ten status requests: 4 failed, 1 building, 4 failed, 1 completed.
  EXPECT_EQ(actions().size(), 1u + 10u);
}

// The steps, outcome and job_error fields plan the job. The failures and fault fields shape the
// first status answers. The text field is the expected error string.
struct EndCase {
  const char* name;
  int steps;
  std::string outcome;
  nlohmann::json job_error;
  int failures;           // status requests answered with the fault below first
  nlohmann::json fault;   // {"status", "body"}
  std::string text;
};

class ManagePollEnds : public ManagePoll, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ManagePollEnds, WithTheTextOfTheFailure) {
  const auto& c = GetParam();
  plan_jobs(c.steps, c.outcome, c.job_error);
  // A fault is installed only when failures is positive; otherwise fault is null and is never
  // read.
  if (c.failures > 0) {
    service().fault({{"action", "getJobStatus"},
                     {"count", c.failures},
                     {"status", c.fault.at("status")},
                     {"body", c.fault.at("body")}});
  }
  auto result = delete_a();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), c.text);
  EXPECT_TRUE(result.error().is<cloud::JobFailed>());
}

// Every case must end in JobFailed. The causes are five failed requests in a row, or a status
// answer that cannot be parsed, which counts as a failed request. A failed job's error text is
// used as it is. A null or absent error becomes "Unknown error", while an empty one stays empty.
INSTANTIATE_TEST_SUITE_P(
    Manage, ManagePollEnds,
    ::testing::Values(
        EndCase{"FifthFailureInARow", 0, "completed", "x", 5, {{"status", 503}, {"body", "fifth"}},
                "Job failed: Too many consecutive poll errors: Invalid response: HTTP 503 Service Unavailable: fifth"},
        EndCase{"UnknownStatusIsAFailedRequest", 0, "completed", "x", 5,
                {{"status", 200},
                 {"body", R"({"jobId":"j","status":"COMPLETED","progress":1,"createdAt":"c","updatedAt":"u"})"}},
                "Job failed: Too many consecutive poll errors: Invalid response: Failed to parse response for "
                "'getJobStatus': error decoding response body: unknown variant `COMPLETED`, expected one of "
                "`pending_upload`, `uploading`, `building`, `completed`, `failed` at line 1 column 33"},
        EndCase{"JobFailedWithItsError", 1, "failed", "disk full", 0, nullptr, "Job failed: disk full"},
        EndCase{"JobFailedWithNullError", 0, "failed", nullptr, 0, nullptr, "Job failed: Unknown error"},
        EndCase{"JobFailedWithEmptyError", 0, "failed", "", 0, nullptr, "Job failed: "},
        EndCase{"JobFailedWithoutErrorKey", 0, "completed", "x", 1,
                {{"status", 200},
                 {"body", R"({"jobId":"j","status":"failed","progress":0,"createdAt":"c","updatedAt":"u"})"}},
                "Job failed: Unknown error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fault answers status requests with the array form of a completed job whose id is "other".
// The report shows the id from that answer, while the result keeps the id of the job that
// deleteDocs started.
TEST_F(ManagePoll, TheResultCarriesTheJobIdPolledAndReportsTheAnswers) {
  service().fault({{"action", "getJobStatus"},
                   {"status", 200},
                   {"body", R"(["other","completed",1,null,null,"c","u",null])"}});
  auto result = delete_a();
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.front().job_id, "other");
  EXPECT_NE(result->job_id, "other");
  EXPECT_TRUE(result->job_id.starts_with("job-")) << result->job_id;
}

TEST_F(ManagePoll, AJobThatOutlastsTheDeadlineTimesOut) {
  // 100000 building steps keep the job running well past the 1 s deadline of this test, which
  // polls every 20 ms.
  plan_jobs(100000);
  ManageTimings timings = test::fast_timings();
  timings.poll = {20ms, 1s};
  const auto start = runtime::Clock::now();
  auto result = delete_a(timings);
  const auto took = runtime::Clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is<cloud::JobTimeout>());
  EXPECT_EQ(result.error().to_string(), "Job timed out after 1 seconds");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  // Roughly one request per pause until the deadline.
  EXPECT_GT(reports.size(), 10u);
}

// Only one report is made, so the job ends at its first answer, and that answer comes only after
// the 300 ms pause.
TEST_F(ManagePoll, TheFirstRequestWaitsOnePause) {
  ManageTimings timings = test::fast_timings();
  timings.poll.pause = 300ms;
  const auto start = runtime::Clock::now();
  auto result = delete_a(timings);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_GE(runtime::Clock::now() - start, 300ms);
  EXPECT_EQ(reports.size(), 1u);
}

// poll_job_until_complete is called directly with a 10 s pause and an 1800 s deadline. The stop
// after 100 ms ends the first pause, so no status request is sent and the error is an aborted
// request, not a timeout.
TEST_F(ManagePoll, AStopEndsThePauseAtOnce) {
  auto client = make_client();
  std::stop_source stop;
  // `stop` is declared before the jthread, which joins when destroyed, so the thread finishes
  // before `stop` goes out of scope.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  helpers::PollSettings settings{10s, 1800s};
  const auto start = runtime::Clock::now();
  auto result = helpers::poll_job_until_complete(client.cloud_client(), "job-x", "docs", 0, {}, settings,
                                                 stop.get_token());
  EXPECT_LT(runtime::Clock::now() - start, 5s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "HTTP request failed: error sending request: operation aborted");
  EXPECT_TRUE(service().requests().empty());
}

}  // namespace
}  // namespace vesk::manage
