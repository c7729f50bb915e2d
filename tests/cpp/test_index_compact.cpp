// The index keeps the compact copy of its vectors in step with every change
// while it is large enough for one, and drops it below that.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "hybridsearch/compact_vectors.hpp"
#include "test_index_support.hpp"

namespace vesk::index {
namespace {

using namespace testing_support;
using hybridsearch::CompactVectors;

// Every vector here has 384 components, and expect_copy_in_step compares exactly kDim codes per
// row, so the two must agree.
constexpr std::size_t kDim = 384;

// Documents paired by position with their vectors, in the shape add_documents takes them.
struct Batch {
  std::vector<models::DocumentInfo> documents;
  Vectors vectors;
};

// Builds count documents with ids prefix0 to prefix(count-1), each with kDim normally distributed
// values; a fixed seed makes equal calls give equal vectors, e.g. batch("a", 3, 1) always gives
// a0, a1, a2 with the same rows.
Batch batch(const std::string& prefix, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  Batch out;
  for (std::size_t i = 0; i < count; ++i) {
    out.documents.push_back(doc(prefix + std::to_string(i), "text"));
    Vectors::value_type row(kDim);
    for (float& x : row) x = normal(rng);
    out.vectors.push_back(std::move(row));
  }
  return out;
}

// The copy the index keeps holds exactly what a fresh copy of its rows holds.
void expect_copy_in_step(const Index& index) {
  const hybridsearch::VectorView vectors = IndexTestAccess::vectors(index);
  ASSERT_NE(vectors.compact, nullptr);
  // A copy built from scratch by assign over the index's raw rows is the reference; codes, scale
  // and error_norm must match exactly, so every change must rebuild its rows exactly as assign
  // would.
  CompactVectors fresh;
  fresh.assign({vectors.data, vectors.dimension});
  const CompactVectors& kept = *vectors.compact;
  ASSERT_EQ(kept.count(), fresh.count());
  for (std::size_t r = 0; r < fresh.count(); ++r) {
    ASSERT_TRUE(std::equal(kept.codes(r), kept.codes(r) + kDim, fresh.codes(r))) << r;
    ASSERT_EQ(kept.rows()[r].scale, fresh.rows()[r].scale) << r;
    ASSERT_EQ(kept.rows()[r].error_norm, fresh.rows()[r].error_norm) << r;
  }
}

TEST(IndexCompactCopy, FollowsAddsReplacementsDeletesLoadsAndClear) {
  Index index("n", models::VeskModel::Custom);
  const Batch small = batch("a", 3000, 1);
  ASSERT_TRUE(index.add_documents(small.documents, small.vectors, std::nullopt).ok());
  // Still asserted with 3000 rows; only the second batch, at 6000, brings the copy in.
  EXPECT_EQ(IndexTestAccess::compact(index).count(), 0u) << "too small to pay";

  const Batch more = batch("b", 3000, 2);
  ASSERT_TRUE(index.add_documents(more.documents, more.vectors, std::nullopt).ok());
  ASSERT_TRUE(IndexTestAccess::compact(index).covers(IndexTestAccess::vectors(index)));
  expect_copy_in_step(index);

  // Replacements of both batches' documents beside new ones, in one batch.
  Batch mixed = batch("a", 10, 3);
  // The ids a0 to a9 come from the first batch again, so they are replacements with new vectors,
  // and c0 to c9 are new rows.
  const Batch tail = batch("c", 10, 4);
  mixed.documents.insert(mixed.documents.end(), tail.documents.begin(), tail.documents.end());
  mixed.vectors.insert(mixed.vectors.end(), tail.vectors.begin(), tail.vectors.end());
  // b2999 is the last row of the second batch, replaced by a constant vector.
  mixed.documents.push_back(doc("b2999"));
  mixed.vectors.push_back(Vectors::value_type(kDim, 0.5f));
  ASSERT_TRUE(index.add_documents(mixed.documents, mixed.vectors, std::nullopt).ok());
  expect_copy_in_step(index);

  // One id from each prefix; the count returned is the number removed.
  ASSERT_EQ(index.delete_documents(std::vector<std::string>{"a0", "b7", "c9"}), 3u);
  expect_copy_in_step(index);

  Index loaded("m", models::VeskModel::Custom);
  // A round trip through serialize into a fresh index must build the copy again from the loaded
  // rows.
  ASSERT_TRUE(loaded.deserialize(index.serialize(), index.get_documents(std::nullopt)).ok());
  expect_copy_in_step(loaded);

  std::vector<std::string> most;
  for (std::size_t i = 0; i < 3000; ++i) most.push_back("b" + std::to_string(i));
  // b7 is already gone, so 2999 are removed: 6010 rows less 3, less 2999, leaves 3008, still
  // without a copy.
  ASSERT_GT(index.delete_documents(most), 0u);
  EXPECT_EQ(IndexTestAccess::compact(index).count(), 0u) << "dropped below the size that pays";

  loaded.clear();
  EXPECT_EQ(IndexTestAccess::compact(loaded).count(), 0u);
  Index refilled("r", models::VeskModel::Custom);
  // A fresh index filled in the other order, b then a, so the copy first appears on the second
  // add.
  ASSERT_TRUE(refilled.add_documents(more.documents, more.vectors, std::nullopt).ok());
  ASSERT_TRUE(refilled.add_documents(small.documents, small.vectors, std::nullopt).ok());
  expect_copy_in_step(refilled);
}

}  // namespace
}  // namespace vesk::index
