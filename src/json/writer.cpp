#include "json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/f32.hpp"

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

namespace {

// Rewrites to_chars's exponent ("e-07", "e+10") in place without the plus
// sign and leading zeros ("e-7", "e10"); returns the new end.
char* compact_exponent(char* out, char* end) {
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

// Shortest digits from to_chars: at most 15 bytes for a float.
char* write_shortest_f32(char* out, float value) {
  return compact_exponent(out, std::to_chars(out, out + kF32Room, value).ptr);
}

char* write_f32_digits(char* out, float value, int digits) {
  return compact_exponent(out, std::to_chars(out, out + kF32Room, value, std::chars_format::general, digits).ptr);
}

// Whether the reader gets `value` back from the text: whole numbers are
// rounded once to float, anything else through the nearest double.
bool reads_back(const char* begin, const char* end, float value) {
  if (std::find_if(begin, end, [](char c) { return c == '.' || c == 'e'; }) == end) return true;
  double wide = 0.0;
  std::from_chars(begin, end, wide);
  return narrow(wide) == value;
}

}  // namespace

char* write_f32(char* out, float value) {
  if (std::isnan(value)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  if (std::isinf(value)) {
    std::memcpy(out, value < 0 ? "-1e39" : "1e39\0", 5);
    return out + (value < 0 ? 5 : 4);
  }
  char* end = write_shortest_f32(out, value);
  // A fraction or exponent is read back through the nearest double, and in
  // rare cases that double lies on the midpoint of two floats and then rounds
  // to the other one (7.038531e-26 is such a text); more digits settle it.
  for (int digits = 7; !reads_back(out, end, value) && digits <= 9; ++digits)
    end = write_f32_digits(out, value, digits);
  return end;
}

void append_f32(std::string& out, float value) {
  char buf[kF32Room];
  out.append(buf, write_f32(buf, value));
}

void append_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+xx". Every
  // component of a large request comes through here, so nothing is
  // allocated on the way.
  char scientific[32];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                  std::chars_format::scientific).ptr;
  std::string_view text(scientific, static_cast<std::size_t>(end - scientific));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  char digit_buffer[24];
  std::size_t length = 0;
  digit_buffer[length++] = text[0];
  for (std::size_t i = 2; i < e; ++i) digit_buffer[length++] = text[i];  // skip "d."
  const std::string_view digits(digit_buffer, length);
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int point = exponent + 1;  // digits before the decimal point
  const auto before = static_cast<std::size_t>(std::max(point, 0));
  if (static_cast<int>(length) <= point && point <= 16) {
    out += digits;
    out.append(before - length, '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, before);
    out += '.';
    out += digits.substr(before);
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    char exponent_buffer[8];
    out.append(exponent_buffer,
               std::to_chars(exponent_buffer, exponent_buffer + sizeof exponent_buffer, exponent).ptr);
  }
}

}  // namespace vesk::json
