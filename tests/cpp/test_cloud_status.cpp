// The two status checks, on answers built by hand.

#include <gtest/gtest.h>

#include "cloud/client.hpp"

namespace vesk::cloud {
namespace {

// Casting -1 to size_t gives the largest size_t, which no error alternative's index can equal, so
// this value marks cases that expect the response to pass.
constexpr std::size_t kPassed = static_cast<std::size_t>(-1);
// These are positions of alternatives inside CloudError, compared against error().index(); in the
// cases below, 1 goes with "Index not found" texts and 3 with "Invalid response" texts.
constexpr std::size_t kIndexNotFound = 1;
constexpr std::size_t kInvalidResponse = 3;

// Every field after body has a default, so a case that lists only name, status and body expects
// the untouched response back.
struct StatusCase {
  const char* name;
  int status;
  std::string body;
  // When set, the response keeps its body but also gets a body_error, so a case can show whether a
  // check reads the body or falls back; for example, ServerErrorUnreadableBody reports "Unknown
  // error" instead of "bo".
  bool body_unreadable = false;
  // Only the service check receives this; the download check never sees it.
  std::optional<std::string> index_name = std::nullopt;
  std::size_t variant = kPassed;  // kPassed: the response comes back
  std::string text = {};          // the error's text form
  std::vector<http::Header> headers = {};
};

http::Response response_of(const StatusCase& c) {
  http::Response response;
  response.status = c.status;
  response.url = "http://127.0.0.1:1/v1/manage";
  response.headers = c.headers;
  response.body = c.body;
  if (c.body_unreadable) {
    // The partial body stays in place, so a check that used it despite the error would produce a
    // different text and fail the comparison.
    response.body_error = http::Error{http::ErrorKind::Body, response.url, "connection closed"};
  }
  return response;
}

// A passing case must get back the same response, body_error included; OkBodyUnreadIsUnchecked
// shows that a 2xx status never looks at the body. A failing case must match both the alternative
// and the whole message.
void expect_outcome(const StatusCase& c, const Result<http::Response, CloudError>& outcome) {
  if (c.variant == kPassed) {
    // Streaming the error text into the assertion shows which rule rejected a response that should
    // have passed.
    ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->body, c.body);
    EXPECT_EQ(outcome->body_error.has_value(), c.body_unreadable);
    return;
  }
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().index(), c.variant);
  EXPECT_EQ(outcome.error().to_string(), c.text);
}

class ServiceStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ServiceStatus, FirstMatchingRuleDecides) {
  const auto& c = GetParam();
  std::optional<std::string_view> name;
  // The string_view points into the parameter, which lives for the whole test, so the view stays
  // valid through the call.
  if (c.index_name) name = *c.index_name;
  expect_outcome(c, CloudClient::validate_response_status(response_of(c), name));
}

