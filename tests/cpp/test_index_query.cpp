/*
 * Tests Index::query, which ranks documents by dot product with the query embedding and by keyword
 * match, then fuses the two ranks with weights alpha and 1 - alpha. The fused helper repeats the
 * fusion arithmetic so scores can be compared exactly, and the IndexQuery fixture supplies four
 * documents with known dot products, text and metadata. The tests cover ordering, scores, tie
 * breaks by position, metadata filters on both halves, the embedding checks and when they apply,
 * and indexes that are empty, loaded without vectors, or above the size where ranking runs in
 * parallel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "test_index_support.hpp"

namespace vesk::index {
namespace {

using models::MetadataFilter;
using models::FilterCondition;
using models::VeskModel;
using testing_support::doc;

// Used as an alpha to show that no hits and no error come back.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Normalised score of a hit found at these 1-based ranks, in the f32 steps of the fusion.
float fused(std::optional<int> embedding_rank, std::optional<int> keyword_rank, float alpha) {
  // Each part is weight / (rank + 30), and the sum is divided by 1/31, the part for rank 1 at full
  // weight, so the top score is 1; e.g. fused(2, {}, 1.0f) = (1/32) / (1/31) = 0.96875. The steps
  // are done in float in the same order, so results can be compared with EXPECT_EQ.
  auto part = [](int rank, float weight) { return (1.0f / (static_cast<float>(rank) + 30.0f)) * weight; };
  float score = 0.0f;
  if (embedding_rank) score = part(*embedding_rank, alpha);
  float keyword = keyword_rank ? part(*keyword_rank, 1.0f - alpha) : 0.0f;
  return (score + keyword) / (1.0f / 31.0f);
}

std::vector<std::string> ids(const models::SearchResult& result) {
  std::vector<std::string> out;
  for (const auto& hit : result.docs) out.push_back(hit.id);
  return out;
}

std::vector<float> scores(const models::SearchResult& result) {
  std::vector<float> out;
  for (const auto& hit : result.docs) out.push_back(hit.score);
  return out;
}

// Dot products with the query {1, 0}: a 1.0, b 0.8, c 0.5, d 0.0.
class IndexQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<models::DocumentInfo> docs{
        doc("a", "red apple", models::Metadata{{"color", "red"}, {"n", "1"}}),
        doc("b", "green apple", models::Metadata{{"color", "green"}, {"n", "2"}}),
        doc("c", "red car", models::Metadata{{"color", "red"}, {"n", "10"}}),
        doc("d", "blue sky", models::Metadata{{"color", "blue"}, {"n", "20"}}),
    };
    const std::vector<std::vector<float>> vectors{{1.0f, 0.0f}, {0.8f, 0.2f}, {0.5f, 0.5f}, {0.0f, 1.0f}};
    ASSERT_TRUE(index.add_documents(docs, vectors, std::nullopt).ok());
  }

  models::SearchResult run(std::string_view text, std::uint64_t top_k, std::optional<std::vector<float>> q,
                           float alpha, std::optional<MetadataFilter> filter = std::nullopt) {
    // A failed query is reported here and gives an empty result, so the test continues.
    auto result = index.query(text, top_k, q, alpha, filter);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? std::move(result).value() : models::SearchResult{};
  }

  Index index{"fixture", VeskModel::Custom};
  std::vector<float> query{1.0f, 0.0f};
};

TEST_F(IndexQuery, EmbeddingOnlyRanksByDotProduct) {
  // alpha 1.5 gives the same ids and scores as 1.0.
  for (float alpha : {1.0f, 1.5f}) {
    const auto result = run("red", 10, query, alpha);
    EXPECT_EQ(ids(result), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(scores(result), (std::vector<float>{1.0f, fused(2, {}, 1.0f), fused(3, {}, 1.0f), fused(4, {}, 1.0f)}));
    EXPECT_FLOAT_EQ(result.docs[1].score, 0.96875f);
  }
}

TEST_F(IndexQuery, KeywordOnlyIgnoresTheEmbedding) {
  // With alpha 0 the embedding is never read, so a missing one or one of the wrong length both
  // work.
  for (auto embedding : {std::optional<std::vector<float>>{}, std::optional<std::vector<float>>{{1.0f, 2.0f, 3.0f}}}) {
    const auto result = run("red apple", 10, embedding, 0.0f);
    ASSERT_EQ(result.docs.size(), 3u);  // d shares no term
    EXPECT_EQ(result.docs[0].id, "a");
    EXPECT_EQ(scores(result), (std::vector<float>{1.0f, fused({}, 2, 0.0f), fused({}, 3, 0.0f)}));
  }
}

TEST_F(IndexQuery, HybridFusesBothRankings) {
  // Embedding ranks a, b, c, d; keyword "car" finds only c.
  const auto result = run("car", 4, query, 0.5f);
  // c has embedding rank 3 and keyword rank 1: 0.5 * 31/33 + 0.5 is about 0.97, above a's 0.5 from
  // embedding rank 1 alone.
  EXPECT_EQ(ids(result), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(scores(result), (std::vector<float>{fused(3, 1, 0.5f), fused(1, {}, 0.5f), fused(2, {}, 0.5f),
                                                fused(4, {}, 0.5f)}));
}

TEST_F(IndexQuery, BlankQueryInAHybridQueryScoresTheBestEmbeddingHitAtAlpha) {
  // Blank text finds no keyword hits, so a, at embedding rank 1, scores alpha alone: 0.8 * 31/31 =
  // 0.8.
  const auto result = run("   ", 1, query, 0.8f);
  ASSERT_EQ(ids(result), std::vector<std::string>{"a"});
  EXPECT_NEAR(result.docs[0].score, 0.8f, 1e-6);
}

TEST(IndexQueryTies, EqualHybridScoresComeOutByAscendingPosition) {
  // With top_k 1 each half keeps two candidates: the embedding half finds
  // "lion" and "cat", the keyword half "zebra"; lion and zebra tie.
  for (bool zebra_first : {true, false}) {
    Index index("ties", VeskModel::Custom);
    // lion is embedding rank 1 and zebra keyword rank 1, both scoring 0.5; whichever was added
    // first, at position 0, wins.
    std::vector<models::DocumentInfo> docs{doc("zebra", "zebra"), doc("lion", "lion"), doc("cat", "cat")};
    std::vector<std::vector<float>> vectors{{0.0f, 1.0f}, {1.0f, 0.0f}, {0.5f, 0.5f}};
    if (!zebra_first) {
      std::swap(docs[0], docs[1]);
      std::swap(vectors[0], vectors[1]);
    }
    ASSERT_TRUE(index.add_documents(docs, vectors, std::nullopt).ok());
    const auto result = index.query("zebra", 1, std::vector<float>{1.0f, 0.0f}, 0.5f, std::nullopt);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->docs.size(), 1u);
    EXPECT_EQ(result->docs[0].id, zebra_first ? "zebra" : "lion");
  }
}

TEST_F(IndexQuery, FiltersApplyToBothHalves) {
  const auto red = MetadataFilter::Field("color", FilterCondition::Eq("red"));
  // Hybrid keeps c through the embedding half; keyword-only drops it because its text lacks apple.
  EXPECT_EQ(ids(run("apple", 10, query, 0.5f, red)), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids(run("apple", 10, query, 0.0f, red)), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(run("apple", 10, query, 1.0f, red)), (std::vector<std::string>{"a", "c"}));

  // A numeric condition: n > 5 keeps c and d, compared as numbers.
  const auto large = MetadataFilter::Field("n", FilterCondition::Gt("5"));
  // Compared as strings, 10 and 20 would sort below 5; as numbers both exceed it.
  EXPECT_EQ(ids(run("", 10, query, 1.0f, large)), (std::vector<std::string>{"c", "d"}));

  const auto nothing = MetadataFilter::Field("color", FilterCondition::Eq("purple"));
  EXPECT_TRUE(run("apple", 5, query, 0.5f, nothing).docs.empty());
}

TEST_F(IndexQuery, FilteredCandidatesAreTakenFromTheFullRanking) {
  // Embedding-only with top_k 1: the best red document below the unfiltered
  // top is still found.
  const auto not_a = MetadataFilter::Field("color", FilterCondition::Ne("red"));
  // The filter is applied before cutting to top_k: a tops the unfiltered ranking, but b, the best
  // non-red document, is returned.
  EXPECT_EQ(ids(run("", 1, query, 1.0f, not_a)), std::vector<std::string>{"b"});
}

TEST_F(IndexQuery, ResultsWithNoHitsAreNotErrors) {
  // top_k 0 gives no hits; with alpha NaN a missing embedding raises no error and nothing is
  // returned.
  EXPECT_TRUE(run("apple", 0, query, 0.5f).docs.empty());
  const auto nan = run("apple", 5, std::nullopt, kNaN);
  EXPECT_TRUE(nan.docs.empty());
  EXPECT_EQ(nan.index_name, "fixture");
  // A top_k above the document count returns at most the four documents.
  EXPECT_LE(run("apple", 100, query, 0.5f).docs.size(), 4u);
}

TEST_F(IndexQuery, ResultCarriesQueryNameAndTime) {
  const auto result = run("Red Apple", 2, query, 0.8f);
  EXPECT_EQ(result.query, "Red Apple");
  EXPECT_EQ(result.index_name, "fixture");
  EXPECT_TRUE(result.time_taken_ms.has_value());
  // Hits from this query carry no embedding.
  EXPECT_FALSE(result.docs[0].embedding.has_value());
}

struct EmbeddingErrorCase {
  std::optional<std::vector<float>> embedding;
  const char* message;
};

class QueryEmbeddingChecks : public IndexQuery, public ::testing::WithParamInterface<EmbeddingErrorCase> {};

TEST_P(QueryEmbeddingChecks, RefusedWhenTheEmbeddingHalfRuns) {
  // alpha 0.5 runs the embedding half, where each case fails with its own message.
  const auto result = index.query("apple", 3, GetParam().embedding, 0.5f, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().message);
  // The same embedding is ignored when only the keyword half runs.
  EXPECT_TRUE(index.query("apple", 3, GetParam().embedding, 0.0f, std::nullopt).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Index, QueryEmbeddingChecks,
    ::testing::Values(
        EmbeddingErrorCase{std::nullopt,
                           "query_embedding must be provided; embedding computation has been moved to IndexService"},
        EmbeddingErrorCase{std::vector<float>{}, "Embedding vectors must be non-empty"},
        EmbeddingErrorCase{std::vector<float>{1.0f, 2.0f, 3.0f},
                           "Invalid query embedding length: expected 2 but received 3."}));

// With no documents, no alpha, NaN included, checks the missing embedding, and the result still
// carries the name and a time.
TEST(IndexQueryEdges, EmptyIndexAnswersWithoutChecks) {
  Index index("empty", VeskModel::Compact);
  for (float alpha : {0.0f, 0.5f, 1.0f, kNaN}) {
    const auto result = index.query("anything", 5, std::nullopt, alpha, std::nullopt);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->docs.empty());
    EXPECT_EQ(result->index_name, "empty");
    EXPECT_TRUE(result->time_taken_ms.has_value());
  }
}

// A load of ids x and y with the given dimension and vectors, under the custom model.
models::SerializedIndex serialized(std::uint64_t dimension, std::vector<std::vector<float>> vectors) {
  return {"loaded", "1.0.0", {"custom", "0.6.0"}, dimension, std::move(vectors), {"x", "y"}};
}

TEST(IndexQueryEdges, IndexLoadedWithoutVectorsAnswersFromKeywords) {
  Index index("n", VeskModel::Custom);
  const std::vector<models::DocumentInfo> docs{doc("x", "solar panel"), doc("y", "wind turbine")};
  ASSERT_TRUE(index.deserialize(serialized(3, {}), docs).ok());
  const auto result = index.query("wind", 5, std::nullopt, 0.8f, std::nullopt);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->docs.size(), 1u);
  EXPECT_EQ(result->docs[0].id, "y");
  // With no vectors only the keyword half scores: rank 1 at weight 0.2 gives 0.2, and alpha 1
  // gives it no weight, so no hits.
  EXPECT_NEAR(result->docs[0].score, 0.2f, 1e-6);
  EXPECT_TRUE(index.query("wind", 5, std::nullopt, 1.0f, std::nullopt)->docs.empty());
}

TEST(IndexQueryEdges, VectorsWithoutDimensionRefuseTheEmbeddingHalf) {
  Index index("n", VeskModel::Custom);
  std::vector<models::DocumentInfo> docs{doc("x", "solar"), doc("y", "wind")};
  docs[0].embedding = std::vector<float>{1.0f, 0.0f};
  // Vectors loaded with dimension 0 leave the dimension unset, so a query needing the embedding
  // half is refused.
  ASSERT_TRUE(index.deserialize(serialized(0, {{1.0f, 0.0f}, {0.0f, 1.0f}}), docs).ok());
  const auto refused = index.query("wind", 5, std::vector<float>{1.0f, 0.0f}, 0.5f, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Index dimension not initialized; add documents before querying");

  // Loaded documents come back as stored, embedding included.
  const auto keyword = index.query("solar", 5, std::nullopt, 0.0f, std::nullopt);
  ASSERT_TRUE(keyword.ok());
  ASSERT_EQ(keyword->docs.size(), 1u);
  EXPECT_EQ(keyword->docs[0].embedding, (std::vector<float>{1.0f, 0.0f}));
}

TEST(IndexQueryEdges, LargeIndexRanksTheSameAsASmallerOne) {
  // Above the parallel threshold (d = 384: 4000 vectors) the ranking is the
  // one the dot products give, best first.
  Index index("big", VeskModel::Compact);
  // 4500 is above the 4000 the comment above names for this dimension.
  const std::size_t count = 4500;
  std::vector<models::DocumentInfo> docs;
  std::vector<std::vector<float>> vectors;
  for (std::size_t i = 0; i < count; ++i) {
    docs.push_back(doc("d" + std::to_string(i), "document"));
    std::vector<float> v(384, 0.0f);
    // The dot product with q is v[0] = i/4500, so the highest ids rank first.
    v[0] = static_cast<float>(i) / static_cast<float>(count);
    vectors.push_back(std::move(v));
  }
  ASSERT_TRUE(index.add_documents(docs, vectors, std::nullopt).ok());
  std::vector<float> q(384, 0.0f);
  q[0] = 1.0f;
  const auto result = index.query("", 3, q, 1.0f, std::nullopt);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(ids(*result), (std::vector<std::string>{"d4499", "d4498", "d4497"}));
}

}  // namespace
}  // namespace vesk::index
