// Compiled once per SIMD target by Highway; the best one is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "utils/vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace vesk::vector::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The product of two f32 values is exact in f64, so widening before the
// multiply-add leaves only the f64 rounding of the running sums: far below
// one f32 ulp of the result unless the terms cancel almost completely.
double DotWidened(const float* HWY_RESTRICT a, const float* HWY_RESTRICT b, std::size_t n) {
  const hn::ScalableTag<double> d64;
  const hn::Rebind<float, decltype(d64)> d32;
  const std::size_t lanes = hn::Lanes(d64);

  auto widened = [&](const float* p, std::size_t i) { return hn::PromoteTo(d64, hn::LoadU(d32, p + i)); };

  // Four independent accumulators hide the latency of the multiply-add.
  auto sum0 = hn::Zero(d64);
  auto sum1 = hn::Zero(d64);
  auto sum2 = hn::Zero(d64);
  auto sum3 = hn::Zero(d64);
  std::size_t i = 0;
  for (; i + 4 * lanes <= n; i += 4 * lanes) {
    sum0 = hn::MulAdd(widened(a, i), widened(b, i), sum0);
    sum1 = hn::MulAdd(widened(a, i + lanes), widened(b, i + lanes), sum1);
    sum2 = hn::MulAdd(widened(a, i + 2 * lanes), widened(b, i + 2 * lanes), sum2);
    sum3 = hn::MulAdd(widened(a, i + 3 * lanes), widened(b, i + 3 * lanes), sum3);
  }
  for (; i + lanes <= n; i += lanes) sum0 = hn::MulAdd(widened(a, i), widened(b, i), sum0);

  double total = hn::GetLane(hn::SumOfLanes(d64, hn::Add(hn::Add(sum0, sum1), hn::Add(sum2, sum3))));
  for (; i < n; ++i) total += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return total;
}

}  // namespace vesk::vector::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "utils/vector.hpp"

namespace vesk::vector {

HWY_EXPORT(DotWidened);

std::optional<double> simd_dot(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return std::nullopt;
  if (a.empty()) return 0.0;
  return HWY_DYNAMIC_DISPATCH(DotWidened)(a.data(), b.data(), a.size());
}

float dot_product(std::span<const float> a, std::span<const float> b) {
  if (const auto exact = simd_dot(a, b)) return static_cast<float>(*exact);
  float sum = -0.0f;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace vesk::vector
#endif  // HWY_ONCE
