/*
 * Checks the embedding search: the row count above which scoring moves to the thread pool, that
 * pool, fallback and sequential scoring give the same list, that a limit keeps the head of the
 * full ranking, and the order `detail::rank` imposes. Fixtures come from seeded mt19937
 * generators, so every run sees the same vectors. The fallback test pairs score_large with rank to
 * rebuild what embedding_search returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "hybridsearch/embeddingsearch.hpp"
#include "utils/vector.hpp"

namespace vesk::hybridsearch {
namespace {

struct Buffer {
  std::vector<float> data;
  std::size_t dimension;

  VectorView view() const { return {data, dimension}; }
};

// Fills count rows of dimension floats, row-major, uniform in [-1, 1); one seed always gives the
// same buffer.
Buffer random_buffer(std::size_t count, std::size_t dimension, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  Buffer buffer{std::vector<float>(count * dimension), dimension};
  for (auto& x : buffer.data) x = dist(rng);
  return buffer;
}

std::vector<std::uint64_t> positions(const RankedList& hits) {
  std::vector<std::uint64_t> out;
  for (const auto& hit : hits) out.push_back(hit.position);
  return out;
}

struct ThresholdCase {
  std::size_t query_length;
  std::size_t threshold;
};

class ParallelThreshold : public ::testing::TestWithParam<ThresholdCase> {};

// Each row is 1,536,000 divided by the query length, floored at 500: 384 gives 4000 and 3072 gives
// 500, while 2,000,000 would give 0 and is raised to 500. Lengths 0 and 1 both give 1,536,000.
TEST_P(ParallelThreshold, WorkOfAboutOnePointFiveMillionProductsAndNeverBelow500) {
  EXPECT_EQ(parallel_threshold(GetParam().query_length), GetParam().threshold);
}

INSTANTIATE_TEST_SUITE_P(Table, ParallelThreshold,
                         ::testing::Values(ThresholdCase{384, 4000}, ThresholdCase{512, 3000},
                                           ThresholdCase{768, 2000}, ThresholdCase{1536, 1000},
                                           ThresholdCase{3072, 500}, ThresholdCase{1, 1'536'000},
                                           ThresholdCase{0, 1'536'000}, ThresholdCase{2'000'000, 500}));

// 5000 vectors of length 384 lie above the threshold (4000), so the public
// search scores them on the pool.
class LargeIndex : public ::testing::Test {
 protected:
  Buffer buffer = random_buffer(5000, 384, 7);
  std::vector<float> query = random_buffer(1, 384, 99).data;
};

TEST_F(LargeIndex, ParallelScoringEqualsSequentialScoring) {
  // score_sequential keeps hits in position order, unranked. Every 499th entry is checked against
  // a direct dot product, then the pool result must equal the whole list, positions and scores
  // exactly.
  const RankedList sequential = detail::score_sequential(buffer.view(), query);
  ASSERT_EQ(sequential.size(), 5000u);
  for (std::size_t i = 0; i < sequential.size(); i += 499) {
    EXPECT_EQ(sequential[i].position, i);
    EXPECT_EQ(sequential[i].score, vector::dot_product(query, buffer.view().row(i)));
  }
  EXPECT_EQ(detail::score_large(buffer.view(), query, Ok{}), sequential);
}

TEST_F(LargeIndex, FailedPoolSetUpFallsBackToTheSameRanking) {
  const parallel::ParallelError failure{parallel::ParallelError::Kind::ThreadPoolInit, "no threads"};
  // An error in place of Ok{} makes score_large take its fallback; ranked to 10, it must equal the
  // public search.
  RankedList fallback = detail::score_large(buffer.view(), query, err(failure));
  detail::rank(fallback, 10);
  EXPECT_EQ(embedding_search(buffer.view(), query, 10), fallback);
}

TEST_F(LargeIndex, LimitKeepsTheHeadOfTheFullRanking) {
  const RankedList full = embedding_search(buffer.view(), query, 5000);
  ASSERT_EQ(full.size(), 5000u);
  for (std::size_t i = 1; i < full.size(); ++i) ASSERT_GE(full[i - 1].score, full[i].score);
  const RankedList head = embedding_search(buffer.view(), query, 25);
  EXPECT_EQ(head, RankedList(full.begin(), full.begin() + 25));
}

TEST(EmbeddingSearch, SmallIndexBestFirst) {
  // Rows (1,0), (0,1), (0.5,0.5), (-1,0) against (1,0.25) score 1, 0.25, 0.625 and -1, all exact
  // in float, so the order is 0, 2, 1, 3.
  const Buffer buffer{{1, 0, 0, 1, 0.5f, 0.5f, -1, 0}, 2};
  const std::vector<float> query{1.0f, 0.25f};
  const RankedList hits = embedding_search(buffer.view(), query, 10);
  EXPECT_EQ(positions(hits), (std::vector<std::uint64_t>{0, 2, 1, 3}));
  EXPECT_EQ(hits[0].score, 1.0f);
  EXPECT_EQ(hits[1].score, 0.625f);
  EXPECT_EQ(hits[3].score, -1.0f);
}

TEST(EmbeddingSearch, LimitZeroAndEmptyIndexGiveNothing) {
  const Buffer buffer{{1, 2, 3, 4}, 2};
  const std::vector<float> query{1.0f, 1.0f};
  EXPECT_TRUE(embedding_search(buffer.view(), query, 0).empty());
  EXPECT_TRUE(embedding_search(VectorView{{}, 2}, query, 5).empty());
  // The limit is capped at the row count: four floats of dimension 2 make two rows.
  EXPECT_EQ(embedding_search(buffer.view(), query, UINT64_MAX).size(), 2u);
}

TEST(Rank, DescendingIeeeTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Positive NaN ranks above +inf, +0.0 above -0.0, and negative NaN below everything.
  RankedList hits{{0, -0.0f}, {1, 0.0f}, {2, nan}, {3, -1.0f}, {4, inf}, {5, -nan}, {6, 2.0f}};
  detail::rank(hits, hits.size());
  EXPECT_EQ(positions(hits), (std::vector<std::uint64_t>{2, 4, 6, 1, 0, 3, 5}));
}

TEST(Rank, PartialSelectionKeepsTheBestAndEqualScoresByPosition) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RankedList hits{{0, 0.5f}, {1, 0.9f}, {2, nan}, {3, 0.5f}, {4, 0.1f}, {5, 0.5f}, {6, -0.0f}};
  // Of the three 0.5 ties at positions 0, 3 and 5, only two fit after NaN and 0.9; the lower
  // positions win, and the list is cut to four.
  detail::rank(hits, 4);
  EXPECT_EQ(positions(hits), (std::vector<std::uint64_t>{2, 1, 0, 3}));
}

}  // namespace
}  // namespace vesk::hybridsearch
