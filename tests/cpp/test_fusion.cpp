/*
 * Tests both reciprocal-rank fusions against hand-worked expectations, over a fixture of six
 * stored documents d0 to d5. The fixture's single and hybrid helpers wrap reciprocal_rank_fusion,
 * which takes labelled lists per half, and reciprocal_rank_fusion_hybrid_union, which takes one
 * list per half, and always pass kFusionK. ranked turns document positions into a list in the
 * given order, and ids and scores pull one field out of the hits. Expected scores come from term
 * and normalised, which hard-code the constants 30 and 31 in f32, so many checks can use exact
 * equality. The cases cover alpha clamping, NaN alpha, tie order, top_k truncation, empty input
 * and positions past the stored documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hybridsearch/fusion.hpp"

namespace vesk::hybridsearch {
namespace {

using models::DocumentInfo;
using models::QueryResultDocumentInfo;

// Used as alpha; every ordered comparison with NaN is false, which is what the two NaN tests rely
// on.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One rank's share of a fused score, in f32 the way the fusion defines it.
float term(std::uint64_t rank, float weight) {
  // For example, rank 1 at weight 1 gives 1/31, and rank 2 at weight 0.5 gives 0.5/32.
  return (1.0f / (static_cast<float>(rank) + 30.0f)) * weight;
}

// Divides by the f32 value of 1/31 rather than multiplying by 31, because the two can differ in
// the last bit and the scores are compared with EXPECT_EQ. Rank 1 at full weight normalises to
// exactly 1.
float normalised(float fused) { return fused / (1.0f / 31.0f); }

// Scores start at 100 and drop by one per entry so the list reads as descending; every expected
// value in these tests is derived from rank alone.
RankedList ranked(std::initializer_list<std::uint64_t> positions) {
  RankedList list;
  float score = 100.0f;
  for (const auto p : positions) list.push_back({p, score--});
  return list;
}

std::vector<std::string> ids(const std::vector<QueryResultDocumentInfo>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.id);
  return out;
}

std::vector<float> scores(const std::vector<QueryResultDocumentInfo>& hits) {
  std::vector<float> out;
  for (const auto& hit : hits) out.push_back(hit.score);
  return out;
}

class Fusion : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 6; ++i) docs.push_back({"d" + std::to_string(i), "text " + std::to_string(i), {}, {}});
    // Only d1 gets metadata and an embedding, so HitsCopyTheStoredDocument can see that those
    // fields are carried into the hit.
    docs[1].metadata = models::Metadata{{"city", "Paris"}};
    docs[1].embedding = models::Embedding{0.5f, -0.25f};
  }

  std::vector<QueryResultDocumentInfo> single(std::vector<LabelledList> embedding,
                                              std::vector<LabelledList> keyword, std::uint64_t top_k,
                                              float alpha) {
    return reciprocal_rank_fusion(docs, std::move(embedding), std::move(keyword), top_k, alpha, kFusionK);
  }

  std::vector<QueryResultDocumentInfo> hybrid(RankedList embedding, RankedList keyword, std::uint64_t top_k,
                                              float alpha) {
    return reciprocal_rank_fusion_hybrid_union(docs, std::move(embedding), std::move(keyword), top_k, alpha,
                                               kFusionK);
  }

  // List positions index into this vector, so position 99 names no document.
  std::vector<DocumentInfo> docs;
};

TEST_F(Fusion, SingleListScoresByRank) {
  const auto hits = single({{"embedding", ranked({3, 1, 4})}}, {}, 10, 1.0f);
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"d3", "d1", "d4"}));
  // d3 is rank 1 at weight 1: (1/31) / (1/31) is exactly 1.
  EXPECT_EQ(hits[0].score, 1.0f);
  // Rank 2 gives (1/32) / (1/31) = 31/32 = 0.96875.
  EXPECT_FLOAT_EQ(hits[1].score, 0.96875f);
  EXPECT_FLOAT_EQ(hits[2].score, 31.0f / 33.0f);
  EXPECT_EQ(scores(hits), (std::vector<float>{normalised(term(1, 1)), normalised(term(2, 1)), normalised(term(3, 1))}));
}

TEST_F(Fusion, HitsCopyTheStoredDocument) {
  const auto hits = single({}, {{"keyword", ranked({1})}}, 10, 0.0f);
  ASSERT_EQ(hits.size(), 1u);
  // The score is 1 because d1 is rank 1 in the only weighted list.
  const QueryResultDocumentInfo expected{"d1", "text 1", docs[1].metadata, docs[1].embedding, 1.0f};
  EXPECT_EQ(hits[0], expected);
}

TEST_F(Fusion, AlphaSelectsAndClampsTheWeightedHalves) {
  const std::vector<LabelledList> embedding{{"embedding", ranked({0, 1})}};
  const std::vector<LabelledList> keyword{{"keyword", ranked({2, 3})}};
  EXPECT_EQ(ids(single(embedding, keyword, 10, 1.0f)), (std::vector<std::string>{"d0", "d1"}));
  // An alpha of 7.5 is clamped to 1, so only the embedding half counts.
  EXPECT_EQ(ids(single(embedding, keyword, 10, 7.5f)), (std::vector<std::string>{"d0", "d1"}));
  EXPECT_EQ(ids(single(embedding, keyword, 10, 0.0f)), (std::vector<std::string>{"d2", "d3"}));
  // A negative alpha is clamped to 0, so only the keyword half counts.
  EXPECT_EQ(ids(single(embedding, keyword, 10, -3.0f)), (std::vector<std::string>{"d2", "d3"}));
  // Both halves weighted: d0 and d2 tie at rank 1, d1 and d3 at rank 2.
  const auto both = single(embedding, keyword, 10, 0.5f);
  // d0 comes before d2 at equal score because the embedding half is added first.
  EXPECT_EQ(ids(both), (std::vector<std::string>{"d0", "d2", "d1", "d3"}));
  EXPECT_EQ(both[0].score, normalised(term(1, 0.5f)));
}

TEST_F(Fusion, EqualScoresKeepFirstAppearanceOrder) {
  // d4 and d2 each get 1/31 + 1/32, summed in opposite order, and f32 addition is commutative, so
  // the scores are bit-equal and d4 leads because it appeared first.
  const auto hits = single({{"a", ranked({4, 2})}, {"b", ranked({2, 4})}}, {}, 10, 1.0f);
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"d4", "d2"}));
  EXPECT_EQ(hits[0].score, hits[1].score);
}

TEST_F(Fusion, TopKTruncates) {
  EXPECT_EQ(ids(single({{"embedding", ranked({5, 4, 3})}}, {}, 2, 1.0f)), (std::vector<std::string>{"d5", "d4"}));
  EXPECT_TRUE(single({{"embedding", ranked({5, 4, 3})}}, {}, 0, 1.0f).empty());
  EXPECT_EQ(hybrid(ranked({5, 4}), ranked({3}), 2, 0.5f).size(), 2u);
  EXPECT_TRUE(hybrid(ranked({5, 4}), ranked({3}), 0, 0.5f).empty());
}

TEST_F(Fusion, NaNAlphaWeighsNeitherSingleList) {
  // With NaN, neither half passes its weight test, so no list contributes.
  EXPECT_TRUE(single({{"embedding", ranked({0})}}, {{"keyword", ranked({1})}}, 10, kNaN).empty());
}

TEST_F(Fusion, NaNAlphaGivesTheUnionNaNScoresInPositionOrder) {
  // Every score is NaN, so the order falls back to ascending position. d4 is in both lists but
  // appears only once.
  const auto hits = hybrid(ranked({4, 0}), ranked({3, 4}), 10, kNaN);
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"d0", "d3", "d4"}));
  for (const auto& hit : hits) EXPECT_TRUE(std::isnan(hit.score));
  EXPECT_TRUE(hybrid({}, {}, 10, kNaN).empty());
}

class HybridUnion : public Fusion, public ::testing::WithParamInterface<float> {};

TEST_P(HybridUnion, ScoresAreTheWeightedSumOfBothRanks) {
  const float alpha = GetParam();
  // d0 is in both halves, d2 and d1 only in the embedding half, and d3 only in the keyword half.
  const auto hits = hybrid(ranked({2, 0, 1}), ranked({0, 3}), 10, alpha);
  struct Expected {
    std::string id;
    float score;
  };
  std::vector<Expected> expected{
      {"d2", normalised(term(1, alpha) + 0.0f)},
      {"d0", normalised(term(2, alpha) + term(1, 1.0f - alpha))},
      {"d1", normalised(term(3, alpha) + 0.0f)},
      {"d3", normalised(0.0f + term(2, 1.0f - alpha))},
  };
  // Stable, so tied expectations keep the order listed. At alpha 0.5, for example, d0 scores
  // 0.5/32 + 0.5/31, which puts it above d2 at 0.5/31.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Expected& a, const Expected& b) { return a.score > b.score; });
  ASSERT_EQ(hits.size(), expected.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].id, expected[i].id) << i;
    EXPECT_EQ(hits[i].score, expected[i].score) << i;
  }
}

// At 0.2 the keyword half outweighs the embedding half, which changes the expected order.
INSTANTIATE_TEST_SUITE_P(Alphas, HybridUnion, ::testing::Values(0.5f, 0.8f, 0.2f));

TEST_F(Fusion, UnionReadsAsExpected) {
  // First in both halves scores about 1; keyword-only at rank r about (1 - alpha) * 31 / (r + 30).
  const auto hits = hybrid(ranked({0, 1}), ranked({0, 2}), 10, 0.8f);
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"d0", "d1", "d2"}));
  // 0.8/31 + 0.2/31 need not round to exactly 1/31 in f32, hence the tolerance.
  EXPECT_NEAR(hits[0].score, 1.0f, 1e-6);
  EXPECT_NEAR(hits[1].score, 0.8f * 31.0f / 32.0f, 1e-6);
  EXPECT_NEAR(hits[2].score, 0.2f * 31.0f / 32.0f, 1e-6);
}

TEST_F(Fusion, UnionBreaksTiesByAscendingPosition) {
  // d1 and d5 tie at 0.5/31 + 0.5/32. Unlike the single fusion, the union puts the lower position
  // first, not the first to appear.
  const auto hits = hybrid(ranked({5, 1}), ranked({1, 5}), 10, 0.5f);
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"d1", "d5"}));
  EXPECT_EQ(hits[0].score, hits[1].score);
}

TEST_F(Fusion, EmptyListsGiveNoHits) {
  EXPECT_TRUE(single({}, {}, 10, 0.5f).empty());
  // Lists that are present but empty also give no hits.
  EXPECT_TRUE(single({{"embedding", {}}}, {{"keyword", {}}}, 10, 0.5f).empty());
  EXPECT_TRUE(hybrid({}, {}, 10, 0.5f).empty());
}

TEST_F(Fusion, PositionsBeyondTheDocumentsAreNotHits) {
  // Position 99 is past the six stored documents and is dropped, while d2 is kept.
  EXPECT_EQ(ids(hybrid(ranked({99, 2}), {}, 10, 0.5f)), (std::vector<std::string>{"d2"}));
}

}  // namespace
}  // namespace vesk::hybridsearch
