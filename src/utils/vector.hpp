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

// A query vector widened once to f64 for scoring many rows against it.
class WideQuery {
 public:
  explicit WideQuery(std::span<const float> query);
  std::size_t size() const { return values_.size(); }
  const double* data() const { return values_.data(); }

 private:
  std::vector<double> values_;
};

// out[r] = dot_product(query, row r), bit for bit, for the out.size()
// consecutive rows of query.size() floats at the start of `rows`. (Where NaNs
// of different sign meet in a sum, which one survives follows the compiler's
// operand order, in this kernel as in dot_product: both give a NaN.)
void dot_rows(const WideQuery& query, std::span<const float> rows, std::span<float> out);

}  // namespace vesk::vector
