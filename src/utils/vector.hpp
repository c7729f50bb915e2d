#pragma once
// Dot product of two f32 vectors on the widest SIMD unit the CPU offers.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::vector {

// `value` with a signalling NaN quieted, as widening it to double or any
// arithmetic on it quiets it; every other value bit for bit. Branch-free, so
// that loops over it vectorise.
inline float quieted(float value) {
  constexpr std::uint32_t kQuietBit = 0x0040'0000;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const bool nan = (bits & 0x7fff'ffff) > 0x7f80'0000;
  return std::bit_cast<float>(bits | (nan ? kQuietBit : 0));
}

// The position of the first NaN component, if any. The scan for one is
// branch-free, so that it vectorises; only a vector that has one is searched.
inline std::optional<std::size_t> first_nan(std::span<const float> values) {
  unsigned nan = 0;  // not bool: GCC does not vectorise the loop for one
  for (float x : values) nan |= x != x;
  if (nan == 0) return std::nullopt;
  std::size_t at = 0;
  while (values[at] == values[at]) ++at;
  return at;
}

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
