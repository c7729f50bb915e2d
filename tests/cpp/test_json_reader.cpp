// Failure texts and positions of the JSON readers, and the values they read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "models/json_forms.hpp"

namespace vesk::models {
namespace {

enum class Target { Info, InfoList, Documents, Serialized, Meta };

// Returns the reader's error text, or an empty string when the text reads. A case expecting ""
// therefore asserts success.
std::string failure_of(Target target, std::string_view text) {
  auto message = [](const auto& result) { return result ? std::string() : result.error(); };
  switch (target) {
    case Target::Info: return message(read_index_info(text));
    case Target::InfoList: return message(read_index_info_list(text));
    case Target::Documents: return message(read_document_list(text));
    case Target::Serialized: return message(read_serialized_index(text));
    case Target::Meta: return message(read_serialized_index_meta(text));
  }
  // Reached only for a value outside the five enumerators.
  return {};
}

// A complete, valid IndexInfo object that info_with edits one value at a time.
constexpr std::string_view kInfo =
    R"({"id":"i","name":"n","version":"v","status":"Ready","docCount":3,)"
    R"("createdAt":"c","updatedAt":"u","model":{"id":"m","version":"1"}})";

// kInfo with the value of `key` replaced (value text starting at column 63
// for docCount, 44 for status, 105 for model).
std::string info_with(std::string_view key, std::string_view old_value, std::string_view value) {
  std::string text(kInfo);
  std::string from = "\"" + std::string(key) + "\":" + std::string(old_value);
  // Replaces only the first occurrence of "key":old, so that pair must be unique and present. If
  // it is absent, find yields npos and replace throws std::out_of_range. old_value may take in the
  // following comma, as in BareFractionPoint, so that a `}` follows the number directly.
  text.replace(text.find(from), from.size(), "\"" + std::string(key) + "\":" + std::string(value));
  return text;
}

std::string doc_list(std::string_view extra) {
  // extra begins with its own comma and adds fields after id and text.
  return R"([{"id":"a","text":"t")" + std::string(extra) + "}]";
}

// name becomes the test's suffix. An empty message means the text must read without error.
struct FailureCase {
  const char* name;
  Target target;
  std::string text;
  std::string message;
};

class ReaderFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReaderFailures, MessageAndPosition) {
  const auto& c = GetParam();
  EXPECT_EQ(failure_of(c.target, c.text), c.message) << c.text;
}

// Uses each case's own name as the gtest suffix, so names must be unique alphanumeric words within
// one instantiation.
std::string case_name(const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; }

const std::string kVariants = "expected one of `NotStarted`, `Building`, `Ready`, `Failed`";

INSTANTIATE_TEST_SUITE_P(
    Syntax, ReaderFailures,
    ::testing::Values(
        FailureCase{"Empty", Target::InfoList, "", "EOF while parsing a value at line 1 column 0"},
        FailureCase{"OnlySpace", Target::InfoList, "  ", "EOF while parsing a value at line 1 column 2"},
        FailureCase{"Trailing", Target::InfoList, "[]x", "trailing characters at line 1 column 3"},
        FailureCase{"TrailingNextLine", Target::InfoList, "[] \n x",
                    "trailing characters at line 2 column 2"},
        FailureCase{"SurroundingSpaceReads", Target::InfoList, " \t\r\n[ ] \n", ""},
        FailureCase{"OpenList", Target::InfoList, "[", "EOF while parsing a list at line 1 column 1"},
        FailureCase{"UnclosedList", Target::Documents, R"([{"id":"a","text":"b"})",
                    "EOF while parsing a list at line 1 column 22"},
        FailureCase{"UnclosedObject", Target::Documents, R"([{"id":"a")",
                    "EOF while parsing an object at line 1 column 10"},
        FailureCase{"MissingValue", Target::Documents, R"([{"id":)",
                    "EOF while parsing a value at line 1 column 7"},
        FailureCase{"MissingComma", Target::Documents, R"([{"id":"a" "text":"b"}])",
                    "expected `,` or `}` at line 1 column 12"},
        FailureCase{"MissingColon", Target::Documents, R"([{"id" "a"}])",
                    "expected `:` at line 1 column 8"},
        FailureCase{"NumberKey", Target::Documents, "[{1:2}]", "key must be a string at line 1 column 3"},
        FailureCase{"TrailingCommaObject", Target::Documents, R"([{"id":"a",}])",
                    "trailing comma at line 1 column 12"},
        FailureCase{"TrailingCommaList", Target::Documents, R"([{"id":"a","text":"b"},])",
                    "trailing comma at line 1 column 24"},
        FailureCase{"ListMissingComma", Target::Serialized,
                    R"({"name":"n","version":"v","model":{"id":"m","version":"1"},"dimension":0,)"
                    R"("embeddings":[],"docIds":["a" "b"]})",
                    "expected `,` or `]` at line 1 column 104"},
        FailureCase{"BadLiteral", Target::InfoList, "nulx", "expected ident at line 1 column 4"},
        FailureCase{"ShortLiteral", Target::InfoList, "nul", "EOF while parsing a value at line 1 column 3"},
        FailureCase{"NotAValue", Target::InfoList, "[}", "expected value at line 1 column 2"}),
    case_name);

// The string under test is the document's text, starting at column 20.
std::string doc_text(std::string_view raw) {
  // The raw "a\x01" puts the control byte at column 21, the column the error names.
  return R"([{"id":"a","text":")" + std::string(raw) + R"("}])";
}

INSTANTIATE_TEST_SUITE_P(
    Strings, ReaderFailures,
    ::testing::Values(
        FailureCase{"ControlCharacter", Target::Documents, doc_text("a\x01"),
                    "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
        FailureCase{"InvalidEscape", Target::Documents, doc_text(R"(\q)"),
                    "invalid escape at line 1 column 21"},
        FailureCase{"BadHexDigit", Target::Documents, doc_text(R"(\u12G4)"),
                    "invalid escape at line 1 column 25"},
        FailureCase{"LoneTrailingSurrogate", Target::Documents, doc_text(R"(\uDC00)"),
                    "lone leading surrogate in hex escape at line 1 column 25"},
        FailureCase{"LeadingSurrogateAlone", Target::Documents, doc_text(R"(\uD800x)"),
                    "unexpected end of hex escape at line 1 column 26"},
        FailureCase{"LeadingSurrogateThenOther", Target::Documents, doc_text(R"(\uD800\u0041)"),
                    "lone leading surrogate in hex escape at line 1 column 31"},
        FailureCase{"InvalidUtf8", Target::Documents, doc_text("a\xff"),
                    "invalid unicode code point at line 1 column 22"},
        FailureCase{"Overlong", Target::Documents, doc_text("\xc0\xaf"),
                    "invalid unicode code point at line 1 column 22"},
        FailureCase{"UnterminatedString", Target::Documents, R"([{"id":"abc)",
                    "EOF while parsing a string at line 1 column 11"},
        FailureCase{"ShortHexEscape", Target::Documents, R"([{"id":"\u12)",
                    "EOF while parsing a string at line 1 column 12"}),
    case_name);

