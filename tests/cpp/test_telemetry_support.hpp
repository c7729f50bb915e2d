#pragma once
// Helpers of the usage telemetry tests.

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_test_support.hpp"
#include "runtime/wait.hpp"
#include "telemetry/report.hpp"

namespace vesk::test {

// Bounds every wait of these tests: a fault fails the test instead of
// hanging the run.
inline constexpr std::chrono::seconds kTelemetryLimit{10};

inline constexpr std::string_view kTestSessionId = "0b7e4a52-6d3c-4f0e-9a1b-2c3d4e5f6a7b";

// A report target with the service's default credentials and a fixed
// session id, whose client reads no proxy or CA setting of the environment.
inline telemetry::ReportTarget report_target(std::string url,
                                             std::chrono::milliseconds timeout = kTestRequestLimit,
                                             std::string project_id = "proj-test") {
  ScopedEnvironment environment;
  environment.clear_http_settings();
  return telemetry::ReportTarget{std::move(project_id), "key-test", std::move(url), std::string(kTestSessionId),
                                 telemetry::make_report_client(timeout)};
}

// Polls `done` until it holds or the limit has passed.
template <class Predicate>
bool eventually(Predicate done) {
  const auto deadline = runtime::Clock::now() + kTelemetryLimit;
  while (!done()) {
    if (runtime::Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The bodies of the usage reports the service received, in arrival order.
inline std::vector<std::string> report_bodies(const ServiceProcess& service) {
  std::vector<std::string> bodies;
  for (const auto& request : service.requests()) bodies.push_back(request.body);
  return bodies;
}

// The "queryCount" of each report the service received.
inline std::vector<std::uint64_t> reported_query_counts(const ServiceProcess& service) {
  std::vector<std::uint64_t> counts;
  for (const auto& body : report_bodies(service)) {
    counts.push_back(nlohmann::json::parse(body).at("queryCount").get<std::uint64_t>());
  }
  return counts;
}

}  // namespace vesk::test
