#pragma once
// How a failure message names the value that was found and what was expected.
//
//   null                      null
//   true / false              boolean `true`
//   integers                  integer `5`, integer `-1`
//   other numbers             floating point `3.0`, `100000000000000000000.0`,
//                             `0.00000015`, `inf` (never an exponent)
//   strings                   string "a\"b" (quotes and backslashes escaped,
//                             \t \r \n \0, other ASCII controls as \u{1b})
//   arrays / objects          sequence / map

#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace vesk::json {

std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);

// Shortest round-trip digits of a double as a plain decimal, whatever the
// magnitude: "3.0", "0.00000015", "100000000000000000000.0".
std::string float_text(double value);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
// "unknown variant `x`, expected one of `A`, `B`, `C`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);

}  // namespace vesk::json
