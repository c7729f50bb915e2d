/*
 * Each query component is rounded to an int16 code times a power-of-two step, and the squared
 * lengths of the codes, the residuals and the values set two weights. bounds() turns a row's
 * integer dot product into a centre and a radius from those weights and the row's stored norms. It
 * widens both ends by a relative margin and returns keys of the float bounds. A query must come
 * from make() before bounds() is used.
 */
#include "hybridsearch/compact_query.hpp"

#include <algorithm>
#include <cmath>

#include "hybridsearch/ranked.hpp"

namespace vesk::hybridsearch {
namespace {

constexpr double kMargin = 0x1p-48;  // relative; far above a few roundings of 2^-53

// The largest query code: d * code * 127 must stay below 2^31.
double largest_code(std::size_t dimension) {
  // For d = 768, floor(2147483647 / 97536) gives 22017, which is under the int16 cap of 32767.
  return std::min(32767.0, std::floor(2147483647.0 / (127.0 * static_cast<double>(dimension))));
}

}  // namespace

std::optional<CompactQuery> CompactQuery::make(std::span<const float> query) {
  const std::size_t d = query.size();
  if (d == 0 || d > kMaxCompactDimension) return std::nullopt;
  double max_abs = 0.0;
  for (const float v : query) {
    if (!std::isfinite(v)) return std::nullopt;
    max_abs = std::max(max_abs, std::fabs(static_cast<double>(v)));
  }
  if (max_abs == 0.0) return std::nullopt;

  CompactQuery out;
  // A power of two at least max_abs / largest code: the codes stay in range,
  // and step * code and q - step * code are exact.
  int exponent = 0;
  // frexp yields a mantissa in [0.5, 1), so 2^exponent lies strictly above the quotient and no
  // rounded code exceeds the largest code.
  std::frexp(max_abs / largest_code(d), &exponent);
  out.step_ = std::ldexp(1.0, exponent);
  out.codes_.resize(d);
  double code_squares = 0.0;
  double rest_squares = 0.0;
  double squares = 0.0;
  for (std::size_t i = 0; i < d; ++i) {
    const double value = query[i];
    const double code = std::nearbyint(value / out.step_);
    out.codes_[i] = static_cast<std::int16_t>(code);
    const double rest = value - out.step_ * code;
    code_squares += code * code;
    rest_squares += rest * rest;
    squares += value * value;
  }
  // This allows for the exact kernel's double-precision summation error, scaled by |q|.
  const double kernel_rounding = static_cast<double>(d + 2) * 0x1p-52;
  out.error_weight_ = out.step_ * length_upper_bound(code_squares, d) * (1.0 + kMargin);
  out.norm_weight_ =
      (length_upper_bound(rest_squares, d) + kernel_rounding * length_upper_bound(squares, d)) * (1.0 + kMargin);
  return out;
}

ScoreBounds CompactQuery::bounds(const CompactRow& row, std::int32_t dot) const {
  const double center = step_ * static_cast<double>(row.scale) * static_cast<double>(dot);
  const double radius = error_weight_ * row.error_norm + norm_weight_ * row.norm;
  const double margin = (std::fabs(center) + radius) * kMargin;
  const float low = static_cast<float>(center - radius - margin);
  const float high = static_cast<float>(center + radius + margin);
  // A zero low bound becomes -0 and a zero high bound becomes +0, so the keys still enclose a
  // score of either signed zero.
  return {total_order_key(low == 0.0f ? -0.0f : low), total_order_key(high == 0.0f ? 0.0f : high)};
}

}  // namespace vesk::hybridsearch
