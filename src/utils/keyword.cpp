#include "utils/keyword.hpp"

#include <cstddef>

namespace vesk::keyword {
namespace {

// Byte length of the Unicode White_Space character that `text` starts with, or 0.
std::size_t leading_space_length(std::string_view t) {
  if (t.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(t[0]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (t.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(t[1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if (t.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(t[1]);
  const auto b2 = static_cast<unsigned char>(t[2]);
  switch (b0) {
    case 0xE1: return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
    case 0xE3: return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
    case 0xE2:
      if (b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        const bool space = (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
        return space ? 3 : 0;
      }
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
    default: return 0;
  }
}

// Byte length of the Unicode White_Space character that `text` ends with, or 0.
std::size_t trailing_space_length(std::string_view t) {
  std::size_t start = t.size();
  // Step back over continuation bytes to the start of the last character.
  while (start > 0 && t.size() - start < 3 &&
         (static_cast<unsigned char>(t[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return 0;
  --start;
  const std::string_view last = t.substr(start);
  return leading_space_length(last) == last.size() ? last.size() : 0;
}

void append_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(part);
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  while (std::size_t n = leading_space_length(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

std::string metadata_to_string(const std::optional<models::Metadata>& metadata) {
  std::string out;
  if (!metadata) return out;
  for (const auto& [key, value] : *metadata) {
    append_part(out, trim_unicode(key));
    append_part(out, trim_unicode(value));
  }
  return out;
}

std::string collect_document_text(const models::DocumentInfo& document) {
  std::string out(trim_unicode(document.text));
  append_part(out, metadata_to_string(document.metadata));
  return out;
}

}  // namespace vesk::keyword
