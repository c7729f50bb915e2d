#pragma once
// A pull reader over one JSON text with exact failure texts.
//
// Positions follow the usual convention of streaming JSON readers: the line is
// counted from 1, the column is the number of bytes consumed on that line.
// A failure is reported either
//   - "here": after the bytes that were consumed to detect it (e.g. the
//     closing quote of an unknown variant name, the last digit of a number);
//   - "at the peeked byte": the column of the byte that was looked at but not
//     consumed, counted from 1 (e.g. "trailing characters"); at the end of the
//     input the column of the last byte;
//   - "unplaced": failures found by a record or list routine only once a value
//     is over (duplicate, missing field, invalid length). The enclosing
//     container places them after its closing bracket, when that bracket
//     follows, or else where reading stopped.
// Every message ends with " at line {} column {}".
//
// Functions return false on failure; the first failure is kept in the reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::json {

// A number as read: an unsigned or negative integer when it has neither
// fraction nor exponent and fits, otherwise a double. `integer` tells an
// integer too long for 64 bits (or "-0") from a number with a fraction or an
// exponent; `text` is its source text, valid as long as the reader's input.
struct Number {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  bool integer = true;
  std::string_view text;
};

enum class Next { Item, End, Failed };

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // --- failures
  bool fail_here(std::string message);
  bool fail_at_peek(std::string message);
  bool fail_unplaced(std::string message);
  // Ends a failed container body: an unplaced failure is placed after the
  // closer when it follows.
  bool fail_in_container(char closer);
  // The failure text with its position.
  std::string failure();

  // --- bytes
  // Skips white space; the next byte, or -1 at the end.
  int peek();
  void advance() { ++pos_; }
  // The unread text and a way past it, for readers with a fast path.
  std::string_view rest() const { return text_.substr(pos_); }
  void skip(std::size_t bytes) { pos_ += bytes; }

  // --- scalars
  // After the opening quote. `out` may be null when the text is skipped; a
  // skipped string checks escape syntax only, not surrogate pairing.
  bool string_body(std::string* out);
  // Expects the remaining bytes of a literal (e.g. "ull" after 'n').
  bool literal(std::string_view rest);
  // At '-' or a digit. With `value` false, only the syntax is checked.
  bool number(Number& out, bool value = true);
  // Fails with "invalid type: {found}, expected {expected}" for the value at
  // the peeked byte, which is consumed when it is a scalar.
  bool fail_invalid_type(std::string_view expected);
  // Any well-formed value, discarded.
  bool skip_value();

  // --- containers (the opening bracket has been consumed)
  bool enter();  // nesting limit; call at the opening bracket
  // Whether `levels` more containers may open here.
  bool can_nest(int levels) const;
  void leave() { --depth_; }
  Next next_element(bool& first);
  Next next_key(bool& first);  // Item: at the key's opening quote
  bool object_colon();
  bool end_seq();
  bool end_map();

  // After the whole value: only white space may follow.
  bool end();

  // A JSON array at the peeked '['; item() reads one element.
  template <class Item>
  bool sequence(Item&& item) {
    if (!enter()) return false;
    bool first = true;
    while (true) {
      Next next = next_element(first);
      if (next == Next::Failed) return fail_in_container(']');
      if (next == Next::End) break;
      if (!item()) return fail_in_container(']');
    }
    leave();
    return end_seq();
  }

  // A JSON object at the peeked '{'. entry(key) is called right after the key
  // and reads the colon and the value; finish() runs at the closing brace.
  template <class Entry, class Finish>
  bool object(Entry&& entry, Finish&& finish) {
    if (!enter()) return false;
    bool first = true;
    while (true) {
      Next next = next_key(first);
      if (next == Next::Failed) return fail_in_container('}');
      if (next == Next::End) break;
      advance();
      std::string key;
      if (!string_body(&key) || !entry(std::move(key))) return fail_in_container('}');
    }
    if (!finish()) return fail_in_container('}');
    leave();
    return end_map();
  }

 private:
  bool fail(std::string message, std::size_t consumed);
  Next next_item(bool& first, char closer);
  bool escape(std::string* out);
  bool hex_escape(std::uint16_t& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  bool placed_ = false;
  std::string message_;
};

}  // namespace vesk::json
