#pragma once
// Unicode word segmentation (the default word-boundary rules, as ICU applies
// them) specialised to ASCII text, reporting only the segments that hold a
// letter or digit. Every other ASCII segment is a run of spaces or a single
// character without letters or digits, so nothing else is lost.

#include <cstddef>
#include <string_view>

namespace vesk::hybridsearch {

namespace ascii_words_detail {

constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ICU counts "@" with the letters for word boundaries (it keeps e-mail
// addresses whole), though it is no letter.
constexpr bool is_word_letter(char c) { return is_letter(c) || c == '@'; }
// Letters, digits and the connector "_" (ExtendNumLet) chain into one word.
constexpr bool is_word_char(char c) { return is_word_letter(c) || is_digit(c) || c == '_'; }

// Whether the middle character at `i` joins its neighbours: "." and "'"
// between two letters or two digits, "," and ";" between two digits.
constexpr bool joins(std::string_view text, std::size_t i) {
  if (i == 0 || i + 1 >= text.size()) return false;
  const char mid = text[i];
  const char before = text[i - 1];
  const char after = text[i + 1];
  const bool between_letters = is_word_letter(before) && is_word_letter(after);
  const bool between_digits = is_digit(before) && is_digit(after);
  if (mid == '.' || mid == '\'') return between_letters || between_digits;
  if (mid == ',' || mid == ';') return between_digits;
  return false;
}

}  // namespace ascii_words_detail

// Calls on_word(segment) for each word segment that holds a letter or digit.
template <class OnWord>
void for_each_ascii_word(std::string_view text, OnWord&& on_word) {
  using namespace ascii_words_detail;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_char(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool has_alnum = false;
    while (i < text.size()) {
      if (is_word_char(text[i])) {
        has_alnum = has_alnum || is_letter(text[i]) || is_digit(text[i]);
        ++i;
      } else if (joins(text, i)) {
        ++i;
      } else {
        break;
      }
    }
    if (has_alnum) on_word(text.substr(start, i - start));
  }
}

}  // namespace vesk::hybridsearch
