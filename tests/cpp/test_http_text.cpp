// Body text decoding, status texts, error texts and encoding labels of the
// HTTP client: pure functions, no sockets.

#include <unicode/ucnv.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/charset.hpp"
#include "http/encoding.hpp"
#include "http/error.hpp"

namespace vesk::http {
namespace {

// One table row: the raw body bytes, the Content-Type header if there is one, and the exact UTF-8
// text that decode_text must return. The name field also becomes the generated test name.
struct DecodeCase {
  const char* name;
  std::string body;
  std::optional<std::string> content_type;
  std::string expected;
};

// gtest calls PrintTo when it reports a parameter, so a failing row shows its case name instead of
// a byte dump of the whole struct.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeText : public ::testing::TestWithParam<DecodeCase> {};

// The optional string is turned into an optional string_view before the call. The view points into
// the case's own string, which GetParam keeps alive for the whole test.
TEST_P(DecodeText, GivesUtf8) {
  const auto& c = GetParam();
  std::optional<std::string_view> content_type;
  if (c.content_type) content_type = *c.content_type;
  EXPECT_EQ(decode_text(c.body, content_type), c.expected);
}

using namespace std::string_literals;
// These are the UTF-8 bytes of U+FFFD, the replacement character. Expected outputs repeat it once
// for each ill-formed piece of input, so "utf8_surrogate" expects three of them and
// "utf8_truncated" expects one.
const std::string kFffd = "\xEF\xBF\xBD";

// Rows that hold NUL bytes use the s suffix so the literal keeps its full length; a plain literal
// would stop at the first NUL. Adjacent literals such as "a\xFF" "b" keep the hex escape from
// swallowing the next letter. Every content_type_* row expects one kFffd: the header is rejected,
// so the lone byte is read as UTF-8, where it is ill-formed. The lambda names each generated test
// after its row.
INSTANTIATE_TEST_SUITE_P(
    Http, DecodeText,
    ::testing::Values(
        DecodeCase{"empty", "", std::nullopt, ""},
        DecodeCase{"utf8_without_content_type", "caf\xC3\xA9 \xE4\xB8\xAD", std::nullopt, "caf\xC3\xA9 \xE4\xB8\xAD"},
        DecodeCase{"no_charset_is_utf8", "\xC3\xA9", "text/plain", "\xC3\xA9"},
        // byte-order marks win over the label and are removed
        DecodeCase{"utf8_bom", "\xEF\xBB\xBFhi", std::nullopt, "hi"},
        DecodeCase{"utf16le_bom", "\xFF\xFEh\0i\0"s, std::nullopt, "hi"},
        DecodeCase{"utf16be_bom", "\xFE\xFF\0h\0i"s, "text/plain; charset=latin1", "hi"},
        DecodeCase{"utf8_bom_over_label", "\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=iso-8859-1", "\xC3\xA9"},
        DecodeCase{"bom_only_once", "\xEF\xBB\xBF\xEF\xBB\xBF", std::nullopt, "\xEF\xBB\xBF"},
        // labels as browsers read them
        DecodeCase{"latin1_means_windows_1252", "\x80\xE9", "text/html; charset=latin1", "\xE2\x82\xAC\xC3\xA9"},
        DecodeCase{"us_ascii_means_windows_1252", "\xE9", "text/plain; charset=us-ascii", "\xC3\xA9"},
        DecodeCase{"windows_1252_gap_is_c1", "\x81", "text/plain; charset=windows-1252", "\xC2\x81"},
        DecodeCase{"label_case_and_quotes", "\xE9", "Text/Plain; CHARSET=\"ISO-8859-1\"", "\xC3\xA9"},
        DecodeCase{"label_trimmed", "\x82\xA0", "text/plain; charset=\" Shift_JIS \"", "\xE3\x81\x82"},
        DecodeCase{"tab_before_parameter", "\xE9", "text/plain;\tcharset=latin1", "\xC3\xA9"},
        DecodeCase{"utf16_label_is_le", "h\0i\0"s, "text/plain; charset=utf-16", "hi"},
        DecodeCase{"utf16be_label", "\0h\0i"s, "text/plain; charset=UTF-16BE", "hi"},
        DecodeCase{"gb2312_decodes_as_gbk", "\xC4\xE3\xBA\xC3", "text/plain; charset=gb2312", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        DecodeCase{"big5", "\xA4\xA4", "text/plain; charset=big5", "\xE4\xB8\xAD"},
        DecodeCase{"euc_jp", "\xA4\xA2", "text/plain; charset=euc-jp", "\xE3\x81\x82"},
        DecodeCase{"koi8_r", "\xF0\xD2\xC9\xD7\xC5\xD4", "text/plain; charset=koi8-r",
                   "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        DecodeCase{"windows_1251", "\xCF\xF0\xE8", "text/plain; charset=cp1251", "\xD0\x9F\xD1\x80\xD0\xB8"},
        DecodeCase{"iso_8859_2", "\xB1", "text/plain; charset=latin2", "\xC4\x85"},
        DecodeCase{"iso_8859_16", "\xA4\xAA", "text/plain; charset=iso-8859-16", "\xE2\x82\xAC\xC8\x98"},
        DecodeCase{"x_user_defined", "a\x80", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80"},
        DecodeCase{"replacement_label", "abc", "text/plain; charset=iso-2022-kr", kFffd},
        DecodeCase{"replacement_label_empty_body", "", "text/plain; charset=iso-2022-kr", ""},
        DecodeCase{"unknown_label_is_utf8", "\xC3\xA9", "text/plain; charset=klingon", "\xC3\xA9"},
        DecodeCase{"first_charset_wins", "\xE9", "text/plain; charset=latin1; charset=utf-8", "\xC3\xA9"},
        // malformed input: one U+FFFD per maximal ill-formed subpart
        DecodeCase{"utf8_invalid_byte", "a\xFF" "b", std::nullopt, "a" + kFffd + "b"},
        DecodeCase{"utf8_overlong", "\xC0\x80", std::nullopt, kFffd + kFffd},
        DecodeCase{"utf8_surrogate", "\xED\xA0\x80", std::nullopt, kFffd + kFffd + kFffd},
        DecodeCase{"utf8_truncated", "x\xF0\x9F\x98", std::nullopt, "x" + kFffd},
        DecodeCase{"utf16_odd_length", "h\0i"s, "text/plain; charset=utf-16le", "h" + kFffd},
        DecodeCase{"utf16_lone_surrogate", "\x00\xD8" "a\0"s, "text/plain; charset=utf-16le", kFffd + "a"},
        DecodeCase{"shift_jis_truncated", "a\x82", "text/plain; charset=shift_jis", "a" + kFffd},
        // a Content-Type that is not usable leaves UTF-8
        DecodeCase{"content_type_not_ascii", "\xE9", "text/plain; charset=latin1; x=\xC3\xA9", kFffd},
        DecodeCase{"content_type_control", "\xE9", "text/plain; charset=latin1\x01", kFffd},
        DecodeCase{"content_type_without_subtype", "\xE9", "text; charset=latin1", kFffd},
        DecodeCase{"content_type_unterminated_quote", "\xE9", "text/plain; charset=\"latin1", kFffd},
        DecodeCase{"content_type_parameter_without_value", "\xE9", "text/plain; charset", kFffd},
        DecodeCase{"content_type_garbage_after", "\xE9", "text/plain; charset=latin1 x", kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

// Every name that icu_converter_names lists must open in the linked ICU build. A failed open is
// reported through status, and the converter is closed only when one was returned.
TEST(HttpEncodingLabels, EveryConverterNameOpensInIcu) {
  for (std::string_view name : icu_converter_names()) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(std::string(name).c_str(), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << name;
    if (converter != nullptr) ucnv_close(converter);
  }
}

// encoding_for_label trims space, tab and newline around the label and ignores case. A space
// inside the label, as in "latin 1", is kept, so that label finds nothing. An empty label and an
// unsupported one such as utf-7 give an empty result. latin1 maps to the Icu encoding with the
// windows-1252 converter, while UTF8 maps to the built-in Utf8 encoding.
TEST(HttpEncodingLabels, LabelsAreFoundWithoutCaseAndWhiteSpace) {
  auto latin1 = encoding_for_label(" \tLATIN1\n");
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->encoding, Encoding::Icu);
  EXPECT_EQ(latin1->icu_name, "windows-1252");
  ASSERT_TRUE(encoding_for_label("UTF8"));
  EXPECT_EQ(encoding_for_label("UTF8")->encoding, Encoding::Utf8);
  EXPECT_FALSE(encoding_for_label("utf-7"));
  EXPECT_FALSE(encoding_for_label(""));
  EXPECT_FALSE(encoding_for_label("latin 1"));
}

// status_text puts the number first. Any code without a standard phrase gets "<unknown status
// code>", including gaps inside known ranges such as 209, 306 and 419.
TEST(HttpStatusText, StandardPhraseOrUnknown) {
  const std::pair<int, const char*> cases[] = {
      {100, "100 Continue"},         {103, "103 Early Hints"},
      {200, "200 OK"},               {204, "204 No Content"},
      {226, "226 IM Used"},          {308, "308 Permanent Redirect"},
      {401, "401 Unauthorized"},     {403, "403 Forbidden"},
      {404, "404 Not Found"},        {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"}, {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"}, {511, "511 Network Authentication Required"},
      {209, "209 <unknown status code>"}, {299, "299 <unknown status code>"},
      {306, "306 <unknown status code>"}, {419, "419 <unknown status code>"},
      {509, "509 <unknown status code>"}, {599, "599 <unknown status code>"},
  };
  // EXPECT_EQ does not stop the loop, so every wrong code is reported, not only the first.
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

// The text is built in order: the kind's phrase, then " for url (...)" only when a url is present,
// then ": cause" only when a cause is present. The Builder and Body rows have no url, and the
// Redirect row has no cause. decode_error builds an error from a cause alone, under the phrase
// "error decoding response body".
TEST(HttpErrorText, KindThenUrlThenCause) {
  EXPECT_EQ((Error{ErrorKind::Builder, std::nullopt, std::nullopt}).to_string(), "builder error");
  EXPECT_EQ((Error{ErrorKind::Builder, std::nullopt, "failed to parse header value"}).to_string(),
            "builder error: failed to parse header value");
  EXPECT_EQ((Error{ErrorKind::Request, "http://127.0.0.1:1/x", "Connection refused"}).to_string(),
            "error sending request for url (http://127.0.0.1:1/x): Connection refused");
  EXPECT_EQ((Error{ErrorKind::Redirect, "http://h/r", std::nullopt}).to_string(),
            "error following redirect for url (http://h/r)");
  EXPECT_EQ((Error{ErrorKind::Body, std::nullopt, "operation timed out"}).to_string(),
            "request or response body error: operation timed out");
  EXPECT_EQ(decode_error("expected value at line 1 column 1").to_string(),
            "error decoding response body: expected value at line 1 column 1");
}

}  // namespace
}  // namespace vesk::http
