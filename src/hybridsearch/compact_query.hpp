#pragma once
// A query as int16 codes times a power of two, with what it takes to bound
// the exact score of a row of the compact copy from its integer dot product.
//
// For a row x = scale * c + e and the query q = step * k + f (c, k the codes,
// e, f what rounding left), the exact dot product is
//   q.x = step * scale * (k.c) + step * (k.e) + f.x,
// and by Cauchy-Schwarz |step * (k.e) + f.x| <= step * |k| |e| + |f| |x|.
// The exact kernel sums the products in some order in double precision,
// which moves its sum by at most (d + 1) * 2^-53 * |q| |x|. Every bound adds
// a margin for its own rounding, and narrowing to float is monotonic, so the
// float score the kernel gives lies between the bounds narrowed alike.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hybridsearch/compact_vectors.hpp"

namespace vesk::hybridsearch {

// Keys (total_order_key) of a lower and an upper bound of a row's exact
// score. A bound that is zero takes the zero of the sign that keeps it a
// bound whatever the sign of a zero score.
struct ScoreBounds {
  std::int32_t low_key = 0;
  std::int32_t high_key = 0;
};

class CompactQuery {
 public:
  // Absent for a query the codes cannot bound usefully: empty, longer than
  // kMaxCompactDimension, all zero, or with a component that is not finite.
  static std::optional<CompactQuery> make(std::span<const float> query);

  std::span<const std::int16_t> codes() const { return codes_; }

  // For a row whose bounds are finite (not row.exact_only()).
  ScoreBounds bounds(const CompactRow& row, std::int32_t dot) const;

 private:
  CompactQuery() = default;

  std::vector<std::int16_t> codes_;
  double step_ = 0.0;          // a power of two
  double error_weight_ = 0.0;  // >= step * |k|: multiplies |e|
  double norm_weight_ = 0.0;   // >= |f| + (d + 1) * 2^-53 * |q|: multiplies |x|
};

}  // namespace vesk::hybridsearch
