#pragma once
// Pieces of compact JSON written by hand, for records whose keys keep their
// declaration order. Each piece comes in two forms: appended to a string, or
// written into memory the caller has sized with the piece's bound.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::json {

// A JSON string with the minimal escapes: \" and \\, \b \t \n \f \r, other
// control characters as \u00xx (lower-case hex); all else as raw UTF-8.
void append_string(std::string& out, std::string_view text);
// At most string_bound(text) bytes; returns the end of what was written.
char* write_string(char* out, std::string_view text);
constexpr std::size_t string_bound(std::string_view text) { return 2 + 6 * text.size(); }

// The shortest text that reads back as the same float ("0.1", "1e-07",
// "3.4028235e+38", "-0"). Infinities are written as 1e39 and -1e39, which
// read back as infinities; NaN, which JSON cannot hold, as null.
void append_f32(std::string& out, float value);
// Needs kF32Room writable bytes at `out` (the text itself is at most 15
// bytes long); returns the end of the text.
char* write_f32(char* out, float value);
inline constexpr std::size_t kF32Room = 16;

// The shortest text that reads back as the same double, as JSON serializers
// commonly print it: positional with ".0" for whole numbers of up to 16
// digits ("1.0", "1000000000000000.0"), a decimal point inside the digits
// ("0.10000000149011612", "0.0001"), otherwise d.ddde±x ("1e-5",
// "1.5e16"). NaN and infinities, which JSON cannot hold, as null.
void append_f64(std::string& out, double value);
// The 32-bit value widened exactly: 0.1f goes out as 0.10000000149011612.
inline void append_f32_widened(std::string& out, float value) { append_f64(out, static_cast<double>(value)); }

}  // namespace vesk::json
