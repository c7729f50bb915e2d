#include "hybridsearch/fusion.hpp"

#include <algorithm>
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
  // single list's own order among equal scores. A short total (a query's
  // lists hold a few dozen hits) finds a position's slot by a scan, a long
  // one through a map.
  std::size_t total = 0;
  for (const auto* lists : {&embedding_lists, &keyword_lists})
    for (const LabelledList& labelled : *lists) total += labelled.list.size();
  constexpr std::size_t kScanUpTo = 64;
  std::vector<RankedHit> fused;
  fused.reserve(total);
  std::unordered_map<std::uint64_t, std::size_t> slot_of;
  auto slot = [&](std::uint64_t position) -> RankedHit& {
    if (total <= kScanUpTo) {
      for (RankedHit& entry : fused)
        if (entry.position == position) return entry;
      return fused.emplace_back(RankedHit{position, 0.0f});
    }
    const auto [it, inserted] = slot_of.try_emplace(position, fused.size());
    if (inserted) fused.push_back({position, 0.0f});
    return fused[it->second];
  };
  auto accumulate = [&](const std::vector<LabelledList>& lists, float weight) {
    for (const LabelledList& labelled : lists) {
      std::uint64_t rank = 0;
      for (const RankedHit& hit : labelled.list) {
        ++rank;
        slot(hit.position).score += rank_contribution(rank, k, weight);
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
  // Every hit of both lists by position; a position's entries stay in list
  // order, so a later rank overrides an earlier one of the same list.
  struct Entry {
    std::uint64_t position;
    std::uint64_t embedding_rank;  // 0: none
    std::uint64_t keyword_rank;    // 0: none
  };
  std::vector<Entry> entries;
  entries.reserve(embedding_list.size() + keyword_list.size());
  for (std::size_t i = 0; i < embedding_list.size(); ++i) entries.push_back({embedding_list[i].position, i + 1, 0});
  for (std::size_t i = 0; i < keyword_list.size(); ++i) entries.push_back({keyword_list[i].position, 0, i + 1});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.position < b.position; });

  std::vector<RankedHit> fused;
  fused.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size();) {
    std::uint64_t embedding_rank = 0;
    std::uint64_t keyword_rank = 0;
    const std::uint64_t position = entries[i].position;
    for (; i < entries.size() && entries[i].position == position; ++i) {
      if (entries[i].embedding_rank != 0) embedding_rank = entries[i].embedding_rank;
      if (entries[i].keyword_rank != 0) keyword_rank = entries[i].keyword_rank;
    }
    const float e = embedding_rank != 0 ? rank_contribution(embedding_rank, k, alpha) : 0.0f;
    const float w = keyword_rank != 0 ? rank_contribution(keyword_rank, k, 1.0f - alpha) : 0.0f;
    fused.push_back({position, e + w});
  }
  std::sort(fused.begin(), fused.end(), ranks_before);
  return to_hits(documents, fused, top_k, k);
}

}  // namespace vesk::hybridsearch
