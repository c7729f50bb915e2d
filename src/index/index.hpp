#pragma once
// The in-memory hybrid index: documents in insertion order, one vector per
// document in a contiguous row-major buffer, and a BM25 keyword index.
// No lock of its own: the owner serialises changes against reads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hybridsearch/keywordsearch.hpp"
#include "models/filter.hpp"
#include "models/records.hpp"
#include "models/serialized_index.hpp"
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
      const std::optional<std::vector<std::vector<float>>>& embeddings,
      const std::optional<models::AddDocumentsOptions>& options);
  std::vector<models::DocumentInfo> get_documents(
      const std::optional<models::GetDocumentsOptions>& options) const;
  std::uint64_t delete_documents(std::span<const std::string> ids);
  void clear();
  models::IndexInfo get_info() const;
  models::SerializedIndex serialize() const;
  Status<std::string> deserialize(const models::SerializedIndex& serialized,
                                  std::span<const models::DocumentInfo> documents);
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
  void rebuild_keyword_index();

  std::string name_;
  std::string version_;
  models::VeskModel model_;
  std::optional<std::uint64_t> dimension_;
  std::vector<models::DocumentInfo> docs_;
  std::vector<hybridsearch::AnalysedDocument> analysed_;  // per position
  std::unordered_map<std::string, std::size_t> positions_;  // id -> position
  std::vector<float> vectors_;   // row-major, vector_length_ floats per document
  std::size_t vector_length_ = 0;  // length of the stored vectors; 0 when none
  std::string created_at_;
  std::string updated_at_;
  std::optional<hybridsearch::KeywordIndex> keyword_index_;
};

}  // namespace vesk::index
