#include "cloud/secret.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace vesk::cloud {
namespace {

// One written unit of a text: the text bytes it spans and the bytes it
// stands for (one UTF-8 character at most).
struct Unit {
  std::size_t span = 0;
  std::array<char, 4> bytes{};
  std::size_t size = 0;

  std::string_view decoded() const { return {bytes.data(), size}; }
};

Unit byte_unit(std::size_t span, char byte) {
  return Unit{span, {byte}, 1};
}

Unit utf8_unit(std::size_t span, char32_t code_point) {
  Unit unit{span};
  auto put = [&](unsigned value) { unit.bytes[unit.size++] = static_cast<char>(value); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
  return unit;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the `digits` hex digits at `at`, either case; -1 when the
// text is shorter or holds another character there.
long hex_number(std::string_view text, std::size_t at, std::size_t digits) {
  if (text.size() < at || text.size() - at < digits) return -1;
  long value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = hex_digit(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// `\uXXXX` at `at` (just past the backslash is the `u`), or the surrogate
// pair `\uXXXX\uXXXX` of a character beyond U+FFFF. A lone surrogate
// stands for no character.
std::optional<Unit> json_unicode_escape(std::string_view text, std::size_t at) {
  const long unit = hex_number(text, at + 2, 4);
  if (unit < 0) return std::nullopt;
  if (unit < 0xD800 || unit > 0xDFFF) return utf8_unit(6, static_cast<char32_t>(unit));
  if (unit > 0xDBFF || text.substr(at + 6, 2) != "\\u") return std::nullopt;
  const long low = hex_number(text, at + 8, 4);
  if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
  return utf8_unit(12, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
}

std::optional<Unit> json_escape(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return std::nullopt;
  switch (text[at + 1]) {
    case '/': return byte_unit(2, '/');
    case '"': return byte_unit(2, '"');
    case '\\': return byte_unit(2, '\\');
    case 'b': return byte_unit(2, '\b');
    case 'f': return byte_unit(2, '\f');
    case 'n': return byte_unit(2, '\n');
    case 'r': return byte_unit(2, '\r');
    case 't': return byte_unit(2, '\t');
    case 'u': return json_unicode_escape(text, at);
    default: return std::nullopt;
  }
}

// What the unit at `at` stands for when it is an encoding rather than the
// character itself: %XX, `+` for a space, or a JSON string escape.
std::optional<Unit> encoded_unit(std::string_view text, std::size_t at) {
  switch (text[at]) {
    case '%': {
      const long byte = hex_number(text, at + 1, 2);
      if (byte < 0) return std::nullopt;
      return byte_unit(3, static_cast<char>(byte));
    }
    case '+': return byte_unit(1, ' ');
    case '\\': return json_escape(text, at);
    default: return std::nullopt;
  }
}

// Finds the secret written a unit at a time, each unit in any of its forms.
// A text can spell the same bytes in spans of different lengths (`%25` is
// `%` itself followed by "25", or an encoded `%`), so every way is followed
// at once: reached_[k] holds the text positions at which the first k bytes
// of the secret have been written. Every level is empty between calls.
class WrittenSecret {
 public:
  explicit WrittenSecret(std::string_view secret) : secret_(secret), reached_(secret.size() + 1) {}

  // The end of the longest span at `start` that writes the secret.
  std::optional<std::size_t> match_end(std::string_view text, std::size_t start) {
    reached_[0].push_back(start);
    deepest_ = 0;
    for (std::size_t written = 0; written <= deepest_ && written < secret_.size(); ++written) {
      auto& positions = reached_[written];
      std::sort(positions.begin(), positions.end());
      positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
      for (const std::size_t at : positions) {
        if (at >= text.size()) continue;
        follow(written, at, byte_unit(1, text[at]));
        if (auto encoded = encoded_unit(text, at)) follow(written, at, *encoded);
      }
      positions.clear();
    }
    if (deepest_ < secret_.size()) return std::nullopt;
    auto& ends = reached_.back();
    const std::size_t end = *std::max_element(ends.begin(), ends.end());
    ends.clear();
    return end;
  }

 private:
  void follow(std::size_t written, std::size_t at, const Unit& unit) {
    if (!secret_.substr(written).starts_with(unit.decoded())) return;
    reached_[written + unit.size].push_back(at + unit.span);
    deepest_ = std::max(deepest_, written + unit.size);
  }

  std::string_view secret_;
  std::vector<std::vector<std::size_t>> reached_;
  std::size_t deepest_ = 0;  // the most bytes of the secret any span has written
};

}  // namespace

void hide_secret(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  WrittenSecret written(secret);
  std::string hidden;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (auto end = written.match_end(text, at)) {
      hidden.append(text, copied, at - copied);
      hidden += kHiddenSecret;
      at = copied = *end;
    } else {
      ++at;
    }
  }
  if (hidden.empty()) return;
  hidden.append(text, copied);
  text = std::move(hidden);
}

void hide_secret(std::optional<std::string>& text, std::string_view secret) {
  if (text) hide_secret(*text, secret);
}

void hide_secret(http::Error& error, std::string_view secret) {
  hide_secret(error.url, secret);
  hide_secret(error.cause, secret);
}

}  // namespace vesk::cloud
