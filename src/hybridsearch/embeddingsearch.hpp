#pragma once
// Embedding half of a query: dot-product scores over a contiguous vector buffer.

#include <cstddef>
#include <cstdint>
#include <span>

#include "hybridsearch/ranked.hpp"

namespace vesk::hybridsearch {

// Row-major view of n vectors of `dimension` floats each.
struct VectorView {
  std::span<const float> data;
  std::size_t dimension = 0;

  std::size_t count() const { return dimension == 0 ? 0 : data.size() / dimension; }
  std::span<const float> row(std::size_t i) const { return data.subspan(i * dimension, dimension); }
};

// Vector count from which scoring runs on the pool: max(1536000 / d, 500).
std::size_t parallel_threshold(std::size_t query_length);

// At most `limit` (position, score) pairs, best score first under the IEEE
// total order. query.size() must equal vectors.dimension.
RankedList embedding_search(VectorView vectors, std::span<const float> query, std::uint64_t limit);

}  // namespace vesk::hybridsearch