// A missing field is reported at the object's closing brace. For "{}" that is column 2, and
// MissingDocCount's final brace is column 117. The first absent field is named: id for an empty
// object. A duplicate is named at its key's closing quote, column 14 in {"id":"a","id":"b"}.
INSTANTIATE_TEST_SUITE_P(
    Records, ReaderFailures,
    ::testing::Values(
        FailureCase{"EmptyObjectNamesFirstKey", Target::Info, "{}",
                    "missing field `id` at line 1 column 2"},
        FailureCase{"MissingDocCount", Target::Info,
                    R"({"id":"i","name":"n","version":"v","status":"Ready",)"
                    R"("createdAt":"c","updatedAt":"u","model":{"id":"m","version":"1"}})",
                    "missing field `docCount` at line 1 column 117"},
        FailureCase{"MissingInNested", Target::Info,
                    info_with("model", R"({"id":"m","version":"1"})", R"({"id":"m"})"),
                    "missing field `version` at line 1 column 115"},
        FailureCase{"Duplicate", Target::Info, R"({"id":"a","id":"b"})",
                    "duplicate field `id` at line 1 column 14"},
        FailureCase{"DuplicateOptionalAfterNull", Target::Documents,
                    R"([{"id":"a","text":"t","embedding":null,"embedding":[1]}])",
                    "duplicate field `embedding` at line 1 column 50"},
        FailureCase{"ArrayTooShort", Target::Info, R"(["i","n","v","Ready",3,"c","u"])",
                    "invalid length 7, expected struct IndexInfo with 8 elements at line 1 column 31"},
        FailureCase{"ArrayTooLong", Target::Info,
                    R"(["i","n","v","Ready",3,"c","u",{"id":"m","version":"1"},"x"])",
                    "trailing characters at line 1 column 57"},
        FailureCase{"ArrayOptionalsStillCount", Target::Documents, R"([["a","t"]])",
                    "invalid length 2, expected struct DocumentInfo with 4 elements at line 1 column 10"},
        FailureCase{"RecordAsString", Target::Info, R"("x")",
                    "invalid type: string \"x\", expected struct IndexInfo at line 1 column 3"},
        FailureCase{"NestedAsString", Target::Info, info_with("model", R"({"id":"m","version":"1"})", R"("m")"),
                    "invalid type: string \"m\", expected struct ModelRef at line 1 column 108"},
        FailureCase{"ListAsObject", Target::Documents, "{}",
                    "invalid type: map, expected a sequence at line 1 column 0"},
        FailureCase{"TextAsNumber", Target::Documents, R"([{"id":5}])",
                    "invalid type: integer `5`, expected a string at line 1 column 8"},
        FailureCase{"UnknownKeyMalformed", Target::Documents, R"([{"zz":[1,}])",
                    "expected value at line 1 column 11"},
        FailureCase{"SkippedTrailingCommaInList", Target::Documents, R"([{"zz":[1,],"id":"a","text":"t"}])",
                    "expected value at line 1 column 11"},
        FailureCase{"SkippedTrailingCommaInObject", Target::Documents, R"([{"zz":{"a":1,},"id":"a","text":"t"}])",
                    "key must be a string at line 1 column 15"},
        FailureCase{"SkippedDeepNestingReads", Target::Documents,
                    "[{\"zz\":" + std::string(5000, '[') + std::string(5000, ']') + R"(,"id":"a","text":"t"}])",
                    ""},
        FailureCase{"SkippedDeepNestingUnclosed", Target::Documents,
                    "[{\"zz\":" + std::string(5000, '[') + std::string(4999, ']'),
                    "EOF while parsing a list at line 1 column 10006"}),
    case_name);

