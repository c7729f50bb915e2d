#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vesk::json {
namespace {

// The short escape of a byte that needs one, or 0.
char short_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
  }
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

char* write_string(char* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    std::memcpy(out, text.data() + start, i - start);
    out += i - start;
    start = i + 1;
    *out++ = '\\';
    if (const char e = short_escape(c)) {
      *out++ = e;
    } else {
      *out++ = 'u';
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0xF];
    }
  }
  std::memcpy(out, text.data() + start, text.size() - start);
  out += text.size() - start;
  *out++ = '"';
  return out;
}

void append_string(std::string& out, std::string_view text) {
  const std::size_t size = out.size();
  out.resize(size + string_bound(text));
  char* end = write_string(out.data() + size, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

char* write_f32(char* out, float value) {
  if (std::isnan(value)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  if (std::isinf(value)) {
    std::memcpy(out, value < 0 ? "-1e39" : "1e39\0", 5);
    return out + (value < 0 ? 5 : 4);
  }
  // Shortest digits from to_chars, at most 15 bytes for a float; its
  // exponent comes as "e-07" / "e+10" (sign and two digits), rewritten in
  // place without the plus sign and leading zeros ("e-7", "e10").
  char* const end = std::to_chars(out, out + kF32Room, value).ptr;
  char* e = end - 1;
  while (e > out && *e != 'e' && end - e < 5) --e;
  if (*e != 'e') return end;
  char* to = e + 1;
  const char* digits = e + 1;
  if (*digits == '-') *to++ = '-';
  if (*digits == '-' || *digits == '+') ++digits;
  while (digits + 1 < end && *digits == '0') ++digits;
  while (digits < end) *to++ = *digits++;
  return to;
}

void append_f32(std::string& out, float value) {
  char buf[kF32Room];
  out.append(buf, write_f32(buf, value));
}

}  // namespace vesk::json
