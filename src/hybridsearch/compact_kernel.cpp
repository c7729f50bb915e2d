// Compiled once per SIMD target by Highway; the best one is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hybridsearch/compact_kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace vesk::hybridsearch::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Integer sums are exact in any order, so rows may be grouped and lanes
// reduced however is fastest.
template <std::size_t kRows>
void DotCodesGroup(const std::int16_t* HWY_RESTRICT query, const std::int8_t* HWY_RESTRICT rows, std::size_t n,
                   std::int32_t* HWY_RESTRICT out) {
  const hn::ScalableTag<std::int16_t> d16;
  const hn::Rebind<std::int8_t, decltype(d16)> d8;
  const hn::Repartition<std::int32_t, decltype(d16)> d32;
  using V32 = hn::Vec<decltype(d32)>;
  const std::size_t lanes = hn::Lanes(d16);

  V32 sum0[kRows], sum1[kRows];
  for (std::size_t r = 0; r < kRows; ++r) sum0[r] = sum1[r] = hn::Zero(d32);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto q = hn::LoadU(d16, query + i);
    for (std::size_t r = 0; r < kRows; ++r) {
      const auto codes = hn::PromoteTo(d16, hn::LoadU(d8, rows + r * n + i));
      sum0[r] = hn::ReorderWidenMulAccumulate(d32, q, codes, sum0[r], sum1[r]);
    }
  }
  for (std::size_t r = 0; r < kRows; ++r) {
    std::int32_t total = hn::GetLane(hn::SumOfLanes(d32, hn::Add(sum0[r], sum1[r])));
    const std::int8_t* row = rows + r * n;
    for (std::size_t j = i; j < n; ++j) total += std::int32_t{query[j]} * std::int32_t{row[j]};
    out[r] = total;
  }
}

void DotCodes(const std::int16_t* HWY_RESTRICT query, const std::int8_t* HWY_RESTRICT rows, std::size_t n,
              std::size_t count, std::int32_t* HWY_RESTRICT out) {
  std::size_t r = 0;
#if !HWY_HAVE_SCALABLE
  // Four rows share each load of the query.
  for (; r + 4 <= count; r += 4) DotCodesGroup<4>(query, rows + r * n, n, out + r);
#endif
  for (; r < count; ++r) DotCodesGroup<1>(query, rows + r * n, n, out + r);
}

}  // namespace vesk::hybridsearch::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "hybridsearch/compact_kernel.hpp"

namespace vesk::hybridsearch {

HWY_EXPORT(DotCodes);

void dot_codes(std::span<const std::int16_t> query, std::span<const std::int8_t> rows, std::span<std::int32_t> out) {
  if (out.empty()) return;
  HWY_DYNAMIC_DISPATCH(DotCodes)(query.data(), rows.data(), query.size(), out.size(), out.data());
}

}  // namespace vesk::hybridsearch
#endif  // HWY_ONCE
