#include "telemetry/report.hpp"

#include <uuid/uuid.h>

#include <array>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "cloud/client.hpp"
#include "cloud/endpoints.hpp"
#include "json/utf8.hpp"

namespace vesk::telemetry {

std::string report_endpoint(const std::optional<std::string>& base_url) {
  if (base_url) return *base_url;
  const char* value = std::getenv(std::string(kEndpointVariable).c_str());
  if (value != nullptr && json::is_valid_utf8(value)) return value;
  return std::string(cloud::kManageUrl);
}

std::string new_session_id() {
  uuid_t id;
  uuid_generate_random(id);
  std::array<char, 37> text{};  // 36 characters and the terminating zero
  uuid_unparse_lower(id, text.data());
  return std::string(text.data(), 36);
}

http::Client make_report_client(std::chrono::milliseconds timeout) {
  return http::Client(http::ClientOptions{timeout});
}

std::string write_report_body(const ReportTarget& target, const UsageReport& report) {
  nlohmann::json members = {
      {"docsEmbedded", report.counts.docs_embedded},
      {"eventType", report.event_type},
      {"isLocal", true},
      {"queryCount", report.counts.query_count},
      {"sessionId", target.session_id},
      {"tokensEstimated", report.counts.tokens_estimated},
  };
  if (report.index_name) members["indexName"] = *report.index_name;
  if (report.model_id) members["modelId"] = *report.model_id;
  // The envelope adds "action" and "projectId" and writes every key in byte order.
  return cloud::write_envelope("reportUsage", target.project_id, members);
}

void send_report(const ReportTarget& target, const UsageReport& report, std::stop_token cancel) {
  http::Request request = http::json_post(
      target.url, write_report_body(target, report),
      {{"Content-Type", "application/json"}, {"x-project-key", target.project_key}});
  request.cancel = std::move(cancel);
  // Best effort: an answer of any status, a transport failure, a timeout and
  // an unusable URL (refused before anything is sent) all end here alike.
  [[maybe_unused]] auto answer = target.client.send(request);
}

}  // namespace vesk::telemetry
