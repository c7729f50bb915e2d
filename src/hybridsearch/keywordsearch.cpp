// BM25 over term postings. Each indexed document has a slot (its order among
// the indexed documents); postings list (slot, term frequency) in slot order.

#include "hybridsearch/keywordsearch.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "utils/text.hpp"

namespace vesk::hybridsearch {
namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kDefaultAverageLength = 256.0;

using Slot = std::uint32_t;

struct Posting {
  Slot slot;
  std::uint32_t frequency;
};

}  // namespace

TermId Vocabulary::intern(std::string_view term) {
  auto found = ids_.find(term);
  if (found != ids_.end()) return found->second;
  const auto id = static_cast<TermId>(ids_.size());
  ids_.emplace(std::string(term), id);
  return id;
}

std::optional<TermId> Vocabulary::find(std::string_view term) const {
  auto found = ids_.find(term);
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

CountedDocument count_terms(const AnalysedDocument& analysed, Vocabulary& vocabulary) {
  if (!analysed) return std::nullopt;
  std::vector<TermId> ids;
  ids.reserve(analysed->size());
  for (const auto& token : *analysed) ids.push_back(vocabulary.intern(token));
  std::sort(ids.begin(), ids.end());
  CountedTerms counted;
  counted.length = ids.size();
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j < ids.size() && ids[j] == ids[i]) ++j;
    counted.terms.push_back({ids[i], static_cast<std::uint32_t>(j - i)});
    i = j;
  }
  return counted;
}

struct KeywordIndex::Engine {
  std::shared_ptr<const Vocabulary> vocabulary;
  std::vector<std::size_t> posting_offsets;  // term t: postings[offsets[t] .. offsets[t + 1])
  std::vector<Posting> postings;
  std::vector<std::uint64_t> positions;      // slot -> document position
  std::vector<double> length_norms;          // slot -> k1 * (1 - b + b * len / avgdl)

  // Terms numbered after this engine was built are in none of its documents.
  std::span<const Posting> postings_of(TermId term) const {
    if (term + 1 >= posting_offsets.size()) return {};
    return std::span(postings).subspan(posting_offsets[term],
                                       posting_offsets[term + 1] - posting_offsets[term]);
  }

  double idf(std::size_t containing) const {
    const auto n = static_cast<double>(containing);
    const auto total = static_cast<double>(positions.size());
    return std::log(1.0 + (total - n + 0.5) / (n + 0.5));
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
      // Few candidates: merge the contributions by slot, in term order.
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
  auto vocabulary = std::make_shared<Vocabulary>();
  std::vector<CountedDocument> counted;
  counted.reserve(analysed.size());
  for (const auto& document : analysed) counted.push_back(count_terms(document, *vocabulary));
  return from_counted(std::move(vocabulary), counted);
}

KeywordIndex KeywordIndex::from_counted(std::shared_ptr<const Vocabulary> vocabulary,
                                        std::span<const CountedDocument> counted) {
  auto engine = std::make_unique<Engine>();
  std::size_t total_length = 0;
  std::size_t term_count = 0;
  for (std::size_t position = 0; position < counted.size(); ++position) {
    if (!counted[position]) continue;
    engine->positions.push_back(position);
    total_length += counted[position]->length;
    for (const TermCount& entry : counted[position]->terms) {
      term_count = std::max<std::size_t>(term_count, entry.term + 1);
    }
  }

  const std::size_t documents = engine->positions.size();
  double average_length = documents == 0 ? 0.0
                                         : static_cast<double>(total_length) /
                                               static_cast<double>(documents);
  if (!(average_length > 0.0)) average_length = kDefaultAverageLength;
  engine->length_norms.reserve(documents);
  for (std::uint64_t position : engine->positions) {
    const auto length = static_cast<double>(counted[position]->length);
    engine->length_norms.push_back(kK1 * (1.0 - kB + kB * length / average_length));
  }

  // Counting sort of the (slot, term) pairs by term keeps each list in slot order.
  engine->posting_offsets.assign(term_count + 1, 0);
  for (std::uint64_t position : engine->positions) {
    for (const TermCount& entry : counted[position]->terms) ++engine->posting_offsets[entry.term + 1];
  }
  for (std::size_t t = 1; t < engine->posting_offsets.size(); ++t) {
    engine->posting_offsets[t] += engine->posting_offsets[t - 1];
  }
  engine->postings.resize(engine->posting_offsets.back());
  std::vector<std::size_t> fill(engine->posting_offsets.begin(), engine->posting_offsets.end() - 1);
  for (Slot slot = 0; slot < documents; ++slot) {
    for (const TermCount& entry : counted[engine->positions[slot]]->terms) {
      engine->postings[fill[entry.term]++] = {slot, entry.count};
    }
  }
  engine->vocabulary = std::move(vocabulary);
  return KeywordIndex(std::move(engine));
}

RankedList KeywordIndex::search(std::string_view query, std::uint64_t limit) const {
  if (limit == 0 || text::trim_white_space(query).empty() || engine_->positions.empty()) return {};

  std::vector<TermId> query_terms;
  for (const auto& token : analyse(query)) {
    if (auto term = engine_->vocabulary->find(token)) query_terms.push_back(*term);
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
