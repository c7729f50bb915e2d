#pragma once
// The plain ranking that every faster embedding search path must reproduce
// bit for bit: every pair scored, then partial selection and sort by
// ranks_before.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>

#include "hybridsearch/embeddingsearch.hpp"

namespace vesk::hybridsearch::testing_reference {

inline RankedList reference_search(VectorView vectors, std::span<const float> query, std::uint64_t limit) {
  RankedList hits = detail::score_sequential(vectors, query);
  detail::rank(hits, limit);
  return hits;
}

// The first `limit` hits of the full ranking that `keep` accepts.
template <class Keep>
RankedList reference_filtered(VectorView vectors, std::span<const float> query, std::uint64_t limit,
                              const Keep& keep) {
  RankedList kept;
  for (const RankedHit& hit : reference_search(vectors, query, vectors.count())) {
    if (kept.size() >= limit) break;
    if (keep(hit.position)) kept.push_back(hit);
  }
  return kept;
}

inline void expect_same(const RankedList& got, const RankedList& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].position, want[i].position) << "rank " << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].score), std::bit_cast<std::uint32_t>(want[i].score))
        << "rank " << i;
  }
}

}  // namespace vesk::hybridsearch::testing_reference
