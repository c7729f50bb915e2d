// A batch's vectors given as one row-major block behave exactly as the same
// vectors given separately.

#include <gtest/gtest.h>

#include <bit>
#include <string>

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

// A NaN anywhere in a row (in the scan's vector part or its tail) is named
// by its row and component, whichever way the rows came, and stores nothing.
TEST(BlockRows, NanNamedWhereItStands) {
  constexpr std::size_t kRows = 2, kLength = 9;
  const std::vector<models::DocumentInfo> two = {doc("a"), doc("b")};
  for (std::size_t at = 0; at < kRows * kLength; ++at) {
    std::vector<float> floats(kRows * kLength, 1.0f);
    floats[at] = std::bit_cast<float>(0xff80'0001u);  // a signalling NaN with its sign bit set
    Vectors separate_rows = {{floats.begin(), floats.begin() + kLength}, {floats.begin() + kLength, floats.end()}};
    const std::string expected = "Embedding at index " + std::to_string(at / kLength) + " component " +
                                 std::to_string(at % kLength) + " cannot be NaN";
    Index separate("docs", VeskModel::Custom), block("docs", VeskModel::Custom);
    const auto by_rows = separate.add_documents(two, separate_rows, std::nullopt);
    const auto by_block = block.add_documents(two, VectorRows(floats, kRows, kLength), std::nullopt);
    ASSERT_FALSE(by_rows.ok() || by_block.ok()) << at;
    EXPECT_EQ(by_rows.error(), expected);
    EXPECT_EQ(by_block.error(), expected);
    EXPECT_EQ(block.doc_count() + separate.doc_count(), 0u);
  }
}

}  // namespace
}  // namespace vesk::index
