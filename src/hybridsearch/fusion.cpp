#include "hybridsearch/fusion.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace vesk::hybridsearch {
namespace {

// NaN stays NaN.
float clamp_alpha(float alpha) {
  if (alpha < 0.0f) return 0.0f;
  if (alpha > 1.0f) return 1.0f;
  return alpha;
}

// 1 / (rank + k) times the weight, in f32 as the scores are defined.
float rank_contribution(std::uint64_t rank, std::uint64_t k, float weight) {
  return (1.0f / (static_cast<float>(rank) + static_cast<float>(k))) * weight;
}

// Copies the documents of the first `top_k` fused pairs and normalises their
// scores so that the best possible single-list hit scores 1.
std::vector<models::QueryResultDocumentInfo> to_hits(std::span<const models::DocumentInfo> documents,
                                                     std::span<const RankedHit> fused, std::uint64_t top_k,
                                                     std::uint64_t k) {
  const float normaliser = 1.0f / (static_cast<float>(k) + 1.0f);
  std::vector<models::QueryResultDocumentInfo> hits;
  hits.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(top_k, fused.size())));
  for (const RankedHit& entry : fused) {
    if (hits.size() >= top_k) break;
    // A position the caller does not know cannot become a hit.
    if (entry.position >= documents.size()) continue;
    const models::DocumentInfo& doc = documents[entry.position];
    hits.push_back({doc.id, doc.text, doc.metadata, doc.embedding, entry.score / normaliser});
  }
  return hits;
}

}  // namespace

std::vector<models::QueryResultDocumentInfo> reciprocal_rank_fusion(
    std::span<const models::DocumentInfo> documents, std::vector<LabelledList> embedding_lists,
    std::vector<LabelledList> keyword_lists, std::uint64_t top_k, float alpha, std::uint64_t k) {
  alpha = clamp_alpha(alpha);
  // Pairs in order of first appearance, so that the stable sort below keeps a
  // single list's own order among equal scores.
  std::vector<RankedHit> fused;
  std::unordered_map<std::uint64_t, std::size_t> slot_of;
  auto accumulate = [&](const std::vector<LabelledList>& lists, float weight) {
    for (const LabelledList& labelled : lists) {
      std::uint64_t rank = 0;
      for (const RankedHit& hit : labelled.list) {
        ++rank;
        const auto [it, inserted] = slot_of.try_emplace(hit.position, fused.size());
        if (inserted) fused.push_back({hit.position, 0.0f});
        fused[it->second].score += rank_contribution(rank, k, weight);
      }
    }
  };
  if (alpha > 0.0f) accumulate(embedding_lists, alpha);
  if (alpha < 1.0f) accumulate(keyword_lists, 1.0f - alpha);

  std::stable_sort(fused.begin(), fused.end(), scores_higher);
  return to_hits(documents, fused, top_k, k);
}

std::vector<models::QueryResultDocumentInfo> reciprocal_rank_fusion_hybrid_union(
    std::span<const models::DocumentInfo> documents, RankedList embedding_list,
    RankedList keyword_list, std::uint64_t top_k, float alpha, std::uint64_t k) {
  alpha = clamp_alpha(alpha);
  struct Ranks {
    std::optional<std::uint64_t> embedding;
    std::optional<std::uint64_t> keyword;
  };
  std::unordered_map<std::uint64_t, Ranks> ranks;
  for (std::size_t i = 0; i < embedding_list.size(); ++i) ranks[embedding_list[i].position].embedding = i + 1;
  for (std::size_t i = 0; i < keyword_list.size(); ++i) ranks[keyword_list[i].position].keyword = i + 1;

  std::vector<RankedHit> fused;
  fused.reserve(ranks.size());
  for (const auto& [position, rank] : ranks) {
    const float e = rank.embedding ? rank_contribution(*rank.embedding, k, alpha) : 0.0f;
    const float w = rank.keyword ? rank_contribution(*rank.keyword, k, 1.0f - alpha) : 0.0f;
    fused.push_back({position, e + w});
  }
  std::sort(fused.begin(), fused.end(), ranks_before);
  return to_hits(documents, fused, top_k, k);
}

}  // namespace vesk::hybridsearch
