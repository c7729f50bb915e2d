#include "manage/document_array.hpp"

#include <optional>

#include "json/document_writer.hpp"
#include "parallel/pool.hpp"

namespace vesk::manage {
namespace {

// Documents per piece: enough to keep a thread busy well beyond the cost of
// handing the piece out, few enough to spread 10,000 documents over all.
constexpr std::size_t kPieceDocs = 256;

// What a document's object takes when nothing needs escaping: room for the
// keys and punctuation, the texts, and up to 24 bytes a component.
std::size_t estimate(const models::DocumentInfo& doc, EmbeddingMember embedding) {
  std::size_t bytes = 48 + doc.id.size() + doc.text.size();
  if (doc.metadata) {
    for (const auto& [key, value] : *doc.metadata) bytes += 6 + key.size() + value.size();
  }
  if (embedding == EmbeddingMember::Written && doc.embedding) bytes += 24 * doc.embedding->size();
  return bytes;
}

std::string write_piece(std::span<const models::DocumentInfo> docs, EmbeddingMember embedding) {
  std::size_t bytes = 0;
  for (const auto& doc : docs) bytes += estimate(doc, embedding);
  std::string out;
  out.reserve(bytes);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) out += ',';
    const auto& doc = docs[i];
    std::optional<std::span<const float>> components;
    if (embedding == EmbeddingMember::Written && doc.embedding) components = std::span<const float>(*doc.embedding);
    json::append_document_object(out, doc.id, doc.text, doc.metadata ? &*doc.metadata : nullptr, components,
                                 json::AbsentField::Omitted);
  }
  return out;
}

}  // namespace

DocumentArray::DocumentArray(std::span<const models::DocumentInfo> docs, EmbeddingMember embedding)
    : pieces_((docs.size() + kPieceDocs - 1) / kPieceDocs) {
  const auto write = [&](std::size_t piece) {
    const std::size_t first = piece * kPieceDocs;
    pieces_[piece] = write_piece(docs.subspan(first, std::min(kPieceDocs, docs.size() - first)), embedding);
  };
  if (pieces_.size() <= 1) {
    for (std::size_t piece = 0; piece < pieces_.size(); ++piece) write(piece);
  } else {
    parallel::parallel_for(pieces_.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t piece = begin; piece < end; ++piece) write(piece);
    });
  }
  size_ = 2 + (pieces_.empty() ? 0 : pieces_.size() - 1);
  for (const auto& piece : pieces_) size_ += piece.size();
}

void DocumentArray::append_to(std::string& out) const {
  out += '[';
  for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
    if (piece > 0) out += ',';
    out += pieces_[piece];
  }
  out += ']';
}

}  // namespace vesk::manage
