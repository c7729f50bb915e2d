#pragma once
// Weighted reciprocal-rank fusion of the two halves of a query.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hybridsearch/ranked.hpp"
#include "models/records.hpp"

namespace vesk::hybridsearch {

inline constexpr std::uint64_t kFusionK = 30;

struct LabelledList {
  std::string label;
  RankedList list;
};

std::vector<models::QueryResultDocumentInfo> reciprocal_rank_fusion(
    std::span<const models::DocumentInfo> documents, std::vector<LabelledList> embedding_lists,
    std::vector<LabelledList> keyword_lists, std::uint64_t top_k, float alpha, std::uint64_t k);

// Equal fused scores come out in ascending position order.
std::vector<models::QueryResultDocumentInfo> reciprocal_rank_fusion_hybrid_union(
    std::span<const models::DocumentInfo> documents, RankedList embedding_list,
    RankedList keyword_list, std::uint64_t top_k, float alpha, std::uint64_t k);

}  // namespace vesk::hybridsearch
