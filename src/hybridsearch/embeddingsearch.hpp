#pragma once
// Embedding half of a query: dot-product scores over a contiguous vector buffer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "hybridsearch/ranked.hpp"
#include "parallel/pool.hpp"
#include "utils/result.hpp"

namespace vesk::hybridsearch {

class CompactVectors;

// Row-major view of n vectors of `dimension` floats each, with the compact
// copy of the same rows when one is kept (a search then reads that first).
struct VectorView {
  std::span<const float> data;
  std::size_t dimension = 0;
  const CompactVectors* compact = nullptr;

  std::size_t count() const { return dimension == 0 ? 0 : data.size() / dimension; }
  std::span<const float> row(std::size_t i) const { return data.subspan(i * dimension, dimension); }
};

// Vector count from which scoring runs on the pool: max(1536000 / d, 500).
std::size_t parallel_threshold(std::size_t query_length);

// At most `limit` (position, score) pairs, best score first under the IEEE
// total order. query.size() must equal vectors.dimension.
// Equal scores come out in ascending position order.
RankedList embedding_search(VectorView vectors, std::span<const float> query, std::uint64_t limit);

// The first `limit` hits of embedding_search(vectors, query, vectors.count())
// whose position `keep` accepts, in that order, without ranking every vector.
// `keep` may be called from pool threads at the same time, for any position,
// and must give the same answer for a position every time.
RankedList embedding_search_where(VectorView vectors, std::span<const float> query, std::uint64_t limit,
                                  const std::function<bool(std::uint64_t)>& keep);

// The plain path that embedding_search reproduces (every pair scored, then
// ranked), kept for tests and benchmarks to compare against.
namespace detail {

// (i, dot product) for every position i, in position order, on the calling thread.
RankedList score_sequential(VectorView vectors, std::span<const float> query);
// The same pairs for a search at or above the threshold: on the pool when the
// pool set-up succeeded, else on the calling thread.
RankedList score_large(VectorView vectors, std::span<const float> query,
                       const Status<parallel::ParallelError>& setup);
// Keeps the `limit` best pairs, best first.
void rank(RankedList& hits, std::uint64_t limit);

}  // namespace detail

}  // namespace vesk::hybridsearch
