/*
 * Checks each CloudError alternative for its position in the variant, its display text and its
 * debug form. It then checks debug_quote, the escaping those debug forms use, against plain text,
 * control characters, Unicode and malformed bytes.
 */
#include <gtest/gtest.h>

#include "cloud/error.hpp"

namespace vesk::cloud {
namespace {

// index is the alternative's position in CloudError, from 0 for RequestFailed to 7 for
// ValidationError.
struct ErrorCase {
  const char* name;
  CloudError error;
  std::size_t index;
  std::string text;
  std::string debug;
};

class CloudErrorForms : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CloudErrorForms, TextAndDebugForms) {
  const auto& c = GetParam();
  // The position must match too, so a case cannot pass with the right text under the wrong
  // alternative.
  EXPECT_EQ(c.error.index(), c.index);
  EXPECT_EQ(c.error.to_string(), c.text);
  EXPECT_EQ(c.error.debug_string(), c.debug);
}

// The display text keeps payloads raw while the debug form quotes them: the quotes and newline of
// the InvalidResponse payload come back escaped. A Decode error shows no URL in either form, and
// the largest 64-bit JobTimeout prints in full.
INSTANTIATE_TEST_SUITE_P(
    Cloud, CloudErrorForms,
    ::testing::Values(
        ErrorCase{"RequestFailed",
                  RequestFailed{http::Error{http::ErrorKind::Request, "http://127.0.0.1:9/x",
                                            "Connection refused"}},
                  0, "HTTP request failed: error sending request for url (http://127.0.0.1:9/x): "
                     "Connection refused",
                  "RequestFailed(Error { kind: Request, url: \"http://127.0.0.1:9/x\", cause: "
                  "\"Connection refused\" })"},
        ErrorCase{"RequestFailedDecode", RequestFailed{http::decode_error("expected value")}, 0,
                  "HTTP request failed: error decoding response body: expected value",
                  "RequestFailed(Error { kind: Decode, cause: \"expected value\" })"},
        ErrorCase{"IndexNotFound", IndexNotFound{"docs (no such index)"}, 1,
                  "Index not found: docs (no such index)",
                  "IndexNotFound(\"docs (no such index)\")"},
        ErrorCase{"AuthenticationFailed", AuthenticationFailed{}, 2,
                  "Authentication failed: invalid credentials", "AuthenticationFailed"},
        ErrorCase{"InvalidResponse", InvalidResponse{"HTTP 500 Internal Server Error: \"x\"\n"}, 3,
                  "Invalid response: HTTP 500 Internal Server Error: \"x\"\n",
                  "InvalidResponse(\"HTTP 500 Internal Server Error: \\\"x\\\"\\n\")"},
        ErrorCase{"UploadFailed", UploadFailed{"disk full"}, 4, "Upload failed: disk full",
                  "UploadFailed(\"disk full\")"},
        ErrorCase{"JobFailed", JobFailed{"bad\tinput"}, 5, "Job failed: bad\tinput",
                  "JobFailed(\"bad\\tinput\")"},
        ErrorCase{"JobTimeout", JobTimeout{1800}, 6, "Job timed out after 1800 seconds",
                  "JobTimeout(1800)"},
        ErrorCase{"JobTimeoutMax", JobTimeout{18446744073709551615u}, 6,
                  "Job timed out after 18446744073709551615 seconds",
                  "JobTimeout(18446744073709551615)"},
        ErrorCase{"ValidationError", ValidationError{""}, 7, "Validation error: ",
                  "ValidationError(\"\")"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text and its expected quoted form.
struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};

class DebugQuote : public ::testing::TestWithParam<QuoteCase> {};

// debug_quote wraps the text in double quotes and escapes what is inside.
TEST_P(DebugQuote, EscapesLikeADebugListing) {
  EXPECT_EQ(debug_quote(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cloud, DebugQuote,
    ::testing::Values(
        QuoteCase{"Plain", "docs", "\"docs\""},
        QuoteCase{"QuotesAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        QuoteCase{"ShortEscapes", "\t\r\n", "\"\\t\\r\\n\""},
        QuoteCase{"Nul", std::string("a\0b", 3), "\"a\\0b\""},
        QuoteCase{"OtherControls", "\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
        QuoteCase{"C1Control", "\xc2\x85", "\"\\u{85}\""},
        QuoteCase{"SingleQuoteAndSlashStay", "it's a/b", "\"it's a/b\""},
        QuoteCase{"PrintableUnicodeStays", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80",
                  "\"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80\""},
        QuoteCase{"SeparatorsAndFormatChars", "\xc2\xa0\xe2\x80\xa8\xe2\x80\x8b\xef\xbb\xbf",
                  "\"\\u{a0}\\u{2028}\\u{200b}\\u{feff}\""},
        QuoteCase{"CombiningMark", "e\xcc\x81", "\"e\\u{301}\""},
        QuoteCase{"MalformedBytes", "a\xff" "b\xe2\x82", "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::cloud