// Taken together, the cases show the order: 200 to 299 pass; 401 and 403 are authentication errors
// even when an index is named; a 404 with an index name becomes Index not found, adding the
// trimmed text in parentheses unless the body is empty, unreadable or exactly "Unknown error"
// before trimming; a 204 fails without reading its body; codes with no reason phrase print
// "<unknown status code>"; the body is decoded using the Content-Type charset.
INSTANTIATE_TEST_SUITE_P(
    Cloud, ServiceStatus,
    ::testing::Values(
        StatusCase{"Ok", 200, "{\"a\":1}"},
        StatusCase{"Created", 201, "{}"},
        StatusCase{"LastSuccess299", 299, "x", false, "docs"},
        StatusCase{"OkBodyUnreadIsUnchecked", 200, "par", true},
        StatusCase{"Unauthorized", 401, "bad key", false, std::nullopt, kInvalidResponse,
                   "Invalid response: Authentication failed (HTTP 401 Unauthorized): bad key"},
        StatusCase{"ForbiddenBeatsIndexNotFound", 403, "unknown project", false, "docs",
                   kInvalidResponse,
                   "Invalid response: Authentication failed (HTTP 403 Forbidden): unknown project"},
        StatusCase{"NotFoundEmptyBody", 404, "", false, "docs", kIndexNotFound,
                   "Index not found: docs"},
        StatusCase{"NotFoundUnknownErrorBody", 404, "Unknown error", false, "docs",
                   kIndexNotFound, "Index not found: docs"},
        StatusCase{"NotFoundUnreadableBody", 404, "partial", true, "docs", kIndexNotFound,
                   "Index not found: docs"},
        StatusCase{"NotFoundTextTrimmed", 404, " no such index\n", false, "docs", kIndexNotFound,
                   "Index not found: docs (no such index)"},
        StatusCase{"NotFoundBlanksOnly", 404, "   ", false, "docs", kIndexNotFound,
                   "Index not found: docs ()"},
        StatusCase{"NotFoundUnicodeWhiteSpaceTrimmed", 404, "\xc2\xa0gone\xe3\x80\x80", false,
                   "docs", kIndexNotFound, "Index not found: docs (gone)"},
        StatusCase{"NotFoundUnknownErrorPaddedIsText", 404, "Unknown error ", false, "docs",
                   kIndexNotFound, "Index not found: docs (Unknown error)"},
        StatusCase{"NotFoundWithoutIndexName", 404, "missing", false, std::nullopt,
                   kInvalidResponse, "Invalid response: HTTP 404 Not Found: missing"},
        StatusCase{"NoContentBodyNotRead", 204, "", true, "docs", kInvalidResponse,
                   "Invalid response: HTTP 204: No Content - expected JSON response body"},
        StatusCase{"ServerError", 500, "boom", false, std::nullopt, kInvalidResponse,
                   "Invalid response: HTTP 500 Internal Server Error: boom"},
        StatusCase{"ServerErrorUnreadableBody", 500, "bo", true, std::nullopt, kInvalidResponse,
                   "Invalid response: HTTP 500 Internal Server Error: Unknown error"},
        StatusCase{"UnknownPhrase", 599, "", false, "docs", kInvalidResponse,
                   "Invalid response: HTTP 599 <unknown status code>: "},
        StatusCase{"BelowSuccess", 199, "early", false, std::nullopt, kInvalidResponse,
                   "Invalid response: HTTP 199 <unknown status code>: early"},
        StatusCase{"Redirect", 300, "choose", false, std::nullopt, kInvalidResponse,
                   "Invalid response: HTTP 300 Multiple Choices: choose"},
        StatusCase{"BodyDecodedByCharset", 500, "caf\xe9", false, std::nullopt, kInvalidResponse,
                   "Invalid response: HTTP 500 Internal Server Error: caf\xc3\xa9",
                   {{"Content-Type", "text/plain; charset=iso-8859-1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// This check uses the same cases but no index name; its context string is placed in front of every
// message.
class DownloadStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(DownloadStatus, FirstMatchingRuleDecides) {
  expect_outcome(GetParam(), CloudClient::validate_download_response(
                                 response_of(GetParam()), "Failed to download documents"));
}

// Here 204 has no JSON remark, and 403 and 404 get no special rule: every status outside 2xx
// becomes Invalid response with the context and the body text.
INSTANTIATE_TEST_SUITE_P(
    Cloud, DownloadStatus,
    ::testing::Values(
        StatusCase{"Ok", 200, "[]"},
        StatusCase{"LastSuccess299", 299, "VESK"},
        StatusCase{"OkBodyUnreadIsUnchecked", 200, "[", true},
        StatusCase{"NoContent", 204, "", false, std::nullopt, kInvalidResponse,
                   "Invalid response: Failed to download documents - HTTP 204: No Content"},
        StatusCase{"NotFound", 404, "NoSuchKey", false, std::nullopt, kInvalidResponse,
                   "Invalid response: Failed to download documents - HTTP 404 Not Found: "
                   "NoSuchKey"},
        StatusCase{"Forbidden", 403, "expired", false, std::nullopt, kInvalidResponse,
                   "Invalid response: Failed to download documents - HTTP 403 Forbidden: expired"},
        StatusCase{"UnreadableBody", 500, "x", true, std::nullopt, kInvalidResponse,
                   "Invalid response: Failed to download documents - HTTP 500 Internal Server "
                   "Error: Unknown error"},
        StatusCase{"UnknownPhrase", 599, "later", false, std::nullopt, kInvalidResponse,
                   "Invalid response: Failed to download documents - HTTP 599 <unknown status "
                   "code>: later"},
        StatusCase{"BelowSuccess", 199, "", false, std::nullopt, kInvalidResponse,
                   "Invalid response: Failed to download documents - HTTP 199 <unknown status "
                   "code>: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoding drops the bytes in front of "hello"; once body_error is set, the result is "Unknown
// error" even though the body is still present.
TEST(CloudResponseText, DecodedTextOrUnknownError) {
  http::Response response;
  response.status = 200;
  response.body = "\xef\xbb\xbfhello";
  EXPECT_EQ(CloudClient::get_response_text(response), "hello");
  // The error has no URL, which shows the fallback text does not depend on one.
  response.body_error = http::Error{http::ErrorKind::Body, std::nullopt, "reset"};
  EXPECT_EQ(CloudClient::get_response_text(response), "Unknown error");
}

}  // namespace
}  // namespace vesk::cloud
