#pragma once
// JSON numbers as 32-bit floats: the one narrowing rule of every f32 reader,
// and a fast path for the plain decimal texts that fill embedding arrays.

#include <cstddef>
#include <limits>
#include <string_view>

namespace vesk::json {

// Round to nearest; beyond the largest float by half a unit or more is an
// infinity (a plain cast of such a value is undefined).
inline float narrow(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Reads the JSON number at the start of `text` as the f32 reader would
// (Reader::number, then ValueReader<float>) and returns the bytes it used.
// Returns 0, consuming nothing, for anything it does not handle itself: a
// malformed number, "-0", an integer beyond 2^63, a number out of the double
// range, or one that reaches the end of `text`. The caller then takes the
// general path from the same place, which gives the same value or failure.
std::size_t fast_f32(std::string_view text, float& out);

}  // namespace vesk::json
