// The compact copy's score bounds: for rows and a query of any float values
// (any magnitudes, subnormals, signed zeros, values far apart in one row),
// the exact score lies between the bounds the codes give, on every row that
// is not marked for exact scoring; and a query the codes cannot bound is one
// with a component that is not finite, or all zero.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hybridsearch/compact_kernel.hpp"
#include "hybridsearch/compact_query.hpp"
#include "hybridsearch/compact_vectors.hpp"
#include "hybridsearch/ranked.hpp"
#include "support.hpp"
#include "utils/vector.hpp"

namespace vesk::fuzz {
namespace {

// Mostly plain numbers of one scale per vector, with raw bit patterns mixed in.
float draw_value(FuzzedDataProvider& in, float scale) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
  return scale * in.ConsumeFloatingPointInRange<float>(-1.0f, 1.0f);
}

std::vector<float> draw_vector(FuzzedDataProvider& in, std::size_t d) {
  const float scale = std::ldexp(1.0f, in.ConsumeIntegralInRange<int>(-149, 127));
  std::vector<float> out(d);
  for (float& x : out) x = draw_value(in, scale);
  return out;
}

void check_bounds(FuzzedDataProvider& in) {
  const std::size_t d = in.ConsumeIntegralInRange<std::size_t>(1, 70);
  const std::vector<float> query = draw_vector(in, d);
  const auto compact_query = hybridsearch::CompactQuery::make(query);
  bool boundable = false;
  bool finite = true;
  for (const float q : query) {
    finite = finite && std::isfinite(q);
    boundable = boundable || q != 0.0f;
  }
  FUZZ_CHECK(compact_query.has_value() == (finite && boundable));
  if (!compact_query) return;

  const std::size_t rows = in.ConsumeIntegralInRange<std::size_t>(1, 6);
  std::vector<float> matrix;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::vector<float> row = draw_vector(in, d);
    matrix.insert(matrix.end(), row.begin(), row.end());
  }
  std::vector<std::int8_t> codes(rows * d);
  std::vector<std::int32_t> dots(rows);
  std::vector<hybridsearch::CompactRow> bounds(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    bounds[r] = hybridsearch::quantize_row(std::span<const float>(matrix).subspan(r * d, d), codes.data() + r * d);
  }
  hybridsearch::dot_codes(compact_query->codes(), codes, dots);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::span<const float> row = std::span<const float>(matrix).subspan(r * d, d);
    bool row_finite = true;
    for (const float x : row) row_finite = row_finite && std::isfinite(x);
    if (!row_finite) FUZZ_CHECK(bounds[r].exact_only());
    if (bounds[r].exact_only()) continue;
    const std::int32_t exact = hybridsearch::total_order_key(vector::dot_product(query, row));
    const hybridsearch::ScoreBounds b = compact_query->bounds(bounds[r], dots[r]);
    FUZZ_CHECK(b.low_key <= exact);
    FUZZ_CHECK(exact <= b.high_key);
  }
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  vesk::fuzz::check_bounds(in);
  return 0;
}
