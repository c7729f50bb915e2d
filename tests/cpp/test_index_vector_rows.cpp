// A batch's vectors given as one row-major block behave exactly as the same
// vectors given separately.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "test_index_support.hpp"

namespace vesk::index {
namespace {

using namespace testing_support;
using models::VeskModel;

std::vector<float> flatten(const Vectors& rows) {
  std::vector<float> block;
  for (const auto& row : rows) block.insert(block.end(), row.begin(), row.end());
  return block;
}

struct Batch {
  std::vector<models::DocumentInfo> documents;
  Vectors vectors;
};

// New ids, an id repeated in one batch, replacements of stored ids, and a
// batch that appends nothing: every path of the append and its reservation.
const std::vector<Batch> kBatches = {
    {{doc("a", "apple"), doc("b", "banana"), doc("a", "apricot")}, {{1, 2}, {3, 4}, {5, 6}}},
    {{doc("c", "cherry")}, {{7, 8}}},
    {{doc("b", "blueberry"), doc("d", "date"), doc("d", "damson"), doc("e", "elder")},
     {{9, 10}, {11, 12}, {13, 14}, {15, 16}}},
    {{doc("a", "avocado"), doc("c", "citron")}, {{17, 18}, {19, 20}}},
    {{}, {}},
};

class BlockRows : public ::testing::TestWithParam<std::optional<bool>> {};

TEST_P(BlockRows, AddLikeSeparateVectors) {
  std::optional<models::AddDocumentsOptions> options;
  if (GetParam()) options = models::AddDocumentsOptions{GetParam()};
  Index separate("docs", VeskModel::Custom), block("docs", VeskModel::Custom);
  for (const Batch& batch : kBatches) {
    const std::vector<float> floats = flatten(batch.vectors);
    const auto by_rows = separate.add_documents(batch.documents, batch.vectors, options);
    const auto by_block = block.add_documents(batch.documents, VectorRows(floats, batch.vectors.size(), 2), options);
    ASSERT_TRUE(by_rows.ok() && by_block.ok());
    EXPECT_EQ(by_block->added, by_rows->added);
    EXPECT_EQ(by_block->updated, by_rows->updated);
    IndexTestAccess::set_updated_at(separate, kSentinel);
    IndexTestAccess::set_updated_at(block, kSentinel);
    EXPECT_EQ(Snapshot(block).serialized, Snapshot(separate).serialized);
    EXPECT_EQ(Snapshot(block).documents, Snapshot(separate).documents);
  }
}

INSTANTIATE_TEST_SUITE_P(Upsert, BlockRows, ::testing::Values(std::nullopt, true, false));

TEST(BlockRows, RefusedLikeSeparateVectors) {
  Index index("docs", VeskModel::Custom);
  ASSERT_TRUE(index.add_documents({{doc("a", "apple")}}, Vectors{{1, 2}}, std::nullopt).ok());
  IndexTestAccess::set_updated_at(index, kSentinel);
  const Snapshot before(index);
  const std::vector<float> floats = {1, 2, 3, 4, 5, 6};
  const std::vector<models::DocumentInfo> two = {doc("b"), doc("c")};

  const auto empty_rows = index.add_documents(two, VectorRows(std::span(floats).first(0), 2, 0), std::nullopt);
  ASSERT_FALSE(empty_rows.ok());
  EXPECT_EQ(empty_rows.error(), "Embedding vectors must be non-empty");
  const auto other_length = index.add_documents(two, VectorRows(floats, 2, 3), std::nullopt);
  ASSERT_FALSE(other_length.ok());
  EXPECT_EQ(other_length.error(), "Invalid embedding length: expected 2 but received 3.");
  const auto fewer_rows = index.add_documents(two, VectorRows(floats, 1, 2), std::nullopt);
  ASSERT_FALSE(fewer_rows.ok());
  EXPECT_EQ(fewer_rows.error(), "Length of embeddings must match length of docs");
  EXPECT_EQ(Snapshot(index), before);
}

std::vector<std::uint32_t> stored_bits(const Index& index) {
  std::vector<std::uint32_t> bits;
  for (float value : IndexTestAccess::vectors(index).data) bits.push_back(std::bit_cast<std::uint32_t>(value));
  return bits;
}

// A row has one stored form however its floats came: a signalling NaN
// quieted (payload and sign kept), as going through double would leave it.
TEST(BlockRows, StoreSignallingNansQuieted) {
  const std::vector<float> row = {std::bit_cast<float>(0x7f80'0001u), std::bit_cast<float>(0xffa0'0000u),
                                  std::bit_cast<float>(0x7fc0'0002u), -0.0f, 1.5f};
  const std::vector<std::uint32_t> expected = {0x7fc0'0001u, 0xffe0'0000u, 0x7fc0'0002u, 0x8000'0000u,
                                               std::bit_cast<std::uint32_t>(1.5f)};
  Index separate("docs", VeskModel::Custom), block("docs", VeskModel::Custom);
  for (const char* id : {"a", "a", "b"}) {  // appended, replaced, appended
    ASSERT_TRUE(separate.add_documents({{doc(id)}}, Vectors{row}, std::nullopt).ok());
    ASSERT_TRUE(block.add_documents({{doc(id)}}, VectorRows(row, 1, row.size()), std::nullopt).ok());
  }
  std::vector<std::uint32_t> both = expected;
  both.insert(both.end(), expected.begin(), expected.end());
  EXPECT_EQ(stored_bits(separate), both);
  EXPECT_EQ(stored_bits(block), both);
}

}  // namespace
}  // namespace vesk::index