// A u64 field rejects negative integers as an invalid value. Any number with a fraction or
// exponent, even 3.0, 1e2 or -0, is reported as a floating point. 2^64 overflows u64 and is
// printed as the nearest double.
INSTANTIATE_TEST_SUITE_P(
    Values, ReaderFailures,
    ::testing::Values(
        FailureCase{"NegativeCount", Target::Info, info_with("docCount", "3", "-1"),
                    "invalid value: integer `-1`, expected u64 at line 1 column 65"},
        FailureCase{"WholeFloatCount", Target::Info, info_with("docCount", "3", "3.0"),
                    "invalid type: floating point `3.0`, expected u64 at line 1 column 66"},
        FailureCase{"ExponentCount", Target::Info, info_with("docCount", "3", "1e2"),
                    "invalid type: floating point `100.0`, expected u64 at line 1 column 66"},
        FailureCase{"NegativeZeroCount", Target::Info, info_with("docCount", "3", "-0"),
                    "invalid type: floating point `-0.0`, expected u64 at line 1 column 65"},
        FailureCase{"TooLargeCount", Target::Info, info_with("docCount", "3", "18446744073709551616"),
                    "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 83"},
        FailureCase{"LargeExponentCount", Target::Info, info_with("docCount", "3", "1e20"),
                    "invalid type: floating point `100000000000000000000.0`, expected u64 at line 1 column 67"},
        FailureCase{"SmallFractionCount", Target::Info, info_with("docCount", "3", "1.5e-7"),
                    "invalid type: floating point `0.00000015`, expected u64 at line 1 column 69"},
        FailureCase{"StringCount", Target::Info, info_with("docCount", "3", R"("3")"),
                    "invalid type: string \"3\", expected u64 at line 1 column 66"},
        FailureCase{"LeadingZero", Target::Info, info_with("docCount", "3", "01"),
                    "invalid number at line 1 column 65"},
        FailureCase{"BareFractionPoint", Target::Info, info_with("docCount", "3,", "1.}"),
                    "invalid number at line 1 column 66"},
        FailureCase{"BareExponent", Target::Info, info_with("docCount", "3,", "1e}"),
                    "invalid number at line 1 column 66"},
        FailureCase{"BareMinus", Target::Info, info_with("docCount", "3", "-"),
                    "invalid number at line 1 column 65"},
        FailureCase{"NullComponent", Target::Documents, doc_list(R"(,"embedding":[1,null])"),
                    "invalid type: null, expected f32 at line 1 column 41"},
        FailureCase{"HugeComponent", Target::Documents, doc_list(R"(,"embedding":[1e400])"),
                    "number out of range at line 1 column 40"},
        FailureCase{"EmbeddingAsString", Target::Documents, doc_list(R"(,"embedding":"x")"),
                    "invalid type: string \"x\", expected a sequence at line 1 column 37"},
        FailureCase{"MetadataNumber", Target::Documents, doc_list(R"(,"metadata":{"k":1})"),
                    "invalid type: integer `1`, expected a string at line 1 column 39"},
        FailureCase{"MetadataList", Target::Documents, doc_list(R"(,"metadata":[])"),
                    "invalid type: sequence, expected a map at line 1 column 33"},
        FailureCase{"LowerCaseStatus", Target::Info, info_with("status", R"("Ready")", R"("ready")"),
                    "unknown variant `ready`, " + kVariants + " at line 1 column 51"},
        FailureCase{"NumberStatus", Target::Info, info_with("status", R"("Ready")", "2"),
                    "expected value at line 1 column 45"},
        FailureCase{"StatusObjectNotNull", Target::Info, info_with("status", R"("Ready")", R"({"Ready":1})"),
                    "invalid type: integer `1`, expected unit at line 1 column 54"},
        FailureCase{"StatusObjectNumberKey", Target::Info, info_with("status", R"("Ready")", "{1:null}"),
                    "invalid type: integer `1`, expected variant identifier at line 1 column 46"},
        FailureCase{"StatusObjectTwoKeys", Target::Info,
                    info_with("status", R"("Ready")", R"({"Ready":null,"x":1})"),
                    "expected value at line 1 column 57"}),
    case_name);

