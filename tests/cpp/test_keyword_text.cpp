/*
 * Checks the text helpers behind keyword indexing. They trim exactly the Unicode White_Space
 * characters from both ends of a UTF-8 string, turn metadata into trimmed key and value parts
 * joined by single spaces, and combine a document's trimmed text with that metadata text. Each
 * table is a parameterised suite whose case names become the test names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "utils/keyword.hpp"
#include "utils/text.hpp"

namespace vesk::keyword {
namespace {

struct TrimCase {
  std::string name;
  std::string input;
  std::string expected;
};

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, RemovesExactlyTheWhiteSpaceSet) {
  EXPECT_EQ(text::trim_white_space(GetParam().input), GetParam().expected);
}

std::vector<TrimCase> white_space_cases() {
  // Every Unicode White_Space character, around and inside a word.
  const std::vector<std::pair<std::string, std::string>> spaces = {
      {"tab", "\t"},           {"lf", "\n"},          {"vt", "\v"},          {"ff", "\f"},
      {"cr", "\r"},            {"space", " "},        {"nel", "\u0085"},     {"nbsp", "\u00A0"},
      {"ogham", "\u1680"},     {"en_quad", "\u2000"}, {"hair", "\u200A"},    {"line_sep", "\u2028"},
      {"para_sep", "\u2029"},  {"nnbsp", "\u202F"},   {"mmsp", "\u205F"},    {"ideographic", "\u3000"},
      {"four_per_em", "\u2005"},
  };
  std::vector<TrimCase> cases;
  for (const auto& [name, space] : spaces) {
    // Each case puts two copies of the character before the word, one inside and one after. With
    // tab, "\t\ta\tb\t" must give "a\tb": repeated leading characters go, the inner one stays, and
    // trimming stops at the letters.
    cases.push_back({name, space + space + "a" + space + "b" + space, "a" + space + "b"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(WhiteSpace, TrimWhiteSpace, ::testing::ValuesIn(white_space_cases()),
                         [](const auto& info) { return info.param.name; });

// Characters that sit next to the set's ranges but fall outside them are kept: U+200B just after
// U+200A, and U+2027 just before U+2028. A lone 0x80 byte is kept too, so malformed UTF-8 is not
// taken for space. A string made only of spaces trims to empty.
INSTANTIATE_TEST_SUITE_P(
    NotWhiteSpace, TrimWhiteSpace,
    ::testing::Values(
        TrimCase{"empty", "", ""}, TrimCase{"only_spaces", " \t\u3000\u00A0 ", ""},
        TrimCase{"zero_width_space", "\u200Bx\u200B", "\u200Bx\u200B"},
        TrimCase{"byte_order_mark", "\uFEFFx", "\uFEFFx"},
        TrimCase{"mongolian_vowel_separator", "x\u180E", "x\u180E"},
        TrimCase{"next_to_2000_range", "\u200Bx\u2027", "\u200Bx\u2027"},
        TrimCase{"multibyte_letters_kept", " \u00E9t\u00E9 ", "\u00E9t\u00E9"},
        TrimCase{"lone_continuation_byte", "x\x80", "x\x80"}),
    [](const auto& info) { return info.param.name; });

struct MetadataCase {
  std::string name;
  std::optional<models::Metadata> metadata;
  std::string expected;
};

class MetadataText : public ::testing::TestWithParam<MetadataCase> {};

// Each entry becomes its trimmed key and trimmed value, with one space between them only when both
// are non-empty. An entry that trims to nothing adds nothing, and absent or empty metadata gives
// an empty string. Spaces inside a key or value are kept.
TEST_P(MetadataText, JoinsTrimmedParts) {
  EXPECT_EQ(metadata_to_string(GetParam().metadata), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MetadataText,
    ::testing::Values(MetadataCase{"absent", std::nullopt, ""},
                      MetadataCase{"empty_map", models::Metadata{}, ""},
                      MetadataCase{"key_and_value", models::Metadata{{" city ", "\tParis "}}, "city Paris"},
                      MetadataCase{"blank_value", models::Metadata{{"city", "  "}}, "city"},
                      MetadataCase{"blank_key", models::Metadata{{"\u3000", "Paris"}}, "Paris"},
                      MetadataCase{"both_blank", models::Metadata{{" ", " "}}, ""},
                      MetadataCase{"inner_spaces_kept", models::Metadata{{"a  b", "c d"}}, "a  b c d"}),
    [](const auto& info) { return info.param.name; });

TEST(MetadataText, SeveralEntriesAreSingleSpaceJoinedInMapOrder) {
  // Mixes a full entry with entries that trim to nothing, to a key alone and to a value alone.
  const models::Metadata metadata = {{"city", "Paris"}, {" ", " "}, {"tag", ""}, {"", "blue"}};
  std::vector<std::string> expected_parts;
  // Builds the expectation with the single-entry rule in the map's own iteration order, then joins
  // the non-empty parts with one space.
  for (const auto& [key, value] : metadata) {
    std::string part = std::string(text::trim_white_space(key));
    const std::string trimmed_value(text::trim_white_space(value));
    if (!part.empty() && !trimmed_value.empty()) part += " ";
    part += trimmed_value;
    if (!part.empty()) expected_parts.push_back(part);
  }
  std::string expected;
  for (const auto& part : expected_parts) expected += (expected.empty() ? "" : " ") + part;
  const std::string text = metadata_to_string(metadata);
  EXPECT_EQ(text, expected);
  // Dropped blank parts must not leave a double space behind.
  EXPECT_EQ(text.find("  "), std::string::npos);
}

struct DocumentTextCase {
  std::string name;
  std::string text;
  std::optional<models::Metadata> metadata;
  std::string expected;
};

class DocumentText : public ::testing::TestWithParam<DocumentTextCase> {};

// The trimmed text and the metadata text are joined by one space, with either side dropped when
// empty. A blank text with metadata gives the metadata text alone.
TEST_P(DocumentText, CombinesTextAndMetadata) {
  models::DocumentInfo document{"id", GetParam().text, GetParam().metadata, std::nullopt};
  EXPECT_EQ(collect_document_text(document), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DocumentText,
    ::testing::Values(
        DocumentTextCase{"text_and_metadata", " Red fox ", models::Metadata{{"city", "Paris"}},
                         "Red fox city Paris"},
        DocumentTextCase{"text_only", "  Red fox\n", std::nullopt, "Red fox"},
        DocumentTextCase{"metadata_only", " \t ", models::Metadata{{"city", "Paris"}}, "city Paris"},
        DocumentTextCase{"neither", " ", models::Metadata{{" ", ""}}, ""},
        DocumentTextCase{"empty", "", std::nullopt, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesk::keyword
