/*
 * Builds a document's keyword text: its trimmed text, then each metadata key and value trimmed,
 * all joined by single spaces, with empty parts skipped.
 */
#include "utils/keyword.hpp"

#include "utils/text.hpp"

namespace vesk::keyword {
namespace {

void append_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(part);
}

}  // namespace

std::string metadata_to_string(const std::optional<models::Metadata>& metadata) {
  std::string out;
  if (!metadata) return out;
  for (const auto& [key, value] : *metadata) {
    append_part(out, text::trim_white_space(key));
    append_part(out, text::trim_white_space(value));
  }
  return out;
}

std::string collect_document_text(const models::DocumentInfo& document) {
  std::string out(text::trim_white_space(document.text));
  // Missing or empty metadata gives an empty string, which append_part skips, so the text comes
  // back unchanged.
  append_part(out, metadata_to_string(document.metadata));
  return out;
}

}  // namespace vesk::keyword