// ---------------------------------------------------------------- values read

TEST(ReaderValues, DocumentOptionalFields) {
  auto docs = read_document_list(
      R"([{"id":"a","text":"t"},{"id":"b","text":"u","metadata":{},"embedding":null}])");
  ASSERT_TRUE(docs) << docs.error();
  ASSERT_EQ(docs->size(), 2u);
  // An absent field and an explicit null both leave embedding empty. Metadata given as {} is
  // present but empty, unlike an absent one.
  EXPECT_FALSE((*docs)[0].metadata.has_value());
  EXPECT_FALSE((*docs)[0].embedding.has_value());
  ASSERT_TRUE((*docs)[1].metadata.has_value());
  EXPECT_TRUE((*docs)[1].metadata->empty());
  EXPECT_FALSE((*docs)[1].embedding.has_value());
}

TEST(ReaderValues, EmbeddingNumbersNarrowToFloat) {
  // The checks below read as follows. 1e39 and -1e39 exceed float range and become ±infinity.
  // 16777217 = 2^24 + 1 lies midway between floats and goes to the even 16777216. 1e-50 underflows
  // to 0. -1.5e-400 is below double range yet reads as -0, keeping its sign, while 1e400 fails.
  auto docs = read_document_list(doc_list(R"(,"embedding":[1,2.5,1e39,-1e39,-0,16777217,1e-50,-1.5e-400])"));
  ASSERT_TRUE(docs) << docs.error();
  const auto& e = *(*docs)[0].embedding;
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e[0], 1.0f);
  EXPECT_EQ(e[1], 2.5f);
  EXPECT_EQ(e[2], std::numeric_limits<float>::infinity());
  EXPECT_EQ(e[3], -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(e[4] == 0.0f && std::signbit(e[4]));
  EXPECT_EQ(e[5], 16777216.0f);
  EXPECT_EQ(e[6], 0.0f);
  EXPECT_TRUE(e[7] == 0.0f && std::signbit(e[7]));
}

