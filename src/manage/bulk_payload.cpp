/*
 * Builds the bulk payload that index creation uploads. resolve_embedding_dimension checks that
 * embeddings are all-or-none and share one length, check_header_fields refuses any header value
 * wider than 32 bits, and serialize_bulk_payload writes the 20-byte header, the document JSON
 * without embeddings, then the vector block. The caller must resolve the dimension first:
 * serialize_bulk_payload checks only field widths and uses `dimension` as the width of every
 * vector it writes.
 */
#include "manage/bulk_payload.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "manage/document_array.hpp"
#include "utils/binary.hpp"

namespace vesk::manage::helpers {
namespace {

// The largest value a u32 header field holds, 4294967295.
constexpr std::uint64_t kFieldMax = std::numeric_limits<std::uint32_t>::max();

cloud::CloudError validation(std::string message) { return cloud::ValidationError{std::move(message)}; }

// `dimension` components of the embedding (zeros past a shorter one, which
// resolve_embedding_dimension never lets through), little-endian.
void append_vector(std::string& out, const std::optional<models::Embedding>& embedding, std::uint64_t dimension) {
  // Components copied are capped at `dimension`, and a document without an embedding copies none,
  // so its whole vector becomes zero bytes; with dimension 3 and an embedding of 2, 8 bytes are
  // copied and 4 zero bytes follow.
  const std::size_t have = embedding ? std::min<std::size_t>(embedding->size(), dimension) : 0;
  if constexpr (std::endian::native == std::endian::little) {
    // On a little-endian host the floats already have the payload's byte order, so one append
    // copies them all.
    out.append(reinterpret_cast<const char*>(embedding ? embedding->data() : nullptr), 4 * have);
  } else {
    // Elsewhere each float's bit pattern goes through the little-endian u32 writer, one component
    // at a time.
    for (std::size_t i = 0; i < have; ++i) binary::le::append_u32(out, std::bit_cast<std::uint32_t>((*embedding)[i]));
  }
  out.append(4 * (dimension - have), '\0');
}

}  // namespace

Result<std::uint64_t, cloud::CloudError> resolve_embedding_dimension(std::span<const models::DocumentInfo> docs,
                                                                     std::string_view model_id) {
  std::size_t with_embedding = 0;
  // has_value counts an empty embedding as present, so an empty one still forces every document to
  // carry one.
  for (const auto& doc : docs) with_embedding += doc.embedding.has_value();
  if (with_embedding > 0 && with_embedding < docs.size())
    return err(validation("Mixed embeddings: either all documents must have embeddings or none"));
  if (with_embedding == 0) {
    // The comparison is exact, so an empty document list with model "custom" also fails here,
    // while any other model gives 0.
    if (model_id == "custom") return err(validation("Model 'custom' requires all documents to have embeddings"));
    return std::uint64_t{0};
  }
  // Every document has an embedding at this point, and at least one exists, so front() and the
  // dereferences below find values.
  const std::size_t expected = docs.front().embedding->size();
  for (const auto& doc : docs.subspan(1)) {
    // The error names the first document whose length differs from the first document's, e.g.
    // expected 384, got 383.
    if (doc.embedding->size() != expected) {
      return err(validation("Inconsistent embedding dimensions: expected " + std::to_string(expected) + ", got " +
                            std::to_string(doc.embedding->size()) + " in doc '" + doc.id + "'"));
    }
  }
  // This is 0 when every embedding is empty.
  return std::uint64_t{expected};
}

Status<cloud::CloudError> check_header_fields(std::uint64_t doc_count, std::uint64_t dimension,
                                              std::uint64_t json_length) {
  // Gives, e.g., "Document count 5000000000 does not fit the bulk payload (at most 4294967295)".
  const auto too_large = [](std::string_view what, std::uint64_t value) {
    return validation(std::string(what) + " " + std::to_string(value) + " does not fit the bulk payload (at most " +
                      std::to_string(kFieldMax) + ")");
  };
  if (doc_count > kFieldMax) return err(too_large("Document count", doc_count));
  if (dimension > kFieldMax) return err(too_large("Embedding dimension", dimension));
  if (json_length > kFieldMax) return err(too_large("JSON length", json_length));
  return Ok{};
}

Result<std::string, cloud::CloudError> serialize_bulk_payload(std::span<const models::DocumentInfo> docs,
                                                              std::uint64_t dimension) {
  // A first check with JSON length 0 refuses an oversized count or dimension before the document
  // JSON is built.
  if (auto fits = check_header_fields(docs.size(), dimension, 0); !fits) return err(std::move(fits).error());
  // Left keeps embeddings out of the JSON, since they travel in the vector block.
  const DocumentArray json_part(docs, EmbeddingMember::Left);
  if (auto fits = check_header_fields(docs.size(), dimension, json_part.size()); !fits)
    return err(std::move(fits).error());

  std::string out;
  // For 2 documents of dimension 3 and 50 bytes of JSON this reserves 20 + 50 + 24 = 94 bytes.
  out.reserve(kBulkHeaderBytes + json_part.size() + 4 * dimension * docs.size());
  // Magic, then version, count, dimension and JSON length, matching offsets 0 to 16 of the layout.
  out.append(binary::kMagic);
  binary::le::append_u32(out, kBulkPayloadVersion);
  // The narrowing casts keep their values because check_header_fields passed for all three.
  binary::le::append_u32(out, static_cast<std::uint32_t>(docs.size()));
  binary::le::append_u32(out, static_cast<std::uint32_t>(dimension));
  binary::le::append_u32(out, static_cast<std::uint32_t>(json_part.size()));
  json_part.append_to(out);
  // With dimension 0 no vector block is written and the payload ends after the JSON.
  if (dimension > 0) {
    for (const auto& doc : docs) append_vector(out, doc.embedding, dimension);
  }
  return out;
}

}  // namespace vesk::manage::helpers
