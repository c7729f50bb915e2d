/*
 * Turns a filter operand double into text. NaN and the infinities get fixed words, and integral
 * values below 2^63 in magnitude print as integers. Every other value goes through positional,
 * which takes the shortest round-trip scientific digits and moves the decimal point so that no
 * exponent remains.
 */
#include "utils/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vesk::number_text {
namespace {

// This is 2^63, the first magnitude an int64 cannot hold; the strict comparison keeps the cast
// below in range.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Lays out the shortest round-trip digits of `value` without an exponent.
std::string positional(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return {};
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  // The decimal point sits after `point` digits (may be <= 0 or past the end).
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  // For 1.5e-7, to_chars gives "1.5e-07", so digits is "15", exponent is -7 and point is -6; the
  // output is "0.", then six zeros, then "15", which is 0.00000015.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string filter_operand_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (std::fabs(value) < kTwoTo63 && value == std::trunc(value))
    return std::to_string(static_cast<std::int64_t>(value));
  return positional(value);
}

}  // namespace vesk::number_text
