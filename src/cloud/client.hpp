#pragma once
// The client of the hosted service: one JSON endpoint that every action is
// posted to, and plain downloads of the index binaries and documents files
// it points to.
//
// Every call blocks the calling thread until the answer is in (or the
// transfer failed). There is no total time limit, but the HTTP client ends a
// transfer that cannot connect or stops moving (http::ClientOptions), as an
// ordinary transport failure. A CloudClient never changes after
// construction and may be used from several threads at once: its copies and
// threads share one HTTP client and its connection pool.

#include <concepts>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/error.hpp"
#include "http/client.hpp"
#include "json/pieced_array.hpp"
#include "json/record.hpp"
#include "models/records.hpp"
#include "utils/result.hpp"

namespace vesk::cloud {

// The typed body of "getIndex" and "getIndexUrl", written in this order.
struct RequestBody {
  std::string action;
  std::string project_id;
  std::optional<std::string> index_name;  // left out when absent
};

// Compact JSON with the keys in declaration order: action, projectId, indexName.
std::string write_request_body(const RequestBody& body);

// The answer of "getIndexUrl".
struct IndexUrls {
  std::string index_url;  // the .vesk binary
  std::string json_url;   // the documents file

  bool operator==(const IndexUrls&) const = default;
};

// An object with both keys, or an array of the two strings in that order.
Result<IndexUrls, std::string> read_index_urls(std::string_view json);

// The envelope of a generic call: {"action", "projectId"} and the members of
// `extra` when it is an object (they replace equal keys, "action" included),
// every object's keys in byte order, compact.
std::string write_envelope(std::string_view action, std::string_view project_id,
                           const std::optional<nlohmann::json>& extra);

// A member whose value is JSON text already written.
struct RawMember {
  std::string_view key;
  std::string_view json;
};

// {"action", "projectId"} and `members`, every key in byte order, compact:
// the envelope of a large body written without a JSON tree.
std::string write_raw_envelope(std::string_view action, std::string_view project_id,
                               std::span<const RawMember> members);

// {"action", "docs", "indexName", "options" (when given), "projectId"},
// compact: the envelope of the actions that write documents, written around
// their array in place so that the large part is copied once.
std::string write_docs_envelope(std::string_view action, std::string_view project_id,
                                std::string_view index_name, json::PiecedArray docs,
                                std::optional<std::string_view> options_json = std::nullopt);

// Parses an answer body into T, or returns the JSON reader's message.
template <class F, class T>
concept BodyReader = std::is_invocable_r_v<Result<T, std::string>, F, std::string_view>;

class CloudClient {
 public:
  // The built-in manage endpoint, a fresh HTTP client.
  static CloudClient create(std::string project_id, std::string project_key);

  // A caller-given endpoint, used exactly as given; a URL that cannot be used
  // fails at the first request, as RequestFailed.
  CloudClient(std::string base_url, std::string project_id, std::string project_key,
              http::Client client = http::Client{});

  const std::string& base_url() const { return base_url_; }
  const std::string& project_id() const { return project_id_; }
  const std::string& project_key() const { return project_key_; }
  const http::Client& client() const { return client_; }

  // The generic service call: posts the envelope of `action` (see
  // write_envelope), checks the status without an index name (a 404 is an
  // InvalidResponse here) and reads the whole body with `read`. A body that
  // cannot be read or parsed fails as InvalidResponse
  // "Failed to parse response for '{action}': {HTTP client error}", naming
  // the action given here even when `extra` replaced it in the body.
  template <class T, class Read>
    requires BodyReader<Read, T>
  Result<T, CloudError> make_request(std::string_view action,
                                     const std::optional<nlohmann::json>& extra,
                                     Read&& read) const {
    return make_request_with_body<T>(action, write_envelope(action, project_id_, extra),
                                     std::forward<Read>(read));
  }

  // The same call with a body the caller wrote whole (see write_docs_envelope).
  template <class T, class Read>
    requires BodyReader<Read, T>
  Result<T, CloudError> make_request_with_body(std::string_view action, std::string body,
                                               Read&& read) const {
    auto answer = post_body(action, std::move(body));
    if (!answer) return err(std::move(answer).error());
    Result<T, std::string> parsed = std::forward<Read>(read)(std::string_view(*answer));
    if (!parsed) return err(parse_failure(action, std::move(parsed).error()));
    return std::move(parsed).value();
  }

  // The same, reading T with its JSON reader (json/record.hpp).
  template <class T>
  Result<T, CloudError> make_request(std::string_view action,
                                     const std::optional<nlohmann::json>& extra = std::nullopt) const {
    return make_request<T>(action, extra,
                           [](std::string_view body) { return json::read_json<T>(body); });
  }

  // The calls below take a stop token: a stop requested on it aborts the
  // transfer at once, and the call fails as RequestFailed.

  // POSTs the typed body with the envelope headers; the status is not
  // examined. Fails only as RequestFailed.
  Result<http::Response, CloudError> post_with_headers(const RequestBody& body,
                                                       std::stop_token cancel = {}) const;

  // "getIndex"; a 404 is IndexNotFound.
  Result<models::IndexInfo, CloudError> get_index_info(std::string_view index_name,
                                                       std::stop_token cancel = {}) const;
  // "getIndexUrl"; a 404 is IndexNotFound.
  Result<IndexUrls, CloudError> get_index_urls(std::string_view index_name,
                                               std::stop_token cancel = {}) const;

  // Plain GETs of the URL with none of the envelope's headers.
  // The whole body, as bytes.
  Result<std::string, CloudError> download_index_binary(const std::string& url,
                                                        std::stop_token cancel = {}) const;
  // A JSON array of documents, in the file's order.
  Result<std::vector<models::DocumentInfo>, CloudError> download_documents(
      const std::string& url, std::stop_token cancel = {}) const;

  // Status check of service answers: 401/403, then 404 with an index name,
  // then 204, then anything outside 200..299 fail; the response comes back
  // unchanged otherwise.
  static Result<http::Response, CloudError> validate_response_status(
      http::Response response, std::optional<std::string_view> index_name = std::nullopt);
  // Status check of downloads: 204 and anything outside 200..299 fail with
  // `context` as the message prefix.
  static Result<http::Response, CloudError> validate_download_response(http::Response response,
                                                                       std::string_view context);
  // The body decoded as text, or "Unknown error" when it could not be read.
  static std::string get_response_text(http::Response response);

 private:
  http::Request service_post(std::string body, std::stop_token cancel = {}) const;
  // Posts the body and checks the status: the whole body text of a
  // successful answer, or the InvalidResponse of a body that could not be
  // read.
  Result<std::string, CloudError> post_body(std::string_view action, std::string body) const;
  static CloudError parse_failure(std::string_view action, std::string json_message);

  std::string base_url_;
  std::string project_id_;
  std::string project_key_;
  http::Client client_;
};

}  // namespace vesk::cloud
