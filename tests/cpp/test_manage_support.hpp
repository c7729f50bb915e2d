#pragma once
// Helpers of the management client tests: a client of the reference service
// with short waits, hosted indexes, job plans, and what the service recorded.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_test_support.hpp"
#include "manage/client.hpp"

namespace vesk::test {

using namespace std::chrono_literals;

// Polls every 5 ms (bounded at 10 s), retries uploads after 50 ms and 100 ms.
inline manage::ManageTimings fast_timings() {
  manage::ManageTimings timings;
  timings.poll = {5ms, 10s};
  timings.upload.retry_pause = 50ms;
  return timings;
}

class ManageTest : public WithService<> {
 protected:
  static manage::ManageClient make_client(manage::ManageTimings timings = fast_timings(),
                                          std::string key = "key-test") {
    return manage::ManageClient(
        cloud::CloudClient(service().manage_url(), "proj-test", std::move(key), plain_client()), plain_client(),
        timings);
  }

  // A hosted index "docs" of two documents without vectors.
  static void host_docs() {
    service().control(http::Method::Post, "index",
                      {{"name", "docs"},
                       {"documents", {{{"id", "a"}, {"text", "first"}}, {{"id", "b"}, {"text", "second"}}}}});
  }

  // Jobs started from now on: `steps` "building" answers, then `outcome`.
  static void plan_jobs(int steps, std::string outcome = "completed",
                        nlohmann::json error = "build failed") {
    service().control(http::Method::Post, "jobs", {{"steps", steps}, {"outcome", outcome}, {"error", error}});
  }

  // The next `count` status requests are answered with `status` and `body`.
  static void fail_status_requests(int count, int status = 503, std::string body = "busy") {
    service().fault({{"action", "getJobStatus"}, {"count", count}, {"status", status}, {"body", std::move(body)}});
  }

  // The next status request is served as usual.
  static void pass_status_request() { service().fault({{"action", "getJobStatus"}, {"count", 1}}); }

  // Raw records with their arrival times (seconds since the epoch).
  static std::vector<nlohmann::json> records_with_path(std::string_view prefix) {
    std::vector<nlohmann::json> out;
    for (const auto& record : service().control(http::Method::Get, "requests")) {
      if (record.value("path", "").starts_with(prefix)) out.push_back(record);
    }
    return out;
  }

  // The action of every manage request recorded, in order.
  static std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const RecordedRequest& request : service().requests()) {
      if (request.path != "/v1/manage") continue;
      auto body = nlohmann::json::parse(request.body, nullptr, false);
      out.push_back(body.is_object() ? body.value("action", "?") : "?");
    }
    return out;
  }

  static nlohmann::json job_state(const std::string& job_id) {
    const nlohmann::json state = service().control(http::Method::Get, "state");
    for (const auto& job : state.at("jobs")) {
      if (job.at("jobId") == job_id) return job;
    }
    return nullptr;
  }
};

}  // namespace vesk::test
