// The compact SerializedIndex writer and the GetDocumentsOptions writer.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "models/json_forms.hpp"

namespace vesk::models {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Every test shares this name, version, model, dimension 3 and doc ids, so only the embeddings
// vary.
SerializedIndex sample(std::vector<std::vector<float>> embeddings) {
  return SerializedIndex{"idx", "0.6.0", ModelRef{"custom", "0.6.0"}, 3, std::move(embeddings),
                         {"a", "b"}};
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(SerializedIndexWriter, CompactTextInDeclarationOrder) {
  SerializedIndex index = sample({{0.1f, -0.0f, 1e-7f}, {kInf, -kInf, 100.0f}});
  index.name = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é";
  EXPECT_EQ(write_serialized_index(index),
            R"({"name":"q\"b\\s/\b\f\n\r\t\u0001\u001f)"
            "\x7f \xc3\xa9"
            R"(","version":"0.6.0","model":{"id":"custom","version":"0.6.0"},"dimension":3,)"
            R"("embeddings":[[0.1,-0,1e-7],[1e39,-1e39,100]],"docIds":["a","b"]})");
}

// FLT_MAX prints as 3.4028235e38 and -FLT_TRUE_MIN as -1e-45, and integral values such as 123456
// get no fraction.
TEST(SerializedIndexWriter, ExponentsWithoutPlusSignOrLeadingZeros) {
  const auto text = write_serialized_index(sample({{FLT_MAX, -FLT_TRUE_MIN, 1e10f, 1.5e-5f, 123456.0f}}));
  EXPECT_NE(text.find("[3.4028235e38,-1e-45,1e10,1.5e-5,123456]"), std::string::npos) << text;
}

TEST(SerializedIndexWriter, EmptyLists) {
  // An all-empty index must write empty lists and read back equal to the original.
  SerializedIndex index{"", "", ModelRef{}, 0, {}, {}};
  EXPECT_EQ(write_serialized_index(index),
            R"({"name":"","version":"","model":{"id":"","version":""},"dimension":0,)"
            R"("embeddings":[],"docIds":[]})");
  auto back = read_serialized_index(write_serialized_index(index));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, index);
}

TEST(SerializedIndexWriter, EdgeFloatsReadBackBitForBit) {
  const std::vector<float> edges = {0.0f,     -0.0f,    FLT_MIN,  -FLT_MIN, FLT_MAX, -FLT_MAX,
                                    FLT_TRUE_MIN, -FLT_TRUE_MIN, 1.17549421e-38f /* subnormal */,
                                    kInf,     -kInf,    1.0f,     16777216.0f, 0.3f, 1e10f,
                                    // shortest text 7.038531e-26 reads back as the next float
                                    std::bit_cast<float>(0x15ae43fdu)};
  // The second, empty row checks that an empty embedding comes back as an empty list.
  SerializedIndex index = sample({edges, {}});
  auto back = read_serialized_index(write_serialized_index(index));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->embeddings.size(), 2u);
  ASSERT_EQ(back->embeddings[0].size(), edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i)
    EXPECT_EQ(bits(back->embeddings[0][i]), bits(edges[i])) << edges[i];
  EXPECT_TRUE(back->embeddings[1].empty());
  EXPECT_EQ(back->doc_ids, index.doc_ids);
}

// Mismatches are counted instead of asserted one by one, so a failure reports how many of the
// 20,000 values differ without flooding the output.
TEST(SerializedIndexWriter, RandomFiniteFloatsReadBackBitForBit) {
  std::mt19937 rng(12345);
  std::vector<float> values;
  while (values.size() < 20000) {
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(f)) values.push_back(f);
  }
  auto back = read_serialized_index(write_serialized_index(sample({values})));
  ASSERT_TRUE(back) << back.error();
  const auto& read = back->embeddings.at(0);
  ASSERT_EQ(read.size(), values.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < values.size(); ++i) mismatches += bits(read[i]) != bits(values[i]);
  EXPECT_EQ(mismatches, 0u);
}

// Default options have no docIds and write {}, an empty list writes [], and a listed one keeps its
// order and duplicates.
TEST(GetDocumentsOptionsWriter, AbsentEmptyAndListed) {
  EXPECT_EQ(to_json(GetDocumentsOptions{}).dump(), "{}");
  EXPECT_EQ(to_json(GetDocumentsOptions{std::vector<std::string>{}}).dump(), R"({"docIds":[]})");
  EXPECT_EQ(to_json(GetDocumentsOptions{std::vector<std::string>{"b", "a", "b"}}).dump(),
            R"({"docIds":["b","a","b"]})");
}

}  // namespace
}  // namespace vesk::models
