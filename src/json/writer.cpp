#include "json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vesk::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_f32(std::string& out, float value) {
  if (std::isnan(value)) {
    out += "null";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-1e39" : "1e39";
    return;
  }
  // Shortest digits from to_chars; its exponent comes as "e-07" / "e+10",
  // written here without the plus sign and leading zeros ("e-7", "e10").
  char buf[32];
  const char* begin = buf;
  const char* end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  const char* e = std::find(begin, end, 'e');
  out.append(begin, e);
  if (e == end) return;
  out += 'e';
  const char* digits = e + 1;
  if (*digits == '-') out += *digits;
  if (*digits == '-' || *digits == '+') ++digits;
  while (digits + 1 < end && *digits == '0') ++digits;
  out.append(digits, end);
}

}  // namespace vesk::json
