#pragma once
// Shared helpers of the Index tests.

#include <optional>
#include <string>
#include <vector>

#include "hybridsearch/keywordsearch.hpp"
#include "index/index.hpp"

namespace vesk::index {

// Reaches the state that the public interface hides.
struct IndexTestAccess {
  static void set_updated_at(Index& index, std::string value) { index.updated_at_ = std::move(value); }
  // Positions the stored keyword index finds; nullopt when there is none.
  static std::optional<std::vector<std::uint64_t>> keyword_positions(const Index& index,
                                                                     std::string_view query) {
    if (!index.keyword_index_) return std::nullopt;
    std::vector<std::uint64_t> out;
    for (const auto& hit : index.keyword_index_->search(query, 1000)) out.push_back(hit.position);
    return out;
  }
  static hybridsearch::RankedList stored_search(const Index& index, std::string_view query) {
    return index.keyword_index_ ? index.keyword_index_->search(query, 1000) : hybridsearch::RankedList{};
  }
  static hybridsearch::RankedList counted_search(const Index& index, std::string_view query) {
    return index.counted_keyword_index().search(query, 1000);
  }
  // The cached terms of each position, against what analysing it afresh gives.
  static bool cache_matches(const Index& index, std::size_t position) {
    return index.counted_.at(position) ==
           hybridsearch::count_terms(hybridsearch::analyse_document(index.docs_.at(position)),
                                     *index.vocabulary_);
  }
  static std::size_t cached_count(const Index& index) { return index.counted_.size(); }
  static hybridsearch::VectorView vectors(const Index& index) { return index.stored_vectors(); }
  static const hybridsearch::CompactVectors& compact(const Index& index) { return index.compact_; }
};

namespace testing_support {

using Ids = std::vector<std::string>;
using Vectors = std::vector<std::vector<float>>;

// An updated_at no real change can produce, so any refresh shows.
inline constexpr const char* kSentinel = "2000-01-01T00:00:00Z";

inline models::DocumentInfo doc(std::string id, std::string text = "",
                                std::optional<models::Metadata> metadata = std::nullopt) {
  return {std::move(id), std::move(text), std::move(metadata), std::nullopt};
}

inline std::vector<float> vec(std::size_t length, float value = 1.0f) {
  return std::vector<float>(length, value);
}

inline std::vector<std::string> ids_of(const std::vector<models::DocumentInfo>& documents) {
  std::vector<std::string> ids;
  for (const auto& document : documents) ids.push_back(document.id);
  return ids;
}

// Everything observable through the public interface.
struct Snapshot {
  models::IndexInfo info;
  models::SerializedIndex serialized;
  std::vector<models::DocumentInfo> documents;
  std::optional<std::uint64_t> dimension;

  explicit Snapshot(const Index& index)
      : info(index.get_info()),
        serialized(index.serialize()),
        documents(index.get_documents(std::nullopt)),
        dimension(index.dimension()) {}
  bool operator==(const Snapshot&) const = default;
};

}  // namespace testing_support
}  // namespace vesk::index
