#include "hybridsearch/embeddingsearch.hpp"

#include <algorithm>
#include <cstdint>

#include "parallel/pool.hpp"
#include "utils/vector.hpp"

namespace vesk::hybridsearch {
namespace {

constexpr std::size_t kParallelWork = 1'536'000;  // multiply-adds from which scoring goes parallel
constexpr std::size_t kMinParallelVectors = 500;

void score_range(VectorView vectors, std::span<const float> query, std::span<RankedHit> out,
                 std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) out[i] = {i, vector::dot_product(query, vectors.row(i))};
}

}  // namespace

std::size_t parallel_threshold(std::size_t query_length) {
  const std::size_t d = std::max<std::size_t>(query_length, 1);
  return std::max(kParallelWork / d, kMinParallelVectors);
}

namespace detail {

RankedList score_sequential(VectorView vectors, std::span<const float> query) {
  RankedList hits(vectors.count());
  score_range(vectors, query, hits, 0, hits.size());
  return hits;
}

RankedList score_large(VectorView vectors, std::span<const float> query,
                       const Status<parallel::ParallelError>& setup) {
  // A failed set-up would warn with parallel::unavailable(setup.error()) on
  // every call; no log sink is installed, so nothing is emitted.
  if (!setup.ok()) return score_sequential(vectors, query);
  RankedList hits(vectors.count());
  parallel::parallel_for(hits.size(), [&](std::size_t begin, std::size_t end) {
    score_range(vectors, query, hits, begin, end);
  });
  return hits;
}

void rank(RankedList& hits, std::uint64_t limit) {
  if (limit < hits.size()) {
    const auto keep = hits.begin() + static_cast<std::ptrdiff_t>(limit);
    std::nth_element(hits.begin(), keep, hits.end(), ranks_before);
    hits.erase(keep, hits.end());
  }
  std::sort(hits.begin(), hits.end(), ranks_before);
}

}  // namespace detail

RankedList embedding_search(VectorView vectors, std::span<const float> query, std::uint64_t limit) {
  // The pool set-up runs only for a search large enough to score in parallel.
  RankedList hits = vectors.count() < parallel_threshold(query.size())
                        ? detail::score_sequential(vectors, query)
                        : detail::score_large(vectors, query, parallel::init_result());
  detail::rank(hits, limit);
  return hits;
}

}  // namespace vesk::hybridsearch
