#pragma once
// A ranked list: (document position, score) pairs, best first.

#include <bit>
#include <cstdint>
#include <vector>

namespace vesk::hybridsearch {

struct RankedHit {
  std::uint64_t position = 0;
  float score = 0.0f;

  bool operator==(const RankedHit&) const = default;
};

using RankedList = std::vector<RankedHit>;

// An integer whose order is the IEEE 754 total order of the float:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
constexpr std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Higher score first under the total order.
constexpr bool scores_higher(const RankedHit& a, const RankedHit& b) {
  return total_order_key(a.score) > total_order_key(b.score);
}

// Higher score first under the total order, equal scores by ascending position.
constexpr bool ranks_before(const RankedHit& a, const RankedHit& b) {
  const auto ka = total_order_key(a.score);
  const auto kb = total_order_key(b.score);
  return ka != kb ? ka > kb : a.position < b.position;
}

}  // namespace vesk::hybridsearch
