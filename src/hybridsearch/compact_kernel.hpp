#pragma once
// Integer dot products of int16 query codes with rows of int8 codes.

#include <cstdint>
#include <span>

namespace vesk::hybridsearch {

// out[r] = sum of query[i] * row r [i] over the out.size() consecutive rows of
// query.size() codes at the start of `rows`. Exact: the caller keeps
// query.size() * max|query| * 127 below 2^31.
void dot_codes(std::span<const std::int16_t> query, std::span<const std::int8_t> rows, std::span<std::int32_t> out);

}  // namespace vesk::hybridsearch
