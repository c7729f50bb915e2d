// Both fusions against straightforward map-based versions of the same rules,
// on random lists: the same documents in the same order with the same score
// bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "hybridsearch/fusion.hpp"

namespace vesk::hybridsearch {
namespace {

// The reference's copy of the per-rank share, in the same f32 steps; rank 1 at weight 1 gives 1/(1
// + kFusionK).
float contribution(std::uint64_t rank, float weight) {
  return (1.0f / (static_cast<float>(rank) + static_cast<float>(kFusionK))) * weight;
}

// NaN fails both comparisons and comes back unchanged.
float clamped(float alpha) { return alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha; }

// The first time a position appears it gets a slot, and later appearances add to that slot. A
// position repeated within one list, or found in several lists, therefore sums all its shares,
// with ranks counted from 1 in each list.
std::vector<RankedHit> reference_single(const std::vector<LabelledList>& embedding,
                                        const std::vector<LabelledList>& keyword, float alpha) {
  alpha = clamped(alpha);
  std::vector<RankedHit> fused;
  std::unordered_map<std::uint64_t, std::size_t> slot_of;
  auto add = [&](const std::vector<LabelledList>& lists, float weight) {
    for (const auto& labelled : lists) {
      std::uint64_t rank = 0;
      for (const auto& hit : labelled.list) {
        const auto [it, inserted] = slot_of.try_emplace(hit.position, fused.size());
        if (inserted) fused.push_back({hit.position, 0.0f});
        fused[it->second].score += contribution(++rank, weight);
      }
    }
  };
  // Alpha 0 skips the embedding half, alpha 1 skips the keyword half, and NaN skips both, leaving
  // the result empty.
  if (alpha > 0.0f) add(embedding, alpha);
  if (alpha < 1.0f) add(keyword, 1.0f - alpha);
  // Stable, so positions with equal scores keep first-appearance order.
  std::stable_sort(fused.begin(), fused.end(), scores_higher);
  return fused;
}

// Keeps one optional rank per half for each position. When a position repeats within a list, the
// later index overwrites the earlier one, so its last occurrence sets the rank.
std::vector<RankedHit> reference_union(const RankedList& embedding, const RankedList& keyword, float alpha) {
  alpha = clamped(alpha);
  std::unordered_map<std::uint64_t, std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> ranks;
  for (std::size_t i = 0; i < embedding.size(); ++i) ranks[embedding[i].position].first = i + 1;
  for (std::size_t i = 0; i < keyword.size(); ++i) ranks[keyword[i].position].second = i + 1;
  std::vector<RankedHit> fused;
  for (const auto& [position, rank] : ranks) {
    // A missing half adds 0.0f, so e + w equals the single-half share.
    const float e = rank.first ? contribution(*rank.first, alpha) : 0.0f;
    const float w = rank.second ? contribution(*rank.second, 1.0f - alpha) : 0.0f;
    fused.push_back({position, e + w});
  }
  // unordered_map iteration has no defined order, so the whole ordering here comes from
  // ranks_before.
  std::sort(fused.begin(), fused.end(), ranks_before);
  return fused;
}

void expect_hits(const std::vector<models::QueryResultDocumentInfo>& got, const std::vector<RankedHit>& fused,
                 std::uint64_t top_k) {
  // The rank-1 share at weight 1, used to scale every fused score.
  const float normaliser = 1.0f / (static_cast<float>(kFusionK) + 1.0f);
  ASSERT_EQ(got.size(), std::min<std::uint64_t>(top_k, fused.size()));
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].id, "d" + std::to_string(fused[i].position)) << i;
    // Compared as bits so that NaN scores, which never compare equal, and last-bit rounding are
    // both checked exactly.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].score),
              std::bit_cast<std::uint32_t>(fused[i].score / normaliser))
        << i;
  }
}

// Up to `length` hits over `positions` documents; with `repeats` a position
// may occur twice in one list.
RankedList random_list(std::mt19937& rng, std::size_t length, std::size_t positions, bool repeats) {
  std::vector<std::uint64_t> all(positions);
  for (std::size_t i = 0; i < positions; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);
  RankedList list;
  for (std::size_t i = 0; i < std::min(length, positions); ++i) list.push_back({all[i], 0.0f});
  // Appends a copy of a random earlier entry, so one position occurs twice in the same list.
  if (repeats && list.size() > 2) list.push_back(list[rng() % list.size()]);
  return list;
}

TEST(FusionEquivalence, RandomListsGiveTheReferenceHits) {
  std::vector<models::DocumentInfo> docs;
  for (int i = 0; i < 400; ++i) docs.push_back({"d" + std::to_string(i), "", {}, {}});
  // Includes values below 0, above 1 and NaN so that clamping is exercised.
  const float alphas[] = {0.0f, 0.3f, 0.5f, 0.8f, 1.0f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 rng(42);
  for (int trial = 0; trial < 300; ++trial) {
    // At least 1 and at most 400, so every position stays inside docs.
    const std::size_t positions = 1 + rng() % 400;
    const std::size_t length = rng() % 2 ? rng() % 40 : rng() % 400;  // both sides of the scan limit
    const bool repeats = trial % 5 == 0;
    const float alpha = alphas[rng() % std::size(alphas)];
    // Usually below 30, sometimes 1000, which is beyond any list length.
    const std::uint64_t top_k = rng() % 3 ? rng() % 30 : 1000;
    SCOPED_TRACE("trial " + std::to_string(trial));
    const RankedList embedding = random_list(rng, length, positions, repeats);
    const RankedList keyword = random_list(rng, rng() % (length + 1), positions, repeats);

    expect_hits(reciprocal_rank_fusion_hybrid_union(docs, embedding, keyword, top_k, alpha, kFusionK),
                reference_union(embedding, keyword, alpha), top_k);

    std::vector<LabelledList> embedding_lists{{"embedding", embedding}};
    std::vector<LabelledList> keyword_lists{{"keyword", keyword}};
    // Every third trial adds a second keyword list, so the single fusion must sum shares across
    // lists.
    if (trial % 3 == 0) keyword_lists.push_back({"keyword", random_list(rng, length, positions, false)});
    expect_hits(reciprocal_rank_fusion(docs, embedding_lists, keyword_lists, top_k, alpha, kFusionK),
                reference_single(embedding_lists, keyword_lists, alpha), top_k);
  }
}

}  // namespace
}  // namespace vesk::hybridsearch
