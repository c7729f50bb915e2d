// The strict number reading of filter operands and metadata values.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "models/filter.hpp"

namespace vesk::models {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view take_digits(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Decimal order of magnitude of the first non-zero digit, saturated far beyond
// the range of a double. Only called for texts holding a non-zero digit.
std::int64_t decimal_order(std::string_view whole, std::string_view fraction,
                           bool exponent_negative, std::string_view exponent) {
  constexpr std::int64_t kSaturation = 1'000'000'000'000;
  std::int64_t exp = 0;
  for (char c : exponent) exp = std::min(exp * 10 + (c - '0'), kSaturation);
  if (exponent_negative) exp = -exp;

  const auto first_whole = whole.find_first_not_of('0');
  if (first_whole != std::string_view::npos) {
    return static_cast<std::int64_t>(whole.size() - first_whole) - 1 + exp;
  }
  const auto first_fraction = fraction.find_first_not_of('0');
  return -static_cast<std::int64_t>(first_fraction) - 1 + exp;
}

}  // namespace

std::optional<double> parse_filter_number(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // from_chars accepts a leading '-' but not '+'.
  const std::string_view unsigned_text = text.substr(pos);

  if (equals_ignoring_ascii_case(unsigned_text, "inf") ||
      equals_ignoring_ascii_case(unsigned_text, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (equals_ignoring_ascii_case(unsigned_text, "nan")) {
    // The sign is kept: it places the NaN at either end of the total order.
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
  }

  const std::string_view whole = take_digits(text, pos);
  std::string_view fraction;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    fraction = take_digits(text, pos);
  }
  if (whole.empty() && fraction.empty()) return std::nullopt;

  bool exponent_negative = false;
  std::string_view exponent;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    exponent = take_digits(text, pos);
    if (exponent.empty()) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The nearest double is an infinity (overflow) or zero (underflow).
    const bool overflow = decimal_order(whole, fraction, exponent_negative, exponent) >= 0;
    value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{} || end != unsigned_text.data() + unsigned_text.size()) {
    return std::nullopt;  // not expected for a validated text
  }
  return negative ? -value : value;
}

}  // namespace vesk::models
