#pragma once
// BM25 keyword index over documents' keyword text, keyed by position.

#include <cstdint>
#include <functional>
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

// analyse_document of every document, in order; large batches are analysed in
// parallel on the pool.
std::vector<AnalysedDocument> analyse_documents(std::span<const models::DocumentInfo> documents);

using TermId = std::uint32_t;

// Numbers distinct terms. An Index keeps one and shares it with the keyword
// indexes it builds. Terms are only ever added, and only while no search runs
// (the owner's exclusive access), so a keyword index built earlier keeps
// seeing exactly the numbers it was built with.
class Vocabulary {
 public:
  TermId intern(std::string_view term);
  std::optional<TermId> find(std::string_view term) const;
  std::size_t size() const { return starts_.size() - 1; }

 private:
  // Open addressing over term numbers; the terms' characters side by side.
  struct Slot {
    TermId id;
    std::uint32_t tag;  // high half of the term's hash
  };
  static constexpr TermId kEmpty = ~TermId{0};

  std::string_view term(TermId id) const {
    return std::string_view(chars_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }
  // The slot holding `term`, or the empty slot where it belongs.
  std::size_t slot_of(std::string_view term, std::uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::string chars_;
  std::vector<std::size_t> starts_ = {0};  // term t: chars_[starts_[t] .. starts_[t + 1])
};

struct TermCount {
  TermId term = 0;
  std::uint32_t count = 0;
  bool operator==(const TermCount&) const = default;
};

// A document's analysed tokens, counted: each distinct term once (ascending
// number) with its frequency, and the number of tokens.
struct CountedTerms {
  std::vector<TermCount> terms;
  std::size_t length = 0;
  bool operator==(const CountedTerms&) const = default;
};

// Absent, like AnalysedDocument, for a document that is not indexed.
using CountedDocument = std::optional<CountedTerms>;

CountedDocument count_terms(const AnalysedDocument& analysed, Vocabulary& vocabulary);

// count_terms of each document in turn (the same term numbers), with the
// look-ups and counting of large batches done in parallel on the pool.
std::vector<CountedDocument> count_terms_in_order(std::span<const AnalysedDocument* const> analysed,
                                                  Vocabulary& vocabulary);

class KeywordIndex {
 public:
  // Analyses every document; position i is documents[i].
  static KeywordIndex build(std::span<const models::DocumentInfo> documents);
  // From documents analysed earlier; position i is analysed[i].
  static KeywordIndex from_analysed(std::span<const AnalysedDocument> analysed);
  // From documents counted earlier against `vocabulary`: only re-counts.
  static KeywordIndex from_counted(std::shared_ptr<const Vocabulary> vocabulary,
                                   std::span<const CountedDocument> counted);

  KeywordIndex(KeywordIndex&&) noexcept;
  KeywordIndex& operator=(KeywordIndex&&) noexcept;
  ~KeywordIndex();

  // Adds documents counted against the vocabulary this index was built with:
  // counted[i] is at position first_position + i, which must lie after every
  // position already indexed. The result equals a build from all documents.
  void append(std::span<const CountedDocument> counted, std::uint64_t first_position);
  // One past the last position built or appended (indexed or not).
  std::uint64_t covered_positions() const;
  // Whether the term numbers are those of `vocabulary`.
  bool counts_with(const Vocabulary& vocabulary) const;

  // At most `limit` hits, best first. Safe to call from several threads.
  RankedList search(std::string_view query, std::uint64_t limit) const;
  // The first `limit` hits of the full ranking whose position `keep` accepts,
  // in ranking order; `keep` is asked about ranked hits in order, only until
  // `limit` are kept.
  RankedList search_filtered(std::string_view query, std::uint64_t limit,
                             const std::function<bool(std::uint64_t)>& keep) const;

 private:
  struct Engine;
  explicit KeywordIndex(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace vesk::hybridsearch
