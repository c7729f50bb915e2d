#pragma once
// Dot product of two f32 vectors on the widest SIMD unit the CPU offers.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vesk::vector {

// Sum of products with a double-precision result; nothing when the lengths differ.
std::optional<double> simd_dot(std::span<const float> a, std::span<const float> b);

// simd_dot narrowed to f32; for equal-length vectors.
float dot_product(std::span<const float> a, std::span<const float> b);

// A query vector widened once to f64 for scoring many rows against it, and
// kept as given.
class WideQuery {
 public:
  explicit WideQuery(std::span<const float> query);
  std::size_t size() const { return values_.size(); }
  const double* data() const { return values_.data(); }
  std::span<const float> original() const { return original_; }

 private:
  std::vector<double> values_;
  std::vector<float> original_;
};

// out[r] = dot_product(query, row r), bit for bit, for the out.size()
// consecutive rows of query.size() floats at the start of `rows`.
void dot_rows(const WideQuery& query, std::span<const float> rows, std::span<float> out);

}  // namespace vesk::vector
