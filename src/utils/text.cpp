#include "utils/text.hpp"

#include <array>
#include <cstddef>

namespace vesk::text {
namespace {

// UTF-8 encodings of the Unicode White_Space characters.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

enum class End { Front, Back };

// Byte length of the white-space character at that end of `text`, 0 if none.
std::size_t white_space_at(std::string_view text, End end) {
  if (text.empty()) return 0;
  const auto edge = static_cast<unsigned char>(end == End::Front ? text.front() : text.back());
  // Most text starts and ends with a visible ASCII character.
  if (edge > 0x20 && edge < 0x80) return 0;
  for (std::string_view ws : kWhiteSpace) {
    if (end == End::Front ? text.starts_with(ws) : text.ends_with(ws)) return ws.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const auto n = white_space_at(text, End::Front)) text.remove_prefix(n);
  while (const auto n = white_space_at(text, End::Back)) text.remove_suffix(n);
  return text;
}

}  // namespace vesk::text
