#pragma once
// Pieces of compact JSON written by hand, for records whose keys keep their
// declaration order.

#include <string>
#include <string_view>

namespace vesk::json {

// A JSON string with the minimal escapes: \" and \\, \b \t \n \f \r, other
// control characters as \u00xx (lower-case hex); all else as raw UTF-8.
void append_string(std::string& out, std::string_view text);

// The shortest text that reads back as the same float ("0.1", "1e-07",
// "3.4028235e+38", "-0"). Infinities are written as 1e39 and -1e39, which
// read back as infinities; NaN, which JSON cannot hold, as null.
void append_f32(std::string& out, float value);

}  // namespace vesk::json
