#pragma once
// The in-memory hybrid index: documents in insertion order, one vector per
// document in a contiguous row-major buffer, and a BM25 keyword index.
// No lock of its own: the owner serialises changes against reads.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hybridsearch/compact_vectors.hpp"
#include "hybridsearch/embeddingsearch.hpp"
#include "hybridsearch/keywordsearch.hpp"
#include "index/vector_rows.hpp"
#include "models/filter.hpp"
#include "models/records.hpp"
#include "models/serialized_index.hpp"
#include "utils/huge_pages.hpp"
#include "utils/result.hpp"

namespace vesk::index {

// Current UTC time as YYYY-MM-DDThh:mm:ssZ.
std::string now_iso();

struct AddCounts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
};

class Index {
 public:
  Index(std::string name, models::VeskModel model);

  Result<AddCounts, std::string> add_documents(
      std::span<const models::DocumentInfo> documents,
      const std::optional<VectorRows>& embeddings,
      const std::optional<models::AddDocumentsOptions>& options);
  std::vector<models::DocumentInfo> get_documents(
      const std::optional<models::GetDocumentsOptions>& options) const;
  std::uint64_t delete_documents(std::span<const std::string> ids);
  void clear();
  models::IndexInfo get_info() const;
  models::SerializedIndex serialize() const;
  Status<std::string> deserialize(const models::SerializedIndex& serialized,
                                  std::span<const models::DocumentInfo> documents);
  // The same load, moving the documents into place instead of copying them.
  Status<std::string> deserialize(const models::SerializedIndex& serialized,
                                  std::vector<models::DocumentInfo>&& documents);
  Result<models::SearchResult, std::string> query(
      std::string_view query, std::uint64_t top_k,
      const std::optional<std::vector<float>>& query_embedding, float alpha,
      const std::optional<models::MetadataFilter>& filter) const;

  std::uint64_t doc_count() const { return docs_.size(); }
  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  models::VeskModel model() const { return model_; }
  std::optional<std::uint64_t> dimension() const { return dimension_; }
  const std::string& created_at() const { return created_at_; }
  const std::string& updated_at() const { return updated_at_; }

 private:
  // Tests set updated_at to a known value and look at the keyword state.
  friend struct IndexTestAccess;

  // The keyword index re-counted from the cached terms of every document;
  // absent when the index holds no documents.
  void rebuild_keyword_index();
  // The same result after an add: appends the positions added since the
  // keyword index was last brought up to date, and rebuilds only when one of
  // the positions it covers was replaced (or there is none yet).
  void update_keyword_index();
  // The keyword index of the current documents, built from the cached terms.
  hybridsearch::KeywordIndex counted_keyword_index() const;
  // One vector per document (at least one document). False for an empty index
  // and for one loaded without vectors: a query then skips its embedding half.
  // When true and dimension_ is present, every row has *dimension_ floats.
  bool stores_vectors() const { return vector_count_ > 0; }
  // Row i is the vector of docs_[i], with the compact copy when one is
  // kept; empty unless stores_vectors().
  hybridsearch::VectorView stored_vectors() const;

  // An upper bound of the rows a batch appends: its documents whose id is
  // not stored yet (an id repeated in the batch counts each time).
  std::size_t appendable_rows(std::span<const models::DocumentInfo> documents) const;
  // Room for `rows` more rows of `length` floats in one allocation, instead
  // of the buffer growing (copying every row, faulting in fresh pages)
  // again and again while a large batch is appended.
  void reserve_rows(std::size_t rows, std::size_t length);
  // Both leave counted_ at the position to count_applied.
  void append_document(models::DocumentInfo document, std::span<const float> vector);
  void replace_document(std::size_t position, models::DocumentInfo document,
                        std::span<const float> vector);
  // Numbers the terms of the documents a batch applied, (position, index in
  // `analysed`) in batch order, into vocabulary_ and stores them in counted_.
  void count_applied(std::span<const std::pair<std::size_t, std::size_t>> applied,
                     std::span<const hybridsearch::AnalysedDocument> analysed);
  void index_positions();

  std::string name_;
  std::string version_;
  models::VeskModel model_;
  // Length every stored vector has; absent only while nothing sets it (custom
  // model, or loaded with dimension 0). When present and vectors are stored,
  // it equals vector_length_.
  std::optional<std::uint64_t> dimension_;
  std::vector<models::DocumentInfo> docs_;                // position order
  // Per position: the document's analysed tokens as counted term numbers of
  // vocabulary_ (absent when the document has no keyword text). Analysis runs
  // once per added, replaced or loaded document; rebuilds only re-count.
  std::vector<hybridsearch::CountedDocument> counted_;
  // Shared with the keyword indexes built from counted_; only grows until
  // clear or deserialize starts a new one.
  std::shared_ptr<hybridsearch::Vocabulary> vocabulary_;
  std::unordered_map<std::string, std::size_t> positions_;  // id -> first position
  // Row-major: vector_count_ rows of vector_length_ floats. vector_count_ is
  // docs_.size() (one vector per document) or 0 (no vectors at all, possible
  // with documents only after a load without vectors). vector_length_ may be
  // 0 with rows stored: a load of dimension 0 with empty vectors.
  std::vector<float, utils::HugePageAllocator<float>> vectors_;
  std::size_t vector_length_ = 0;
  std::size_t vector_count_ = 0;
  // The rows of vectors_ as int8 codes with bounds, kept in step with them
  // while the index is large enough for it to pay (empty otherwise).
  hybridsearch::CompactVectors compact_;
  std::string created_at_;
  std::string updated_at_;
  std::optional<hybridsearch::KeywordIndex> keyword_index_;
  // Set when an add replaces a position that keyword_index_ covers: the next
  // update then rebuilds instead of appending. Every other change of covered
  // positions (delete, clear, load) rebuilds or drops the keyword index.
  bool keyword_stale_ = false;
};

}  // namespace vesk::index
