// BM25 over term postings. Each indexed document has a slot (its order among
// the indexed documents); postings list (slot, term frequency) in slot order.

#include "hybridsearch/keywordsearch.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <utility>

#include "utils/keyword.hpp"

namespace vesk::hybridsearch {
namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kDefaultAverageLength = 256.0;

using TermId = std::uint32_t;
using Slot = std::uint32_t;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using TermDictionary = std::unordered_map<std::string, TermId, StringHash, std::equal_to<>>;

struct Posting {
  Slot slot;
  std::uint32_t frequency;
};

// Better first: higher score, then lower position.
bool ranks_before(const RankedHit& a, const RankedHit& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.position < b.position;
}

}  // namespace

struct KeywordIndex::Engine {
  TermDictionary terms;
  std::vector<std::size_t> posting_offsets;  // term t: postings[offsets[t] .. offsets[t + 1])
  std::vector<Posting> postings;
  std::vector<std::uint64_t> positions;      // slot -> document position
  std::vector<double> length_norms;          // slot -> k1 * (1 - b + b * len / avgdl)

  std::span<const Posting> postings_of(TermId term) const {
    return std::span(postings).subspan(posting_offsets[term],
                                       posting_offsets[term + 1] - posting_offsets[term]);
  }

  double weight(const Posting& posting, double idf) const {
    const auto tf = static_cast<double>(posting.frequency);
    return idf * tf * (kK1 + 1.0) / (tf + length_norms[posting.slot]);
  }

  // (position, summed weight) of every document holding one of the terms.
  RankedList score_candidates(std::span<const TermId> query_terms) const {
    std::size_t total_postings = 0;
    for (TermId term : query_terms) total_postings += postings_of(term).size();
    RankedList hits;
    hits.reserve(total_postings);
    if (total_postings * 16 < positions.size()) {
      // Few candidates: merge the contributions by slot.
      std::vector<std::pair<Slot, double>> contributions;
      contributions.reserve(total_postings);
      for (TermId term : query_terms) {
        const auto postings = postings_of(term);
        const double term_idf = idf(postings.size());
        for (const Posting& posting : postings) {
          contributions.emplace_back(posting.slot, weight(posting, term_idf));
        }
      }
      std::stable_sort(contributions.begin(), contributions.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < contributions.size();) {
        double score = 0.0;
        std::size_t j = i;
        for (; j < contributions.size() && contributions[j].first == contributions[i].first; ++j) {
          score += contributions[j].second;
        }
        hits.push_back({positions[contributions[i].first], static_cast<float>(score)});
        i = j;
      }
      return hits;
    }
    // Many candidates: one dense accumulator over all slots.
    std::vector<double> scores(positions.size(), 0.0);
    std::vector<bool> touched(positions.size(), false);
    for (TermId term : query_terms) {
      const auto postings = postings_of(term);
      const double term_idf = idf(postings.size());
      for (const Posting& posting : postings) {
        scores[posting.slot] += weight(posting, term_idf);
        touched[posting.slot] = true;
      }
    }
    for (Slot slot = 0; slot < positions.size(); ++slot) {
      if (touched[slot]) hits.push_back({positions[slot], static_cast<float>(scores[slot])});
    }
    return hits;
  }

  double idf(std::size_t containing) const {
    const auto n = static_cast<double>(containing);
    const auto total = static_cast<double>(positions.size());
    return std::log(1.0 + (total - n + 0.5) / (n + 0.5));
  }
};

