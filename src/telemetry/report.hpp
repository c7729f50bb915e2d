#pragma once
// The usage report: one JSON POST with the action "reportUsage" to the
// owner's report endpoint. Best effort: the answer is never read and no
// failure reaches the caller.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace vesk::telemetry {

// Every report of this system is bounded by this total time limit.
inline constexpr std::chrono::seconds kReportTimeout{5};

// The variable naming the report endpoint of owners without a base URL.
inline constexpr std::string_view kEndpointVariable = "VESK_CLOUD_API_MANAGE_URL";

// The report endpoint: `base_url` when given; else the variable's value,
// read now and used unchanged (an empty value too); else, when it is unset
// or not valid UTF-8, the built-in manage endpoint.
std::string report_endpoint(const std::optional<std::string>& base_url);

// A random (version 4) UUID, lower-case and hyphenated: 36 characters.
std::string new_session_id();

// The client of an owner's reports: library defaults plus `timeout`.
http::Client make_report_client(std::chrono::milliseconds timeout = kReportTimeout);

// Who reports, and where: fixed when the owner is made, shared by its
// reports.
struct ReportTarget {
  std::string project_id;
  std::string project_key;
  std::string url;
  std::string session_id;
  http::Client client;
};

// The counters a report carries.
struct UsageCounts {
  std::uint64_t docs_embedded = 0;
  std::uint64_t tokens_estimated = 0;
  std::uint64_t query_count = 0;
};

// Defaults spelled out so that designated initializers may leave members out
// (GCC warns otherwise).
struct UsageReport {
  std::string_view event_type = {};
  UsageCounts counts = {};
  std::optional<std::string_view> index_name = std::nullopt;
  std::optional<std::string_view> model_id = std::nullopt;
};

// The compact body, members in byte order of their keys: action,
// docsEmbedded, eventType, indexName?, isLocal, modelId?, projectId,
// queryCount, sessionId, tokensEstimated.
std::string write_report_body(const ReportTarget& target, const UsageReport& report);

// POSTs the report with "Content-Type: application/json" and
// "x-project-key"; waits for the answer (or the client's time limit, or a
// stop on `cancel`) and drops it, whatever it was.
void send_report(const ReportTarget& target, const UsageReport& report, std::stop_token cancel = {});

}  // namespace vesk::telemetry
