/*
 * Writes the document array as a PiecedArray by handing it two callbacks per index: one reports
 * how much room a document's object takes, the other appends that object. Both go through
 * written_components, so the room counted and the text written agree on whether an embedding
 * appears.
 */
#include "manage/document_array.hpp"

#include <optional>

#include "json/document_writer.hpp"

namespace vesk::manage {
namespace {

std::optional<std::span<const float>> written_components(const models::DocumentInfo& doc,
                                                         EmbeddingMember embedding) {
  // With Left no embedding is ever written, and with Written only a document that has one gets it.
  if (embedding == EmbeddingMember::Written && doc.embedding) return std::span<const float>(*doc.embedding);
  return std::nullopt;
}

}  // namespace

DocumentArray::DocumentArray(std::span<const models::DocumentInfo> docs, EmbeddingMember embedding)
    : json::PiecedArray(
          docs.size(),
          [&](std::size_t i) {
            const auto components = written_components(docs[i], embedding);
            // The room counts zero components when no embedding is written.
            return json::document_object_room(docs[i].id, docs[i].text,
                                              docs[i].metadata ? &*docs[i].metadata : nullptr,
                                              components ? components->size() : 0);
          },
          [&](std::string& out, std::size_t i) {
            // Omitted drops an absent metadata or embedding from the object instead of writing it
            // as null.
            json::append_document_object(out, docs[i].id, docs[i].text,
                                         docs[i].metadata ? &*docs[i].metadata : nullptr,
                                         written_components(docs[i], embedding), json::AbsentField::Omitted);
          }) {}

}  // namespace vesk::manage
