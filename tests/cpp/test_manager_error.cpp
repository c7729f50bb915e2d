// ManagerError: the texts callers see and the debug form of the
// auto-refresh warning.

#include <gtest/gtest.h>

#include <string>

#include "manager/error.hpp"

namespace vesk::manager {
namespace {

// text is what to_string must return and debug what debug_string must return.
struct ErrorCase {
  const char* name;
  ManagerError error;
  std::string text;
  std::string debug;
};

class ManagerErrorForms : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ManagerErrorForms, TextAndDebugForm) {
  const auto& c = GetParam();
  EXPECT_EQ(c.error.to_string(), c.text);
  EXPECT_EQ(c.error.debug_string(), c.debug);
}

INSTANTIATE_TEST_SUITE_P(
    ManagerError, ManagerErrorForms,
    ::testing::Values(
        ErrorCase{"IndexNotLoaded", IndexNotLoaded{"docs"}, "Index not loaded: docs",
                  R"(IndexNotLoaded("docs"))"},
        ErrorCase{"CloudIndexNotFound", CloudFailure{cloud::IndexNotFound{"docs"}},
                  "Cloud error: Index not found: docs", R"(CloudError(IndexNotFound("docs")))"},
        ErrorCase{"CloudWithoutPayload", CloudFailure{cloud::AuthenticationFailed{}},
                  "Cloud error: Authentication failed: invalid credentials",
                  "CloudError(AuthenticationFailed)"},
        ErrorCase{"CloudRequestFailed",
                  CloudFailure{cloud::RequestFailed{
                      http::Error{http::ErrorKind::Request, "http://127.0.0.1:9/x", "refused"}}},
                  "Cloud error: HTTP request failed: error sending request for url "
                  "(http://127.0.0.1:9/x): refused",
                  R"(CloudError(RequestFailed(Error { kind: Request, url: "http://127.0.0.1:9/x", cause: "refused" })))"},
        ErrorCase{"DeserializationQuotesAndEscapes",
                  DeserializationError{"Unknown model id: \"x\\y\""},
                  "Deserialization error: Unknown model id: \"x\\y\"",
                  R"(DeserializationError("Unknown model id: \"x\\y\""))"},
        ErrorCase{"QueryControlCharacters", QueryError{"bad\nline\t\x01"},
                  "Query error: bad\nline\t\x01", R"(QueryError("bad\nline\t\u{1}"))"},
        ErrorCase{"AbortedCall", aborted(),
                  "Cloud error: HTTP request failed: error sending request: operation aborted",
                  R"(CloudError(RequestFailed(Error { kind: Request, cause: "operation aborted" })))"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::manager