// Integers are rounded once, to the nearest float, however many digits they
// have; 2^70 + 2^46 + 1 lies just above the midpoint of two floats, and
// 2^128 - 2^103 is the midpoint above the largest float.
TEST(ReaderValues, LongIntegerComponentsRoundOnceToNearest) {
  auto docs = read_document_list(doc_list(
      R"(,"embedding":[1180591691086155481089,-1180591691086155481089,)"
      R"(340282356779733661637539395458142568447,340282356779733661637539395458142568448])"));
  ASSERT_TRUE(docs) << docs.error();
  const auto& e = *(*docs)[0].embedding;
  ASSERT_EQ(e.size(), 4u);
  // Floats near 2^70 are 2^47 apart, so 2^70 + 2^46 + 1 lies just above their midpoint and rounds
  // up to 0x1.000002p70. Rounding through double first would drop the +1, leaving the exact
  // midpoint, which ties down to 2^70.
  EXPECT_EQ(e[0], 0x1.000002p70f);
  EXPECT_EQ(e[1], -0x1.000002p70f);
  EXPECT_EQ(e[2], std::numeric_limits<float>::max());
  // The midpoint itself ties to even. Float max has an odd significand, so the tie goes up to
  // 2^128, which is infinity.
  EXPECT_EQ(e[3], std::numeric_limits<float>::infinity());
}

TEST(ReaderValues, MetadataRepeatedKeyKeepsLast) {
  // Repeated metadata keys are allowed, the last one winning, unlike struct fields, which fail as
  // duplicates. The escaped pair of surrogates decodes into a single four-byte UTF-8 sequence.
  auto docs = read_document_list(doc_list(R"(,"metadata":{"k":"one","k":"two","\u00e9":"\ud83d\ude00"})"));
  ASSERT_TRUE(docs) << docs.error();
  const auto& m = *(*docs)[0].metadata;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("k"), "two");
  EXPECT_EQ(m.at("\xc3\xa9"), "\xf0\x9f\x98\x80");
}

TEST(ReaderValues, IndexInfoObjectArrayAndUnknownKeys) {
  // Unknown keys are skipped before and after the fields. A lone surrogate inside a skipped string
  // is accepted, though LeadingSurrogateAlone fails in a read field. The status uses its one-key
  // object form and the model its array form.
  auto object = read_index_info(
      R"({"extra":{"a":[1,{"b":null}],"c":"\ud800"},"id":"i","name":"n","version":"v",)"
      R"("status":{"Ready":null},"docCount":0,"createdAt":"c","updatedAt":"u",)"
      R"("model":["m","1"],"more":-1.5e3})");
  ASSERT_TRUE(object) << object.error();
  auto array = read_index_info(R"(["i","n","v","Ready",0,"c","u",{"id":"m","version":"1"}])");
  ASSERT_TRUE(array) << array.error();
  IndexInfo expected{"i", "n", "v", IndexStatus::Ready, 0, "c", "u", ModelRef{"m", "1"}};
  EXPECT_EQ(*object, expected);
  EXPECT_EQ(*array, expected);

  // The largest u64 still reads exactly, one below the 2^64 of TooLargeCount.
  auto max = read_index_info(info_with("docCount", "3", "18446744073709551615"));
  ASSERT_TRUE(max) << max.error();
  EXPECT_EQ(max->doc_count, std::numeric_limits<std::uint64_t>::max());
}

TEST(ReaderValues, EveryStatusName) {
  const std::pair<const char*, IndexStatus> names[] = {{"NotStarted", IndexStatus::NotStarted},
                                                       {"Building", IndexStatus::Building},
                                                       {"Ready", IndexStatus::Ready},
                                                       {"Failed", IndexStatus::Failed}};
  for (const auto& [name, status] : names) {
    // Each name replaces "Ready" in kInfo, so the other fields stay valid.
    auto info = read_index_info(info_with("status", R"("Ready")", "\"" + std::string(name) + "\""));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->status, status);
  }
}

TEST(ReaderValues, EmptyDocumentsList) {
  // Whitespace around an empty list reads as zero documents.
  auto docs = read_document_list(" [ ] ");
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_TRUE(docs->empty());
}

TEST(ReaderValues, StringEscapes) {
  auto docs = read_document_list(R"([{"id":"\"\\\/\b\f\n\r\t\u0000\u00ff","text":""}])");
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_EQ((*docs)[0].id, std::string("\"\\/\b\f\n\r\t\0\xc3\xbf", 11));
}

}  // namespace
}  // namespace vesk::models
