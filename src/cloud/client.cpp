/*
 * Writes the JSON bodies for the cloud management service and runs its requests. The body writers
 * either keep a fixed member order or emit members sorted by key, byte-wise. CloudClient posts
 * every service call to one base URL with the project key in a header. It turns the HTTP status
 * into a CloudError kind, then reads the body as a record. Downloads use a plain GET with their
 * own, simpler status check.
 */
#include "cloud/client.hpp"

#include <algorithm>
#include <array>

#include "cloud/endpoints.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "models/json_forms.hpp"
#include "utils/text.hpp"

namespace vesk::json {

// Lets read_json map the answer's indexUrl and jsonUrl members onto IndexUrls.
template <>
struct RecordDescriptor<cloud::IndexUrls> {
  static constexpr std::string_view name = "struct IndexUrls";
  static constexpr std::array fields{
      field<&cloud::IndexUrls::index_url>("indexUrl"),
      field<&cloud::IndexUrls::json_url>("jsonUrl"),
  };
};

}  // namespace vesk::json

namespace vesk::cloud {
namespace {

// The text of an answer body that could not be read.
constexpr std::string_view kUnreadableBody = "Unknown error";

// Reads a whole successful answer as T: the error text is the HTTP client's,
// either the body error or the decoding error around the reader's message.
template <class T, class Read>
Result<T, std::string> read_body(const http::Response& response, Read&& read) {
  // A body that failed to arrive is reported before any attempt to decode it.
  if (response.body_error) return err(response.body_error->to_string());
  auto parsed = read(std::string_view(response.body));
  if (!parsed) return err(http::decode_error(std::move(parsed).error()).to_string());
  return std::move(parsed).value();
}

// A GET with nothing but the HTTP client's own headers.
http::Request plain_get(const std::string& url, std::stop_token cancel) {
  http::Request request;
  request.method = http::Method::Get;
  request.url = url;
  request.cancel = std::move(cancel);
  return request;
}

}  // namespace

// Members go in a fixed order, not sorted. For example, action getIndex, project p and index i
// give {"action":"getIndex","projectId":"p","indexName":"i"}. Without an index name, that member
// is left out.
std::string write_request_body(const RequestBody& body) {
  std::string out = "{\"action\":";
  json::append_string(out, body.action);
  out += ",\"projectId\":";
  json::append_string(out, body.project_id);
  if (body.index_name) {
    out += ",\"indexName\":";
    json::append_string(out, *body.index_name);
  }
  out += '}';
  return out;
}

Result<IndexUrls, std::string> read_index_urls(std::string_view json) {
  return json::read_json<IndexUrls>(json);
}

std::string write_envelope(std::string_view action, std::string_view project_id,
                           const std::optional<nlohmann::json>& extra) {
  // nlohmann's objects keep their members sorted by key, byte-wise.
  nlohmann::json body = nlohmann::json::object();
  body["action"] = action;
  body["projectId"] = project_id;
  // An extra that is not an object is ignored. Its members are assigned after the two fixed ones,
  // so an extra key action or projectId overwrites them.
  if (extra && extra->is_object()) {
    for (const auto& [key, value] : extra->items()) body[key] = value;
  }
  // Texts that are not UTF-8 cannot reach JSON: they are written with
  // U+FFFD rather than failing.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Each member arrives as a key plus JSON text that is already written, and is copied in as it is.
// Sorting by key gives the same byte-wise order as write_envelope. Because the sort is stable,
// equal keys keep their order, with the caller's members ahead of action and projectId.
std::string write_raw_envelope(std::string_view action, std::string_view project_id,
                               std::span<const RawMember> members) {
  std::string action_json, project_json;
  json::append_string(action_json, action);
  json::append_string(project_json, project_id);
  std::vector<RawMember> all(members.begin(), members.end());
  all.push_back({"action", action_json});
  all.push_back({"projectId", project_json});
  std::stable_sort(all.begin(), all.end(), [](const RawMember& a, const RawMember& b) { return a.key < b.key; });
  // The reserve allows 2 bytes for the braces, plus, per member, its key and JSON and 4 for the
  // two quotes, the colon and a comma. For example, key a with JSON 1 reserves 8 bytes for the 7
  // of {"a":1}. Keys needing escapes only cause one regrowth.
  std::size_t size = 2;
  for (const RawMember& member : all) size += member.key.size() + member.json.size() + 4;
  std::string out;
  out.reserve(size);
  out += '{';
  for (const RawMember& member : all) {
    // Before the first member, out holds only "{", so no comma is written there.
    if (out.size() > 1) out += ',';
    json::append_string(out, member.key);
    out += ':';
    out += member.json;
  }
  out += '}';
  return out;
}

// The keys are written by hand in their sorted order (action, docs, indexName, options,
// projectId), the same order the sorted writers produce. options is left out when no options_json
// is given.
std::string write_docs_envelope(std::string_view action, std::string_view project_id,
                                std::string_view index_name, json::PiecedArray docs,
                                std::optional<std::string_view> options_json) {
  std::string out;
  // The 80 bytes cover the literal key and punctuation text, which comes to 56 bytes with options
  // present.
  out.reserve(docs.size() + 80 + json::string_bound(action) + json::string_bound(index_name) +
              json::string_bound(project_id) + (options_json ? options_json->size() : 0));
  out += R"({"action":)";
  json::append_string(out, action);
  out += R"(,"docs":)";
  // The array is consumed here: its pieces are appended to out, and docs is not used again.
  std::move(docs).append_to(out);
  out += R"(,"indexName":)";
  json::append_string(out, index_name);
  if (options_json) {
    out += R"(,"options":)";
    out += *options_json;
  }
  out += R"(,"projectId":)";
  json::append_string(out, project_id);
  out += '}';
  return out;
}

// Targets the fixed management URL from endpoints.hpp.
CloudClient CloudClient::create(std::string project_id, std::string project_key) {
  return CloudClient(std::string(kManageUrl), std::move(project_id), std::move(project_key));
}

CloudClient::CloudClient(std::string base_url, std::string project_id, std::string project_key,
                         http::Client client)
    : base_url_(std::move(base_url)),
      project_id_(std::move(project_id)),
      project_key_(std::move(project_key)),
      client_(std::move(client)) {}

// The action travels in the body, and the key travels in the X-Project-Key header.
http::Request CloudClient::service_post(std::string body, std::stop_token cancel) const {
  http::Request request = http::json_post(
      base_url_, std::move(body), {{"Content-Type", "application/json"}, {"X-Project-Key", project_key_}});
  request.cancel = std::move(cancel);
  return request;
}

// Returns the raw text of a successful answer. action is used only in error messages, and no
// cancel token is passed on.
Result<std::string, CloudError> CloudClient::post_body(std::string_view action,
                                                       std::string body) const {
  auto sent = client_.send(service_post(std::move(body)));
  if (!sent) return err(CloudError(RequestFailed{std::move(sent).error()}));
  // No index name is given here, so a 404 falls through to the generic HTTP error.
  auto checked = validate_response_status(std::move(sent).value());
  if (!checked) return err(std::move(checked).error());
  http::Response response = std::move(checked).value();
  if (response.body_error) {
    return err(CloudError(InvalidResponse{"Failed to parse response for '" + std::string(action) +
                                          "': " + response.body_error->to_string()}));
  }
  return std::move(response.body);
}

// Builds the same message shape as post_body's unreadable-body error, with the HTTP client's
// decode error wrapped around the reader's message.
CloudError CloudClient::parse_failure(std::string_view action, std::string json_message) {
  return InvalidResponse{"Failed to parse response for '" + std::string(action) +
                         "': " + http::decode_error(std::move(json_message)).to_string()};
}

// Only a failure to send is an error here. The caller checks the status itself, as get_index_info
// and get_index_urls do.
Result<http::Response, CloudError> CloudClient::post_with_headers(const RequestBody& body,
                                                                 std::stop_token cancel) const {
  auto sent = client_.send(service_post(write_request_body(body), std::move(cancel)));
  if (!sent) return err(CloudError(RequestFailed{std::move(sent).error()}));
  return std::move(sent).value();
}

Result<models::IndexInfo, CloudError> CloudClient::get_index_info(std::string_view index_name,
                                                                 std::stop_token cancel) const {
  // The index name goes both into the request body and into the 404 message.
  auto sent = post_with_headers({"getIndex", project_id_, std::string(index_name)}, std::move(cancel));
  if (!sent) return err(std::move(sent).error());
  auto checked = validate_response_status(std::move(sent).value(), index_name);
  if (!checked) return err(std::move(checked).error());
  auto info = read_body<models::IndexInfo>(*checked, models::read_index_info);
  if (!info) return err(CloudError(InvalidResponse{"Failed to parse IndexInfo: " + info.error()}));
  return std::move(info).value();
}

Result<IndexUrls, CloudError> CloudClient::get_index_urls(std::string_view index_name,
                                                         std::stop_token cancel) const {
  auto sent =
      post_with_headers({"getIndexUrl", project_id_, std::string(index_name)}, std::move(cancel));
  if (!sent) return err(std::move(sent).error());
  auto checked = validate_response_status(std::move(sent).value(), index_name);
  if (!checked) return err(std::move(checked).error());
  auto urls = read_body<IndexUrls>(*checked, read_index_urls);
  if (!urls) return err(CloudError(InvalidResponse{"Failed to parse IndexUrls: " + urls.error()}));
  return std::move(urls).value();
}

Result<std::string, CloudError> CloudClient::download_index_binary(const std::string& url,
                                                                  std::stop_token cancel) const {
  auto sent = client_.send(plain_get(url, std::move(cancel)));
  if (!sent) return err(CloudError(RequestFailed{std::move(sent).error()}));
  auto checked =
      validate_download_response(std::move(sent).value(), "Failed to download index binary");
  if (!checked) return err(std::move(checked).error());
  http::Response response = std::move(checked).value();
  if (response.body_error) {
    return err(CloudError(
        InvalidResponse{"Failed to download index binary: " + response.body_error->to_string()}));
  }
  return std::move(response.body);
}

Result<std::vector<models::DocumentInfo>, CloudError> CloudClient::download_documents(
    const std::string& url, std::stop_token cancel) const {
  auto sent = client_.send(plain_get(url, std::move(cancel)));
  if (!sent) return err(CloudError(RequestFailed{std::move(sent).error()}));
  auto checked = validate_download_response(std::move(sent).value(), "Failed to download documents");
  if (!checked) return err(std::move(checked).error());
  auto documents =
      read_body<std::vector<models::DocumentInfo>>(*checked, models::read_document_list);
  if (!documents) {
    return err(CloudError(InvalidResponse{"Failed to parse documents: " + documents.error()}));
  }
  return std::move(documents).value();
}

// The checks run in this order: 401 and 403 as an authentication failure, then 404 only when an
// index name is given, then 204 (rejected although it is 2xx), then any other status outside 200
// to 299. For example, name docs with a 404 body of " gone " gives IndexNotFound "docs (gone)". An
// empty body, or the unreadable-body text, gives just "docs".
Result<http::Response, CloudError> CloudClient::validate_response_status(
    http::Response response, std::optional<std::string_view> index_name) {
  const int status = response.status;
  if (status == 401 || status == 403) {
    const std::string status_text = response.status_text();
    return err(CloudError(InvalidResponse{"Authentication failed (HTTP " + status_text +
                                          "): " + get_response_text(std::move(response))}));
  }
  if (status == 404 && index_name) {
    const std::string text = get_response_text(std::move(response));
    std::string message(*index_name);
    // The comparison is on the untrimmed text: blanks alone give "name ()".
    if (!text.empty() && text != kUnreadableBody) {
      message += " (";
      message += text::trim_white_space(text);
      message += ')';
    }
    return err(CloudError(IndexNotFound{std::move(message)}));
  }
  if (status == 204) {
    return err(CloudError(InvalidResponse{"HTTP 204: No Content - expected JSON response body"}));
  }
  // This also catches a 404 when no index name was given.
  if (status < 200 || status > 299) {
    const std::string status_text = response.status_text();
    return err(CloudError(
        InvalidResponse{"HTTP " + status_text + ": " + get_response_text(std::move(response))}));
  }
  return response;
}

// Downloads have no special case for authentication or a missing index. Every message starts with
// the context, for example "Failed to download documents - HTTP 204: No Content".
Result<http::Response, CloudError> CloudClient::validate_download_response(
    http::Response response, std::string_view context) {
  const int status = response.status;
  if (status == 204) {
    return err(CloudError(InvalidResponse{std::string(context) + " - HTTP 204: No Content"}));
  }
  if (status >= 200 && status <= 299) return response;
  const std::string status_text = response.status_text();
  return err(CloudError(InvalidResponse{std::string(context) + " - HTTP " + status_text + ": " +
                                        get_response_text(std::move(response))}));
}

std::string CloudClient::get_response_text(http::Response response) { return response.text(); }

}  // namespace vesk::cloud
