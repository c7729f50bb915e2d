/*
 * Reads one JSON text by pulling values from it: a Reader holds the input, a byte position and a
 * nesting depth, and every scalar and container routine moves that one position forward, with peek
 * skipping white space first. Scalars go through literal, string_body (with escape and hex_escape)
 * and number, while containers rely on enter, next_item, object_colon and end_seq/end_map.
 * skip_value walks any value without recursion. The first failure is kept: fail and fail_unplaced
 * do nothing once failed_ is set. Unplaced messages get their position later, from
 * fail_in_container or failure, at the position reading stopped.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "json/unexpected.hpp"
#include "json/utf8.hpp"

namespace vesk::json {
namespace {

// Nesting deeper than this fails: the reader recurses once per level.
constexpr int kMaxDepth = 128;

// Takes an int so that peek's -1 for end of input simply counts as not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for any byte that is not a hex digit, so a caller can test validity and value in one
// call; for example 'B' gives 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as UTF-8 in one to four bytes; for example 0xE9 becomes 0xC3 0xA9, since
// 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A decimal text that from_chars found out of range: overflow gives an
// infinity, underflow zero or a subnormal (strtod tells them apart). The "C"
// locale is named explicitly: the host process may have set one whose decimal
// point is not '.', and plain strtod would then stop at the '.'.
double out_of_range_value(std::string_view text) {
  // strtod_l needs a NUL-terminated string, and the view points into the middle of the input.
  std::string copy(text);
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  double value = strtod_l(copy.c_str(), nullptr, c_locale);
  freelocale(c_locale);
  return value;
}

}  // namespace

// ---------------------------------------------------------------- failures

bool Reader::fail(std::string message, std::size_t consumed) {
  // Only the first failure is recorded; later calls leave it unchanged and just return false.
  if (failed_) return false;
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < consumed && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  failed_ = true;
  // Marks the message as already carrying its position, so failure() and fail_in_container return
  // it unchanged.
  placed_ = true;
  message_ = std::move(message) + " at line " + std::to_string(line) + " column " +
             std::to_string(column);
  return false;
}

bool Reader::fail_here(std::string message) { return fail(std::move(message), pos_); }

bool Reader::fail_at_peek(std::string message) {
  // Counting the peeked byte as consumed gives its 1-based column; at the end of input the clamp
  // gives the column of the last byte.
  return fail(std::move(message), std::min(pos_ + 1, text_.size()));
}

bool Reader::fail_unplaced(std::string message) {
  if (failed_) return false;
  failed_ = true;
  placed_ = false;
  message_ = std::move(message);
  return false;
}

// Places a pending unplaced failure, after the closer when the closer comes next. failed_ is
// cleared first because fail refuses to overwrite an existing failure. Always returns false so
// that the caller unwinds.
bool Reader::fail_in_container(char closer) {
  if (failed_ && !placed_) {
    if (peek() == static_cast<unsigned char>(closer)) advance();
    failed_ = false;
    fail(std::move(message_), pos_);
  }
  return false;
}

std::string Reader::failure() {
  // A failure that is still unplaced gets the position where reading stopped.
  if (failed_ && !placed_) {
    failed_ = false;
    fail(std::move(message_), pos_);
  }
  return message_;
}

// ---------------------------------------------------------------- bytes

int Reader::peek() {
  // Moves pos_ past any white space it skips, so an advance() after peek() consumes exactly the
  // byte that peek returned.
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    // Returned as unsigned char, so bytes of 0x80 and above stay positive and never match the -1
    // for end of input.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// ---------------------------------------------------------------- scalars

bool Reader::literal(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    char c = text_[pos_++];
    // The failure is placed after the mismatched byte, because that byte has already been
    // consumed.
    if (c != expected) return fail_here("expected ident");
  }
  return true;
}

bool Reader::hex_escape(std::uint16_t& out) {
  // With fewer than four bytes left, the position moves to the end and the failure is reported
  // there.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  int value = 0;
  bool ok = true;
  // All four bytes are read even after a bad one, so the failure lands after the whole escape; max
  // keeps the partial value non-negative.
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
    ok = ok && h >= 0;
    value = value * 16 + std::max(h, 0);
  }
  pos_ += 4;
  if (!ok) return fail_here("invalid escape");
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool Reader::escape(std::string* out) {
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  char c = text_[pos_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  if (c != 'u') {
    if (out) *out += plain;
    return true;
  }

  std::uint16_t first = 0;
  if (!hex_escape(first)) return false;
  // Skipped strings stop here, which means a lone surrogate in skipped text passes.
  if (!out) return true;  // skipped text: surrogates are not paired
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  // A code unit outside the surrogate range D800–DFFF is appended as it is.
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(*out, first);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
    if (text_[pos_++] != expected) return fail_here("unexpected end of hex escape");
  }
  std::uint16_t second = 0;
  if (!hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  // Joins the two halves into one code point; for example D83D DE00 gives 0x10000 + (0x3D << 10 |
  // 0x200) = 0x1F600.
  append_utf8(*out, 0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) |
                               static_cast<std::uint32_t>(second - 0xDC00)));
  return true;
}

bool Reader::string_body(std::string* out) {
  // Copies each run of plain bytes in one piece and checks each run for valid UTF-8, deferring the
  // error until the closing quote.
  bool bad_utf8 = false;
  std::size_t start = pos_;
  auto take_raw = [&] {
    std::string_view raw = text_.substr(start, pos_ - start);
    bad_utf8 = bad_utf8 || !is_valid_utf8(raw);
    if (out) out->append(raw);
  };
  while (true) {
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      // Bytes 0x80 and above stay part of the raw run; only a quote, a backslash or a control byte
      // ends it.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      take_raw();
      ++pos_;
      // Invalid UTF-8 is reported once the string has been read, as a
      // reader of byte input does.
      if (bad_utf8) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      take_raw();
      ++pos_;
      if (!escape(out)) return false;
      // The next raw run starts after the escape, so the escape's source bytes are never copied.
      start = pos_;
      continue;
    }
    // The control byte is consumed first, so the failure is placed after it.
    ++pos_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool Reader::number(Number& out, bool value) {
  const std::size_t start = pos_;
  const bool negative = pos_ < text_.size() && text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  bool integer = true;
  auto next_is_digit = [&] { return pos_ < text_.size() && is_digit(text_[pos_]); };
  // A leading zero followed by another digit fails at that digit, so "01" fails at the '1'.
  if (first == '0') {
    if (next_is_digit()) return fail_at_peek("invalid number");
  } else if (is_digit(first)) {
    significand = static_cast<std::uint64_t>(first - '0');
    while (next_is_digit()) {
      auto digit = static_cast<std::uint64_t>(text_[pos_++] - '0');
      // Once the value passes UINT64_MAX, for example 18446744073709551616, the number is flagged
      // as a float. The wrapped significand then goes unused, because the float path parses the
      // text.
      if (significand > (UINT64_MAX - digit) / 10) is_float = true;  // too large for u64
      significand = significand * 10 + digit;
    }
  } else {
    return fail_here("invalid number");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    // A '.' must be followed by at least one digit; end of input gets the EOF message instead.
    if (!next_is_digit())
      return fail_at_peek(pos_ < text_.size() ? "invalid number" : "EOF while parsing a value");
    while (next_is_digit()) ++pos_;
    is_float = true;
    integer = false;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return fail_here("invalid number");
    while (next_is_digit()) ++pos_;
    is_float = true;
    integer = false;
  }
  // In syntax-only mode out is never touched, so skip_value can pass a throwaway Number.
  if (!value) return true;
  const std::string_view text = text_.substr(start, pos_ - start);

  // Integers without fraction or exponent stay exact; "-0" and negatives
  // below the i64 range are floats.
  if (!is_float && !negative) {
    out = {Number::Kind::Unsigned, significand, 0, 0.0, true, text};
    return true;
  }
  // A magnitude of up to 2^63 fits in i64: the unsigned negation of 2^63 gives INT64_MIN. A
  // significand of 0, as in "-0", goes on to the float path.
  if (!is_float && significand != 0 && significand <= (std::uint64_t{1} << 63)) {
    out = {Number::Kind::Negative, 0, static_cast<std::int64_t>(0 - significand), 0.0, true,
           text};
    return true;
  }
  double d = 0.0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), d);
  // Only an overflow fails here; an underflow keeps strtod's zero or subnormal value.
  if (res.ec == std::errc::result_out_of_range) {
    d = out_of_range_value(text);
    if (std::isinf(d)) return fail_here("number out of range");
  }
  // integer stays true for an integer too long for 64 bits and for "-0", and is false when the
  // number has a fraction or an exponent.
  out = {Number::Kind::Float, 0, 0, d, integer, text};
  return true;
}

bool Reader::fail_invalid_type(std::string_view expected) {
  // A scalar is read so that the failure lands after it; for '[' or '{' nothing is consumed and
  // the failure lands at the bracket.
  std::string found;
  switch (peek()) {
    case 'n':
      advance();
      if (!literal("ull")) return false;
      found = "null";
      break;
    case 't':
      advance();
      if (!literal("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      advance();
      if (!literal("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      advance();
      std::string s;
      if (!string_body(&s)) return false;
      found = describe_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      int c = peek();
      if (c != '-' && !is_digit(c)) return fail_at_peek("expected value");
      Number n;
      if (!number(n)) return false;
      found = describe_number(n);
    }
  }
  return fail_here(invalid_type(found, expected));
}

// Iterative, with the open brackets on a heap stack: a skipped value may nest
// as deep as it likes.
bool Reader::skip_value() {
  // Holds the closing byte of each open container, innermost last. It bounds nesting by memory
  // only, not by kMaxDepth.
  std::string closers;
  while (true) {
    int c = peek();
    bool opened = false;
    switch (c) {
      case -1: return fail_at_peek("EOF while parsing a value");
      case 'n': advance(); if (!literal("ull")) return false; break;
      case 't': advance(); if (!literal("rue")) return false; break;
      case 'f': advance(); if (!literal("alse")) return false; break;
      case '"': advance(); if (!string_body(nullptr)) return false; break;
      case '[':
      case '{':
        advance();
        closers += c == '[' ? ']' : '}';
        opened = true;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail_at_peek("expected value");
        Number ignored;
        if (!number(ignored, false)) return false;
      }
    }
    // Close what ends here, up to the next item.
    bool after_value = !opened;
    while (true) {
      if (closers.empty()) return true;
      const bool list = closers.back() == ']';
      c = peek();
      if (after_value && c == ',') {
        advance();
        break;
      }
      if (c == static_cast<unsigned char>(closers.back())) {
        advance();
        closers.pop_back();
        after_value = true;
        continue;
      }
      if (c < 0) return fail_at_peek(list ? "EOF while parsing a list" : "EOF while parsing an object");
      if (after_value) return fail_at_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
      // A container that has just opened, followed by something other than its closer, goes back
      // to read its first item.
      break;  // the first item of the container just opened
    }
    // Inside an object, every item begins with a string key and a colon, both read here before the
    // value.
    if (closers.back() == '}') {
      c = peek();
      if (c < 0) return fail_at_peek("EOF while parsing a value");
      if (c != '"') return fail_at_peek("key must be a string");
      advance();
      if (!string_body(nullptr) || !object_colon()) return false;
    }
  }
}

// ---------------------------------------------------------------- containers

bool Reader::can_nest(int levels) const { return depth_ + levels < kMaxDepth; }

bool Reader::enter() {
  // Allows at most 127 levels open at once, in line with can_nest. It consumes the bracket only
  // when the limit check passes.
  if (depth_ + 1 >= kMaxDepth) return fail_at_peek("recursion limit exceeded");
  ++depth_;
  advance();
  return true;
}

// Up to the next item of a list or object: the separating comma, or the end.
Next Reader::next_item(bool& first, char closer) {
  // first is true until the first item, so a comma is demanded only between items; the caller
  // keeps the flag across calls.
  const bool list = closer == ']';
  int c = peek();
  if (c == closer) return Next::End;
  if (c < 0) {
    fail_at_peek(list ? "EOF while parsing a list" : "EOF while parsing an object");
    return Next::Failed;
  }
  if (!first) {
    if (c != ',') {
      fail_at_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
      return Next::Failed;
    }
    advance();
    c = peek();
  }
  first = false;
  // A comma followed directly by the closer, as in "[1,]", is a trailing comma.
  if (c == closer) {
    fail_at_peek("trailing comma");
    return Next::Failed;
  }
  if (c < 0) {
    fail_at_peek("EOF while parsing a value");
    return Next::Failed;
  }
  return Next::Item;
}

Next Reader::next_element(bool& first) { return next_item(first, ']'); }

Next Reader::next_key(bool& first) {
  Next next = next_item(first, '}');
  // The key's opening quote is left unconsumed; the object template advances past it.
  if (next == Next::Item && peek() != '"') {
    fail_at_peek("key must be a string");
    return Next::Failed;
  }
  return next;
}

bool Reader::object_colon() {
  int c = peek();
  if (c == ':') {
    advance();
    return true;
  }
  return fail_at_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

bool Reader::end_seq() {
  int c = peek();
  if (c == ']') {
    advance();
    return true;
  }
  if (c == ',') {
    advance();
    // The comma is consumed, and the byte after it picks the message: "trailing comma" for ']',
    // otherwise "trailing characters".
    return fail_at_peek(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_at_peek(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

bool Reader::end_map() {
  int c = peek();
  if (c == '}') {
    advance();
    return true;
  }
  if (c == ',') return fail_at_peek("trailing comma");
  return fail_at_peek(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

bool Reader::end() {
  // Any byte other than white space after the value fails.
  if (peek() >= 0) return fail_at_peek("trailing characters");
  return true;
}

}  // namespace vesk::json
