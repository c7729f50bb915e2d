// Hybrid query: the embedding and keyword halves run as one fork-join on the
// pool, each filtered on its full ranking, then fused by reciprocal rank.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "hybridsearch/embeddingsearch.hpp"
#include "hybridsearch/fusion.hpp"
#include "index/index.hpp"
#include "parallel/keep_warm.hpp"
#include "parallel/pool.hpp"

namespace vesk::index {

namespace {

using hybridsearch::RankedList;

// Below this many documents both halves together take a few microseconds,
// about what handing them to the pool costs.
constexpr std::uint64_t kJoinFromDocuments = 256;

std::string length_mismatch(std::uint64_t expected, std::size_t received) {
  return "Invalid query embedding length: expected " + std::to_string(expected) + " but received " +
         std::to_string(received) + ".";
}

}  // namespace

Result<models::SearchResult, std::string> Index::query(
    std::string_view query, std::uint64_t top_k,
    const std::optional<std::vector<float>>& query_embedding, float alpha,
    const std::optional<models::MetadataFilter>& filter) const {
  const auto started = std::chrono::steady_clock::now();
  auto result = [&](std::vector<models::QueryResultDocumentInfo> hits) {
    models::SearchResult out;
    out.docs = std::move(hits);
    out.query = std::string(query);
    out.index_name = name_;
    out.time_taken_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count());
    return out;
  };

  const std::uint64_t count = docs_.size();
  if (count == 0) return result({});

  const bool hybrid = alpha > 0.0f && alpha < 1.0f;
  const std::uint64_t doubled =
      top_k > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : 2 * top_k;
  const std::uint64_t candidates = hybrid ? std::min(doubled, count) : top_k;

  const bool embedding_wanted = alpha > 0.0f && stores_vectors();
  if (embedding_wanted) {
    if (!query_embedding)
      return err(std::string(
          "query_embedding must be provided; embedding computation has been moved to IndexService"));
    if (query_embedding->empty()) return err(std::string("Embedding vectors must be non-empty"));
    if (!dimension_) return err(std::string("Index dimension not initialized; add documents before querying"));
    if (query_embedding->size() != *dimension_) return err(length_mismatch(*dimension_, query_embedding->size()));
  }

  RankedList embedding_hits;
  RankedList keyword_hits;
  auto embedding_half = [&] {
    if (!embedding_wanted) return;
    const hybridsearch::VectorView vectors = stored_vectors();
    if (!filter) {
      embedding_hits = hybridsearch::embedding_search(vectors, *query_embedding, candidates);
      return;
    }
    // The best `candidates` matching hits, in the order of the full ranking.
    embedding_hits = hybridsearch::embedding_search_where(
        vectors, *query_embedding, candidates,
        [&](std::uint64_t position) { return filter->matches(docs_[position].metadata); });
  };
  auto keyword_half = [&] {
    // Every change keeps the keyword index in step: present while there are documents.
    if (!(alpha < 1.0f) || !keyword_index_) return;
    if (!filter) {
      keyword_hits = keyword_index_->search(query, candidates);
      return;
    }
    // The matching prefix of the full ranking, ranked only as far as needed.
    keyword_hits = keyword_index_->search_filtered(query, candidates, [&](std::uint64_t position) {
      return filter->matches(docs_[position].metadata);
    });
  };
  // Both halves side by side on the pool only when both run and there is
  // enough work to pay for the fork-join; otherwise one after the other here.
  // Either way the first query on an index with documents creates the pool.
  const std::uint64_t steps_before = parallel::steps_started();
  if (embedding_wanted && alpha < 1.0f && count >= kJoinFromDocuments) {
    parallel::join(embedding_half, keyword_half);
  } else {
    parallel::ensure_created();
    embedding_half();
    keyword_half();
  }
  // A query that used the pool is likely followed by another soon (a caller's
  // loop): the workers wait for it awake.
  if (parallel::steps_started() != steps_before) parallel::keep_warm(parallel::warm_spin());

  const float weight = std::isnan(alpha) ? alpha : std::clamp(alpha, 0.0f, 1.0f);
  using hybridsearch::kFusionK;
  if (alpha <= 0.0f)
    return result(hybridsearch::reciprocal_rank_fusion(docs_, {}, {{"keyword", std::move(keyword_hits)}}, top_k,
                                                       weight, kFusionK));
  if (alpha >= 1.0f)
    return result(hybridsearch::reciprocal_rank_fusion(docs_, {{"embedding", std::move(embedding_hits)}}, {},
                                                       top_k, weight, kFusionK));
  return result(hybridsearch::reciprocal_rank_fusion_hybrid_union(docs_, std::move(embedding_hits),
                                                                  std::move(keyword_hits), top_k, weight, kFusionK));
}

}  // namespace vesk::index
