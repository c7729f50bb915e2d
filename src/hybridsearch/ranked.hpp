#pragma once
// A ranked list: (document position, score) pairs, best first.

#include <cstdint>
#include <vector>

namespace vesk::hybridsearch {

struct RankedHit {
  std::uint64_t position = 0;
  float score = 0.0f;

  bool operator==(const RankedHit&) const = default;
};

using RankedList = std::vector<RankedHit>;

}  // namespace vesk::hybridsearch
