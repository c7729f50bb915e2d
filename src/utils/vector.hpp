#pragma once
// Dot product of two f32 vectors on the widest SIMD unit the CPU offers.

#include <optional>
#include <span>

namespace vesk::vector {

// Sum of products with a double-precision result; nothing when the lengths differ.
std::optional<double> simd_dot(std::span<const float> a, std::span<const float> b);

// simd_dot narrowed to f32; for equal-length vectors.
float dot_product(std::span<const float> a, std::span<const float> b);

}  // namespace vesk::vector
