#pragma once
// What the fuzz targets share: a check that keeps the failing input, and
// comparisons of float data by their bits (NaN included, which == would call
// different from itself).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "models/serialized_index.hpp"

namespace vesk::fuzz {

// A failed check aborts: libFuzzer then saves the input as a crash.
#define FUZZ_CHECK(condition) ::vesk::fuzz::check((condition), #condition, __FILE__, __LINE__)

inline void check(bool condition, const char* what, const char* file, int line) {
  if (condition) return;
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

inline bool same_bits(std::span<const float> a, std::span<const float> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](float x, float y) {
    return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
  });
}

inline bool same_rows(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return same_bits(x, y); });
}

inline bool same_index(const models::SerializedIndex& a, const models::SerializedIndex& b) {
  return a.name == b.name && a.version == b.version && a.model == b.model && a.dimension == b.dimension &&
         a.doc_ids == b.doc_ids && same_rows(a.embeddings, b.embeddings);
}

}  // namespace vesk::fuzz