KeywordIndex::KeywordIndex(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
KeywordIndex::KeywordIndex(KeywordIndex&&) noexcept = default;
KeywordIndex& KeywordIndex::operator=(KeywordIndex&&) noexcept = default;
KeywordIndex::~KeywordIndex() = default;

KeywordIndex KeywordIndex::build(std::span<const models::DocumentInfo> documents) {
  std::vector<AnalysedDocument> analysed;
  analysed.reserve(documents.size());
  for (const auto& document : documents) analysed.push_back(analyse_document(document));
  return from_analysed(analysed);
}

KeywordIndex KeywordIndex::from_analysed(std::span<const AnalysedDocument> analysed) {
  auto engine = std::make_unique<Engine>();

  // Per slot: its (term, frequency) pairs, flattened.
  struct SlotTerm {
    TermId term;
    std::uint32_t frequency;
  };
  std::vector<SlotTerm> slot_terms;
  std::vector<std::size_t> slot_offsets{0};
  std::vector<std::size_t> lengths;
  std::vector<TermId> ids;
  std::size_t total_length = 0;

  for (std::size_t position = 0; position < analysed.size(); ++position) {
    if (!analysed[position]) continue;
    const auto& tokens = *analysed[position];
    ids.clear();
    for (const auto& token : tokens) {
      auto [it, inserted] = engine->terms.try_emplace(token, static_cast<TermId>(engine->terms.size()));
      ids.push_back(it->second);
    }
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size();) {
      std::size_t j = i;
      while (j < ids.size() && ids[j] == ids[i]) ++j;
      slot_terms.push_back({ids[i], static_cast<std::uint32_t>(j - i)});
      i = j;
    }
    slot_offsets.push_back(slot_terms.size());
    engine->positions.push_back(position);
    lengths.push_back(tokens.size());
    total_length += tokens.size();
  }

  const std::size_t documents = engine->positions.size();
  double average_length = documents == 0 ? 0.0
                                         : static_cast<double>(total_length) /
                                               static_cast<double>(documents);
  if (!(average_length > 0.0)) average_length = kDefaultAverageLength;
  engine->length_norms.reserve(documents);
  for (std::size_t length : lengths) {
    engine->length_norms.push_back(
        kK1 * (1.0 - kB + kB * static_cast<double>(length) / average_length));
  }

  // Counting sort of the (slot, term) pairs by term keeps each list in slot order.
  engine->posting_offsets.assign(engine->terms.size() + 1, 0);
  for (const auto& entry : slot_terms) ++engine->posting_offsets[entry.term + 1];
  for (std::size_t t = 1; t < engine->posting_offsets.size(); ++t) {
    engine->posting_offsets[t] += engine->posting_offsets[t - 1];
  }
  engine->postings.resize(slot_terms.size());
  std::vector<std::size_t> fill(engine->posting_offsets.begin(), engine->posting_offsets.end() - 1);
  for (Slot slot = 0; slot < documents; ++slot) {
    for (std::size_t i = slot_offsets[slot]; i < slot_offsets[slot + 1]; ++i) {
      engine->postings[fill[slot_terms[i].term]++] = {slot, slot_terms[i].frequency};
    }
  }
  return KeywordIndex(std::move(engine));
}

RankedList KeywordIndex::search(std::string_view query, std::uint64_t limit) const {
  if (limit == 0 || keyword::trim_unicode(query).empty() || engine_->positions.empty()) return {};

  std::vector<TermId> query_terms;
  for (const auto& token : analyse(query)) {
    auto it = engine_->terms.find(std::string_view(token));
    if (it != engine_->terms.end()) query_terms.push_back(it->second);
  }
  std::sort(query_terms.begin(), query_terms.end());
  query_terms.erase(std::unique(query_terms.begin(), query_terms.end()), query_terms.end());
  if (query_terms.empty()) return {};

  RankedList hits = engine_->score_candidates(query_terms);
  if (limit < hits.size()) {
    const auto keep = static_cast<std::ptrdiff_t>(limit);
    std::nth_element(hits.begin(), hits.begin() + keep - 1, hits.end(), ranks_before);
    hits.resize(static_cast<std::size_t>(limit));
  }
  std::sort(hits.begin(), hits.end(), ranks_before);
  return hits;
}

}  // namespace vesk::hybridsearch
