// A filtered embedding query against the ranking it must reproduce: every
// vector ranked, the matching hits kept in order, then fused.

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "hybridsearch/fusion.hpp"
#include "test_index_support.hpp"

namespace vesk::index {
namespace {

using models::FilterCondition;
using models::MetadataFilter;

// Builds 5000 documents whose 384 components take only the five values -2 to 2, so many scores tie
// and the order of equal scores is tested too. The fixed seed also fixes the query vector.
class FilteredEmbeddingQuery : public ::testing::Test {
 protected:
  static constexpr std::size_t kCount = 5000;  // above the parallel threshold (4000) for 384 floats
  static constexpr std::size_t kDimension = 384;

  void SetUp() override {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> step(-2, 2);  // coarse values: many equal scores
    std::vector<models::DocumentInfo> docs;
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < kCount; ++i) {
      models::Metadata metadata{{"group", std::to_string(i % 7)}};
      // Every 500th position is marked, so 10 documents are rare: 0, 500, …, 4500. Their groups
      // differ, because 500 % 7 is 3.
      if (i % 500 == 0) metadata["rare"] = "yes";
      docs.push_back(testing_support::doc("d" + std::to_string(i), "", metadata));
      std::vector<float> v(kDimension);
      for (auto& x : v) x = static_cast<float>(step(rng));
      vectors.push_back(std::move(v));
    }
    ASSERT_TRUE(index.add_documents(docs, vectors, std::nullopt).ok());
    // Kept in stored order, so a hit's position indexes it directly in reference.
    documents = index.get_documents(std::nullopt);
    for (auto& x : query) x = static_cast<float>(step(rng));
  }

  // Builds the expected answer the slow way. It scores every vector sequentially and ranks the
  // whole list. It then walks that list in rank order, keeping the first top_k hits whose metadata
  // passes the filter, and fuses only that embedding list.
  std::vector<models::QueryResultDocumentInfo> reference(const MetadataFilter& filter, std::uint64_t top_k) const {
    const auto vectors = IndexTestAccess::vectors(index);
    hybridsearch::RankedList all = hybridsearch::detail::score_sequential(vectors, query);
    // Ranking all.size() entries drops nothing, so filtering never loses a match that a cut made
    // before filtering would have removed.
    hybridsearch::detail::rank(all, all.size());
    hybridsearch::RankedList kept;
    for (const auto& hit : all) {
      if (kept.size() >= top_k) break;
      if (filter.matches(documents[hit.position].metadata)) kept.push_back(hit);
    }
    return hybridsearch::reciprocal_rank_fusion(documents, {{"embedding", kept}}, {}, top_k, 1.0f,
                                                hybridsearch::kFusionK);
  }

  Index index{"filtered", models::VeskModel::Custom};
  std::vector<models::DocumentInfo> documents;
  std::vector<float> query = std::vector<float>(kDimension);
};

TEST_F(FilteredEmbeddingQuery, SameHitsAsFilteringTheFullRanking) {
  const std::vector<std::pair<const char*, MetadataFilter>> filters{
      {"one group", MetadataFilter::Field("group", FilterCondition::Eq("3"))},
      {"all but one group", MetadataFilter::Field("group", FilterCondition::Ne("3"))},
      {"rare", MetadataFilter::Field("rare", FilterCondition::Eq("yes"))},
      {"nothing", MetadataFilter::Field("group", FilterCondition::Eq("none"))},
      {"either", MetadataFilter::Or({MetadataFilter::Field("group", FilterCondition::In({"1", "5"})),
                                     MetadataFilter::Field("rare", FilterCondition::Eq("yes"))})},
  };
  for (const auto& [name, filter] : filters) {
    // Group 3 holds 714 documents (5000 = 714 * 7 + 2, and only groups 0 and 1 get 715), so top
    // 3000 checks a short result. "All but one group" holds 4286 documents and is cut at 3000.
    for (const std::uint64_t top_k : {1u, 10u, 100u, 3000u}) {
      SCOPED_TRACE(std::string(name) + " top " + std::to_string(top_k));
      // The text is empty, and reference fuses only the embedding list, so matching asserts that
      // the empty text adds nothing to the fused score.
      const auto result = index.query("", top_k, query, 1.0f, filter);
      ASSERT_TRUE(result.ok());
      const auto expected = reference(filter, top_k);
      ASSERT_EQ(result->docs.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(result->docs[i].id, expected[i].id) << i;
        // Comparing bit patterns fails on a difference in the last bit of the fused score, which a
        // float tolerance would hide.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(result->docs[i].score), std::bit_cast<std::uint32_t>(expected[i].score))
            << i;
      }
    }
  }
}

}  // namespace
}  // namespace vesk::index
