// Compiled once per SIMD target by Highway; the best one is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "utils/vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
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

// The kernels below score rows against a query already widened to f64.
// Widening is exact, so each row goes through exactly DotWidened's operations
// on the same values in the same order: the result is bit for bit
// DotWidened(query, row) narrowed to f32 (but for the sign of a NaN, which
// dot_rows settles), only without re-widening the query for every row.

// One row.
float DotOneRow(const double* HWY_RESTRICT query, const float* HWY_RESTRICT row, std::size_t n) {
  const hn::ScalableTag<double> d64;
  const hn::Rebind<float, decltype(d64)> d32;
  const std::size_t lanes = hn::Lanes(d64);

  auto widened = [&](std::size_t i) { return hn::PromoteTo(d64, hn::LoadU(d32, row + i)); };

  auto sum0 = hn::Zero(d64);
  auto sum1 = hn::Zero(d64);
  auto sum2 = hn::Zero(d64);
  auto sum3 = hn::Zero(d64);
  std::size_t i = 0;
  for (; i + 4 * lanes <= n; i += 4 * lanes) {
    sum0 = hn::MulAdd(hn::LoadU(d64, query + i), widened(i), sum0);
    sum1 = hn::MulAdd(hn::LoadU(d64, query + i + lanes), widened(i + lanes), sum1);
    sum2 = hn::MulAdd(hn::LoadU(d64, query + i + 2 * lanes), widened(i + 2 * lanes), sum2);
    sum3 = hn::MulAdd(hn::LoadU(d64, query + i + 3 * lanes), widened(i + 3 * lanes), sum3);
  }
  for (; i + lanes <= n; i += lanes) sum0 = hn::MulAdd(hn::LoadU(d64, query + i), widened(i), sum0);

  double total = hn::GetLane(hn::SumOfLanes(d64, hn::Add(hn::Add(sum0, sum1), hn::Add(sum2, sum3))));
  for (; i < n; ++i) total += query[i] * static_cast<double>(row[i]);
  return static_cast<float>(total);
}

#if !HWY_HAVE_SCALABLE
// kRows consecutive rows at a time: they share the loads of the query and
// their independent chains overlap; each row's own chain is DotOneRow's.
template <std::size_t kRows>
void DotRowsGroup(const double* HWY_RESTRICT query, const float* HWY_RESTRICT rows, std::size_t n,
                  float* HWY_RESTRICT out) {
  const hn::ScalableTag<double> d64;
  const hn::Rebind<float, decltype(d64)> d32;
  using V = hn::Vec<decltype(d64)>;
  const std::size_t lanes = hn::Lanes(d64);

  auto widened = [&](std::size_t row, std::size_t i) {
    return hn::PromoteTo(d64, hn::LoadU(d32, rows + row * n + i));
  };

  V sum0[kRows], sum1[kRows], sum2[kRows], sum3[kRows];
  for (std::size_t r = 0; r < kRows; ++r) sum0[r] = sum1[r] = sum2[r] = sum3[r] = hn::Zero(d64);
  std::size_t i = 0;
  for (; i + 4 * lanes <= n; i += 4 * lanes) {
    const V q0 = hn::LoadU(d64, query + i);
    const V q1 = hn::LoadU(d64, query + i + lanes);
    const V q2 = hn::LoadU(d64, query + i + 2 * lanes);
    const V q3 = hn::LoadU(d64, query + i + 3 * lanes);
    for (std::size_t r = 0; r < kRows; ++r) {
      sum0[r] = hn::MulAdd(q0, widened(r, i), sum0[r]);
      sum1[r] = hn::MulAdd(q1, widened(r, i + lanes), sum1[r]);
      sum2[r] = hn::MulAdd(q2, widened(r, i + 2 * lanes), sum2[r]);
      sum3[r] = hn::MulAdd(q3, widened(r, i + 3 * lanes), sum3[r]);
    }
  }
  for (; i + lanes <= n; i += lanes) {
    const V q0 = hn::LoadU(d64, query + i);
    for (std::size_t r = 0; r < kRows; ++r) sum0[r] = hn::MulAdd(q0, widened(r, i), sum0[r]);
  }
  for (std::size_t r = 0; r < kRows; ++r) {
    double total =
        hn::GetLane(hn::SumOfLanes(d64, hn::Add(hn::Add(sum0[r], sum1[r]), hn::Add(sum2[r], sum3[r]))));
    const float* row = rows + r * n;
    for (std::size_t j = i; j < n; ++j) total += query[j] * static_cast<double>(row[j]);
    out[r] = static_cast<float>(total);
  }
}
#endif

void DotRowsWidened(const double* HWY_RESTRICT query, const float* HWY_RESTRICT rows, std::size_t n,
                    std::size_t count, float* HWY_RESTRICT out) {
  // Four rows keep 16 accumulators live: within the 32 registers of AVX-512,
  // while narrower targets have 16 and take two rows. Vectors of a scalable
  // size cannot form arrays, so such targets take one row at a time.
  std::size_t r = 0;
#if !HWY_HAVE_SCALABLE
  constexpr std::size_t kGroup = HWY_MAX_BYTES >= 64 ? 4 : 2;
  for (; r + kGroup <= count; r += kGroup) DotRowsGroup<kGroup>(query, rows + r * n, n, out + r);
#endif
  for (; r < count; ++r) out[r] = DotOneRow(query, rows + r * n, n);
}

}  // namespace vesk::vector::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "utils/vector.hpp"

namespace vesk::vector {

HWY_EXPORT(DotWidened);
HWY_EXPORT(DotRowsWidened);

WideQuery::WideQuery(std::span<const float> query)
    : values_(query.begin(), query.end()), original_(query.begin(), query.end()) {}

void dot_rows(const WideQuery& query, std::span<const float> rows, std::span<float> out) {
  const std::size_t n = query.size();
  if (out.empty()) return;
  if (n == 0) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  HWY_DYNAMIC_DISPATCH(DotRowsWidened)(query.data(), rows.data(), n, out.size(), out.data());
  // Where NaNs of different sign meet in a sum, which one an addition passes
  // on follows the operand order the compiler chose, which differs between
  // the kernels. The sign decides where a NaN score ranks, so such a row is
  // scored again the way dot_product scores it.
  for (std::size_t r = 0; r < out.size(); ++r) {
    if (std::isnan(out[r])) out[r] = dot_product(query.original(), rows.subspan(r * n, n));
  }
}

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
