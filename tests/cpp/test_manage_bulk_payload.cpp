// The embedding checks of index creation and the bulk payload, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "manage/bulk_payload.hpp"

namespace vesk::manage::helpers {
namespace {

using models::DocumentInfo;

// Builds a document with text "text", no metadata and an optional embedding.
DocumentInfo doc(std::string id, std::optional<std::vector<float>> embedding = std::nullopt) {
  return {std::move(id), "text", std::nullopt, std::move(embedding)};
}

struct DimensionCase {
  const char* name;
  std::vector<DocumentInfo> docs;
  std::string model;
  std::variant<std::uint64_t, std::string> outcome;  // the dimension or the error text
};

class ResolveDimension : public ::testing::TestWithParam<DimensionCase> {};

// Each case expects either the resolved dimension or a ValidationError with exactly the given
// text.
TEST_P(ResolveDimension, DimensionOrValidationError) {
  const auto& c = GetParam();
  auto dimension = resolve_embedding_dimension(c.docs, c.model);
  if (const auto* expected = std::get_if<std::uint64_t>(&c.outcome)) {
    ASSERT_TRUE(dimension.ok()) << dimension.error().to_string();
    EXPECT_EQ(*dimension, *expected);
  } else {
    ASSERT_FALSE(dimension.ok());
    EXPECT_TRUE(dimension.error().is<cloud::ValidationError>());
    EXPECT_EQ(dimension.error().to_string(), std::get<std::string>(c.outcome));
  }
}

const std::vector<float> k384(384, 0.5f), k512(512, 0.5f);

// Only the exact name custom requires embeddings; CUSTOM does not, and custom with no documents
// fails. An empty vector counts as an embedding, so one empty and one absent is mixed, while two
// empty give dimension 0. The first document whose length differs from the first one's is named,
// here c with 512, before d is reached. For a model other than custom, the dimension still comes
// from the embeddings.
INSTANTIATE_TEST_SUITE_P(
    Manage, ResolveDimension,
    ::testing::Values(
        DimensionCase{"NoDocumentsCustom", {}, "custom",
                      "Validation error: Model 'custom' requires all documents to have embeddings"},
        DimensionCase{"NoDocumentsOtherModel", {}, "vesk-compact", std::uint64_t{0}},
        DimensionCase{"NoEmbeddingsCustomInOtherCase", {doc("a")}, "CUSTOM", std::uint64_t{0}},
        DimensionCase{"NoEmbeddingsCustom", {doc("a"), doc("b")}, "custom",
                      "Validation error: Model 'custom' requires all documents to have embeddings"},
        DimensionCase{"Mixed", {doc("a", std::vector<float>{1}), doc("b")}, "vesk-compact",
                      "Validation error: Mixed embeddings: either all documents must have embeddings or none"},
        DimensionCase{"MixedEmptyCounts", {doc("a"), doc("b", std::vector<float>{})}, "custom",
                      "Validation error: Mixed embeddings: either all documents must have embeddings or none"},
        DimensionCase{"FirstDifferenceNamed", {doc("a", k384), doc("b", k384), doc("c", k512), doc("d", {{1.0f}})},
                      "vesk-compact", "Validation error: Inconsistent embedding dimensions: expected 384, got 512 in doc 'c'"},
        DimensionCase{"ModelPresetNotChecked", {doc("a", k512)}, "vesk-compact", std::uint64_t{512}},
        DimensionCase{"AllEmptyWithCustom", {doc("a", std::vector<float>{}), doc("b", std::vector<float>{})}, "custom",
                      std::uint64_t{0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Turns each value below 256 into one char of the result.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out += static_cast<char>(v);
  return out;
}

TEST(BulkPayload, WorkedExampleByteForByte) {
  std::vector<DocumentInfo> docs{{"a", "b", std::nullopt, std::vector<float>{0.5f, 1.0f}},
                                 {"c", "d", std::nullopt, std::vector<float>{-2.0f, 0.25f}}};
  auto payload = serialize_bulk_payload(docs, 2);
  ASSERT_TRUE(payload.ok()) << payload.error().to_string();
  // The 20-byte header carries the document count at byte 8, the dimension at byte 12 and the JSON
  // length at byte 16. Then come 45 bytes of JSON and the 2 × 2 components as 4-byte floats, so 20
  // + 45 + 16 = 81 bytes.
  const std::string expected =
      bytes({0x56, 0x45, 0x53, 0x4B, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0x2D, 0, 0, 0}) +
      R"([{"id":"a","text":"b"},{"id":"c","text":"d"}])" +
      bytes({0, 0, 0, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0x80, 0x3E});
  EXPECT_EQ(payload->size(), 81u);
  EXPECT_EQ(*payload, expected);
}

TEST(BulkPayload, NoDocumentsIsTheHeaderAndAnEmptyArray) {
  auto payload = serialize_bulk_payload({}, 0);
  ASSERT_TRUE(payload.ok());
  // An empty document list still gets the full header, with JSON length 2 for the "[]" that
  // follows: 22 bytes in all.
  EXPECT_EQ(*payload, bytes({0x56, 0x45, 0x53, 0x4B, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}) + "[]");
  EXPECT_EQ(payload->size(), 22u);
}

TEST(BulkPayload, MetadataSortedEscapedAndVectorsKeptAsTheyAre) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<DocumentInfo> docs{
      {"x\"1", "line\nbreak", models::Metadata{{"b", "2"}, {"B", "1"}, {"a", "é"}}, std::vector<float>{nan, -inf}},
      {"y", "", models::Metadata{}, std::vector<float>{0.1f, -0.0f}}};
  auto payload = serialize_bulk_payload(docs, 2);
  ASSERT_TRUE(payload.ok());
  // Metadata keys come out sorted by byte value (B before a before b). Quotes and newlines are
  // escaped, and é is written as it is.
  const std::string json =
      R"([{"id":"x\"1","metadata":{"B":"1","a":"é","b":"2"},"text":"line\nbreak"},{"id":"y","metadata":{},"text":""}])";
  // The size is the header, then the JSON, then two documents of two 4-byte floats each.
  ASSERT_EQ(payload->size(), 20 + json.size() + 16);
  EXPECT_EQ(payload->substr(20, json.size()), json);
  // This JSON is shorter than 256 bytes, so its whole length fits the first byte of the length
  // field.
  EXPECT_EQ(static_cast<unsigned char>((*payload)[16]), json.size());
  std::vector<float> block(4);
  std::memcpy(block.data(), payload->data() + 20 + json.size(), 16);
  // The raw float block keeps NaN, -inf and the sign of -0.0.
  EXPECT_TRUE(std::isnan(block[0]));
  EXPECT_EQ(block[1], -inf);
  EXPECT_EQ(block[2], 0.1f);
  EXPECT_TRUE(std::signbit(block[3]));
}

TEST(BulkPayload, DimensionZeroWritesNoVectorBlock) {
  std::vector<DocumentInfo> docs{doc("a", std::vector<float>{}), doc("b", std::vector<float>{})};
  auto payload = serialize_bulk_payload(docs, 0);
  ASSERT_TRUE(payload.ok());
  const std::string json = R"([{"id":"a","text":"text"},{"id":"b","text":"text"}])";
  // Bytes 8 to 15 hold count 2 and dimension 0, and the payload ends with the JSON, with no float
  // block.
  EXPECT_EQ(payload->substr(8, 8), bytes({2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(payload->substr(20), json);
}

TEST(BulkPayload, HeaderFieldsMustFitTheir32Bits) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The three arguments are the document count, the dimension and the JSON length. 2^32 − 1 fits
  // each field; one more fails with an error naming that field.
  EXPECT_TRUE(check_header_fields(kMax, kMax, kMax).ok());
  auto count = check_header_fields(kMax + 1, 0, 0);
  ASSERT_FALSE(count.ok());
  EXPECT_TRUE(count.error().is<cloud::ValidationError>());
  EXPECT_EQ(count.error().to_string(),
            "Validation error: Document count 4294967296 does not fit the bulk payload (at most 4294967295)");
  auto dimension = check_header_fields(1, kMax + 1, 0);
  ASSERT_FALSE(dimension.ok());
  EXPECT_EQ(dimension.error().to_string(),
            "Validation error: Embedding dimension 4294967296 does not fit the bulk payload (at most 4294967295)");
  auto json = check_header_fields(1, 1, kMax + 1);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().to_string(),
            "Validation error: JSON length 4294967296 does not fit the bulk payload (at most 4294967295)");
}

}  // namespace
}  // namespace vesk::manage::helpers
