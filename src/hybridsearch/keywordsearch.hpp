#pragma once
// BM25 keyword index over documents' keyword text, keyed by position.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hybridsearch/ranked.hpp"
#include "models/records.hpp"

namespace vesk::hybridsearch {

// English analyser: ASCII transliteration, lower-casing, word segmentation,
// stop-word removal, Snowball stemming. Safe to call from any thread.
std::vector<std::string> analyse(std::string_view text);

// What one document contributes: absent when its keyword text is empty (the
// document is not indexed), otherwise its analysed tokens (possibly none).
using AnalysedDocument = std::optional<std::vector<std::string>>;

AnalysedDocument analyse_document(const models::DocumentInfo& document);

class KeywordIndex {
 public:
  // Analyses every document; position i is documents[i].
  static KeywordIndex build(std::span<const models::DocumentInfo> documents);
  // From documents analysed earlier; position i is analysed[i].
  static KeywordIndex from_analysed(std::span<const AnalysedDocument> analysed);

  KeywordIndex(KeywordIndex&&) noexcept;
  KeywordIndex& operator=(KeywordIndex&&) noexcept;
  ~KeywordIndex();

  // At most `limit` hits, best first. Safe to call from several threads.
  RankedList search(std::string_view query, std::uint64_t limit) const;

 private:
  struct Engine;
  explicit KeywordIndex(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace vesk::hybridsearch
