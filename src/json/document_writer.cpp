/*
 * Writes one document as a JSON object with its keys in sorted order: embedding, id, metadata,
 * then text. Metadata entries are also sorted by key, so the output does not depend on the
 * metadata's iteration order. An absent embedding or metadata is either omitted or written as
 * null, depending on AbsentField. document_object_room gives an estimated size for reserving the
 * output before a write.
 */
#include "json/document_writer.hpp"

#include <algorithm>
#include <vector>

#include "json/writer.hpp"

namespace vesk::json {
namespace {

void append_metadata(std::string& out, const models::Metadata& metadata) {
  // Pointers to the entries are sorted, so no key or value is copied.
  std::vector<const models::Metadata::value_type*> entries;
  entries.reserve(metadata.size());
  for (const auto& entry : metadata) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out += '{';
  for (const auto* entry : entries) {
    // A comma is needed unless the previous character is the object's opening brace:
    // {"a":"1","b":"2"}.
    if (out.back() != '{') out += ',';
    append_string(out, entry->first);
    out += ':';
    append_string(out, entry->second);
  }
  out += '}';
}

void append_embedding(std::string& out, std::span<const float> embedding) {
  out += '[';
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    if (i > 0) out += ',';
    append_f32_widened(out, embedding[i]);
  }
  out += ']';
}

}  // namespace

void append_document_object(std::string& out, std::string_view id, std::string_view text,
                            const models::Metadata* metadata,
                            std::optional<std::span<const float>> embedding, AbsentField absent) {
  const bool nulls = absent == AbsentField::Null;
  out += '{';
  // The embedding comes first and ends with a comma, because "id" always follows it.
  if (embedding) {
    out += "\"embedding\":";
    append_embedding(out, *embedding);
    out += ',';
  } else if (nulls) {
    out += "\"embedding\":null,";
  }
  out += "\"id\":";
  append_string(out, id);
  if (metadata) {
    out += ",\"metadata\":";
    append_metadata(out, *metadata);
  } else if (nulls) {
    out += ",\"metadata\":null";
  }
  out += ",\"text\":";
  append_string(out, text);
  out += '}';
}

std::size_t document_object_room(std::string_view id, std::string_view text, const models::Metadata* metadata,
                                 std::size_t components) {
  // The keys, punctuation and nulls, the texts, up to 24 bytes a component
  // ("-1.2345678901234567e-45,").
  std::size_t room = 64 + id.size() + text.size() + 24 * components;
  if (metadata) {
    // Each entry adds 6 bytes: four quotes, a colon and a comma.
    for (const auto& [key, value] : *metadata) room += 6 + key.size() + value.size();
  }
  return room;
}

}  // namespace vesk::json
