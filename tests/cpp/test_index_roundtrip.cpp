/*
 * Checks that vectors pass bit for bit through this chain: Index, SerializedIndex, binary bytes,
 * SerializedIndex read back, then a second Index. Ids, dimension, name, model and documents must
 * survive as well. Each vector row holds one document's components. Row 0 holds hand-picked edge
 * values and 200 more rows hold random bit patterns.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "utils/binary.hpp"

namespace vesk::index {
namespace {

// Flattens every component to its bit pattern, so equality tells -0.0 from 0.0 and compares
// infinities and subnormals exactly.
std::vector<std::uint32_t> bits_of(const std::vector<std::vector<float>>& vectors) {
  std::vector<std::uint32_t> out;
  for (const auto& v : vectors)
    for (float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
  return out;
}

// Index -> SerializedIndex -> version-1 bytes -> SerializedIndex -> Index
// keeps every vector bit for bit, awkward values included.
TEST(IndexRoundTrip, VectorsSurviveTheBinaryBitForBit) {
  using Limits = std::numeric_limits<float>;
  // Holds signed zeros, the smallest subnormal, the largest finite values and infinities.
  // 16777217.0f is already 16777216 as a float, because 2^24 + 1 needs 25 significant bits.
  const std::vector<float> awkward{0.1f,           -0.0f,         0.0f,          Limits::denorm_min(),
                                   -Limits::min(), Limits::max(), -Limits::max(), Limits::infinity(),
                                   -Limits::infinity(), 1.0f / 3.0f, 16777217.0f,  1e-38f};
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::uint32_t> any_bits;

  const std::size_t dimension = awkward.size();
  Index original("round trip", models::VeskModel::Custom);
  std::vector<models::DocumentInfo> docs;
  std::vector<std::vector<float>> vectors{awkward};
  docs.push_back({"awkward", "edge values", std::nullopt, std::nullopt});
  for (int i = 0; i < 200; ++i) {
    std::vector<float> v(dimension);
    for (auto& x : v) {
      // Redraws while the value is NaN, since only NaN compares unequal to itself. Every other
      // pattern is kept, including subnormals and infinities.
      do x = std::bit_cast<float>(any_bits(rng));
      while (x != x);  // every bit pattern but NaN
    }
    vectors.push_back(std::move(v));
    docs.push_back({"doc-" + std::to_string(i), "text " + std::to_string(i),
                    models::Metadata{{"i", std::to_string(i)}}, std::nullopt});
  }
  ASSERT_TRUE(original.add_documents(docs, vectors, std::nullopt).ok());

  const auto serialized = original.serialize();
  const auto bytes = binary::serialize_to_binary(serialized);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const auto read = binary::deserialize_from_binary(*bytes);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  // The first row is the awkward vector, matching docs[0], so the comparison also checks row
  // order.
  EXPECT_EQ(bits_of(read->embeddings), bits_of(vectors));
  EXPECT_EQ(read->doc_ids, serialized.doc_ids);
  EXPECT_EQ(read->dimension, dimension);

  // Made with another name and the Compact model. The checks below show deserialize takes both
  // from the serialized data rather than keeping its own.
  Index restored("other", models::VeskModel::Compact);
  ASSERT_TRUE(restored.deserialize(*read, original.get_documents(std::nullopt)).ok());
  // Serializing the restored index again must give the same bits, not just reading it back once.
  EXPECT_EQ(bits_of(restored.serialize().embeddings), bits_of(vectors));
  EXPECT_EQ(restored.get_info().name, "round trip");
  EXPECT_EQ(restored.model(), models::VeskModel::Custom);
  EXPECT_EQ(restored.get_documents(std::nullopt), original.get_documents(std::nullopt));
}

}  // namespace
}  // namespace vesk::index
