/*
 * Extracts the charset parameter from a Content-Type value, using a small Cursor over the text.
 * After a visibility check it reads type "/" subtype, then loops over "; name=value" parameters.
 * It keeps the first charset and rejects the whole value on any malformed part.
 */
#include "http/media_type.hpp"

#include <utility>

#include "http/token.hpp"

namespace vesk::http {

namespace {

// A forward-only reader. Each method advances pos_ past what it consumed and never beyond the end.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  void skip_blanks() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  std::string_view token() {
    std::size_t start = pos_;
    while (!at_end() && is_token_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // A quoted string after its opening quote; backslash escapes the next character.
  std::optional<std::string> quoted_rest() {
    std::string value;
    // A missing closing quote, or a backslash as the last character, gives no value; the input
    // a\"b" yields a"b.
    while (!at_end()) {
      char c = text_[pos_++];
      if (c == '"') return value;
      if (c == '\\') {
        if (at_end()) return std::nullopt;
        c = text_[pos_++];
      }
      value += c;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Allows tab and 0x20..0x7E. Any other control byte, or any byte 0x7F and above, rejects the whole
// header.
bool is_visible_ascii_or_blank(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte < 0x7F))) return false;
  }
  return true;
}

}  // namespace

// Example: text/html; charset="UTF-8" returns UTF-8, with the quotes removed and the case kept. A
// valid value with no parameters returns none.
std::optional<std::string> charset_of_content_type(std::string_view content_type) {
  if (!is_visible_ascii_or_blank(content_type)) return std::nullopt;

  Cursor in(content_type);
  in.skip_blanks();
  // No blanks are allowed around the slash, so "text /html" is rejected.
  if (in.token().empty() || !in.take('/') || in.token().empty()) return std::nullopt;

  std::optional<std::string> charset;
  for (;;) {
    in.skip_blanks();
    if (in.at_end()) return charset;
    if (!in.take(';')) return std::nullopt;
    in.skip_blanks();
    if (in.at_end()) return charset;  // a trailing ";" is harmless
    std::string_view name = in.token();
    // Blanks around "=" are not skipped, so "charset = x" is rejected.
    if (name.empty() || !in.take('=')) return std::nullopt;
    std::string value;
    if (in.take('"')) {
      auto quoted = in.quoted_rest();
      if (!quoted) return std::nullopt;
      value = std::move(*quoted);
    } else {
      value = in.token();
      if (value.empty()) return std::nullopt;
    }
    // Later charset parameters are parsed but ignored. A malformed parameter after the first
    // charset still voids the result: "text/html; charset=x; y" yields nothing.
    if (!charset && equals_ignoring_case(name, "charset")) charset = std::move(value);
  }
}

}  // namespace vesk::http
