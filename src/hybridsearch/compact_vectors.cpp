#include "hybridsearch/compact_vectors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "parallel/pool.hpp"

namespace vesk::hybridsearch {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Rows quantized on one thread before the pool takes a share.
constexpr std::size_t kParallelCodes = std::size_t{1} << 20;

// Codes of a row as a single-precision product: the quotient of the largest
// magnitude by 127, never below the smallest subnormal (a quotient that small
// would round to zero).
float row_scale(double max_abs) {
  return std::max(static_cast<float>(max_abs / 127.0), std::numeric_limits<float>::denorm_min());
}

}  // namespace

double length_upper_bound(double sum_of_squares, std::size_t terms) {
  // Squares and their sum rounded at most terms + 1 times, the root once:
  // a relative error far below the margin added here.
  return std::sqrt(sum_of_squares) * (1.0 + static_cast<double>(terms + 8) * 0x1p-50);
}

float float_upper_bound(double value) {
  float bound = static_cast<float>(value);
  if (static_cast<double>(bound) < value) bound = std::nextafter(bound, kInfinity);
  return bound;
}

CompactRow quantize_row(std::span<const float> x, std::int8_t* codes) {
  double max_abs = 0.0;
  bool finite = true;
  for (const float v : x) {
    finite = finite && std::isfinite(v);
    max_abs = std::max(max_abs, std::fabs(static_cast<double>(v)));
  }
  std::fill_n(codes, x.size(), std::int8_t{0});
  if (!finite) return {0.0f, kInfinity, kInfinity};
  if (max_abs == 0.0) return {};

  const float scale = row_scale(max_abs);
  const double step = scale;
  double error_squares = 0.0;
  double squares = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double value = x[i];
    const double code = std::clamp(std::nearbyint(value / step), -127.0, 127.0);
    codes[i] = static_cast<std::int8_t>(code);
    // step * code is exact in double (24 by 8 bits), and so is the
    // difference: both lie within a few binades of the row's largest value,
    // or the code is 0.
    const double error = value - step * code;
    error_squares += error * error;
    squares += value * value;
  }
  return {scale, float_upper_bound(length_upper_bound(error_squares, x.size())),
          float_upper_bound(length_upper_bound(squares, x.size()))};
}

bool CompactVectors::worth_keeping(VectorView vectors) {
  return vectors.dimension > 0 && vectors.dimension <= kMaxCompactDimension &&
         vectors.count() >= parallel_threshold(vectors.dimension);
}

void CompactVectors::assign(VectorView vectors) {
  clear();
  if (!worth_keeping(vectors)) return;
  dimension_ = vectors.dimension;
  codes_.resize(vectors.count() * dimension_);
  rows_.resize(vectors.count());
  quantize(vectors, 0, vectors.count());
}

void CompactVectors::update(VectorView vectors, std::span<const std::size_t> changed) {
  if (!worth_keeping(vectors)) {
    clear();
    return;
  }
  if (count() == 0 || dimension_ != vectors.dimension || count() > vectors.count()) {
    assign(vectors);
    return;
  }
  const std::size_t old_count = count();
  codes_.resize(vectors.count() * dimension_);
  rows_.resize(vectors.count());
  quantize(vectors, old_count, vectors.count());
  auto requantize = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t p = changed[k];
      if (p < old_count) rows_[p] = quantize_row(vectors.row(p), codes_.data() + p * dimension_);
    }
  };
  if (changed.size() * dimension_ < kParallelCodes) {
    requantize(0, changed.size());
  } else {
    parallel::parallel_for(changed.size(), requantize);
  }
}

void CompactVectors::clear() {
  // Released, not only emptied: a dropped copy gives its memory back.
  decltype(codes_)().swap(codes_);
  std::vector<CompactRow>().swap(rows_);
  dimension_ = 0;
}

void CompactVectors::quantize(VectorView vectors, std::size_t begin, std::size_t end) {
  auto rows = [&](std::size_t first, std::size_t last) {
    for (std::size_t r = first; r < last; ++r) {
      rows_[r] = quantize_row(vectors.row(r), codes_.data() + r * dimension_);
    }
  };
  if ((end - begin) * dimension_ < kParallelCodes) {
    rows(begin, end);
    return;
  }
  parallel::parallel_for(end - begin, [&](std::size_t first, std::size_t last) { rows(begin + first, begin + last); });
}

}  // namespace vesk::hybridsearch
