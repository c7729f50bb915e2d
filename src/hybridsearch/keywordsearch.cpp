// BM25 over term postings. Each indexed document has a slot (its order among
// the indexed documents); postings list (slot, term frequency) in slot order.

#include "hybridsearch/keywordsearch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "parallel/pool.hpp"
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

namespace {

// A document's term numbers, sorted and run-length counted.
CountedTerms counted_from_ids(std::vector<TermId>& ids) {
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

// What the parallel counting knows of a chunk of documents before numbering:
// per token either its number or (tagged) the index of a term new to the
// vocabulary, each new term once, in order of first occurrence.
struct ChunkTerms {
  static constexpr TermId kNewTag = TermId{1} << 31;
  std::vector<std::vector<TermId>> ids;  // per document of the chunk
  std::vector<std::string_view> new_terms;
  std::vector<TermId> new_ids;           // new_terms[i] -> its number, once numbered
};

}  // namespace

CountedDocument count_terms(const AnalysedDocument& analysed, Vocabulary& vocabulary) {
  if (!analysed) return std::nullopt;
  std::vector<TermId> ids;
  ids.reserve(analysed->size());
  for (const auto& token : *analysed) ids.push_back(vocabulary.intern(token));
  return counted_from_ids(ids);
}

std::vector<CountedDocument> count_terms_in_order(std::span<const AnalysedDocument* const> analysed,
                                                  Vocabulary& vocabulary) {
  std::vector<CountedDocument> counted(analysed.size());
  constexpr std::size_t kParallelFrom = 64;
  std::size_t tokens = 0;
  for (const AnalysedDocument* document : analysed) tokens += *document ? (*document)->size() : 0;
  // The parallel way tags the numbers of new terms in their top bit.
  const bool numbers_fit = vocabulary.size() + tokens < ChunkTerms::kNewTag;
  if (analysed.size() < kParallelFrom || !numbers_fit) {
    for (std::size_t i = 0; i < analysed.size(); ++i) counted[i] = count_terms(*analysed[i], vocabulary);
    return counted;
  }
  // Looking terms up runs in parallel against the vocabulary as it stands;
  // only the terms it lacks are then numbered one after the other, chunk by
  // chunk and in order of first occurrence: the numbers that counting the
  // documents one after the other gives.
  const std::size_t chunk_size = std::max<std::size_t>(32, analysed.size() / 256);
  const std::size_t chunk_count = (analysed.size() + chunk_size - 1) / chunk_size;
  std::vector<ChunkTerms> chunks(chunk_count);
  parallel::parallel_for(chunk_count, [&](std::size_t begin, std::size_t end) {
    std::unordered_map<std::string_view, TermId> new_index;
    for (std::size_t c = begin; c < end; ++c) {
      ChunkTerms& chunk = chunks[c];
      new_index.clear();
      const std::size_t first = c * chunk_size;
      const std::size_t last = std::min(first + chunk_size, analysed.size());
      chunk.ids.resize(last - first);
      for (std::size_t d = first; d < last; ++d) {
        if (!*analysed[d]) continue;
        auto& ids = chunk.ids[d - first];
        ids.reserve((*analysed[d])->size());
        for (const std::string& token : **analysed[d]) {
          if (auto known = vocabulary.find(token)) {
            ids.push_back(*known);
            continue;
          }
          auto [it, inserted] = new_index.emplace(token, static_cast<TermId>(chunk.new_terms.size()));
          if (inserted) chunk.new_terms.push_back(token);
          ids.push_back(it->second | ChunkTerms::kNewTag);
        }
      }
    }
  });
  for (ChunkTerms& chunk : chunks) {
    chunk.new_ids.reserve(chunk.new_terms.size());
    for (std::string_view term : chunk.new_terms) chunk.new_ids.push_back(vocabulary.intern(term));
  }
  parallel::parallel_for(chunk_count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      ChunkTerms& chunk = chunks[c];
      const std::size_t first = c * chunk_size;
      for (std::size_t i = 0; i < chunk.ids.size(); ++i) {
        if (!*analysed[first + i]) continue;
        auto& ids = chunk.ids[i];
        for (TermId& id : ids) {
          if (id & ChunkTerms::kNewTag) id = chunk.new_ids[id & ~ChunkTerms::kNewTag];
        }
        counted[first + i] = counted_from_ids(ids);
      }
    }
  });
  return counted;
}

namespace {

// Per-thread work space of a search: a score accumulator and a "seen" mark
// per slot, reset after each search through the list of touched slots.
struct Accumulator {
  std::vector<double> scores;
  std::vector<std::uint8_t> seen;
  std::vector<Slot> touched;

  static Accumulator& of_this_thread(std::size_t slots) {
    thread_local Accumulator accumulator;
    if (accumulator.scores.size() < slots) {
      accumulator.scores.resize(slots, 0.0);
      accumulator.seen.resize(slots, 0);
    }
    accumulator.touched.clear();
    return accumulator;
  }
};

// Keeps the first `limit` of all hits offered, in ranks_before order, without
// sorting the rest.
class BestHits {
 public:
  explicit BestHits(std::size_t limit) : limit_(limit) { heap_.reserve(limit); }

  void offer(const RankedHit& hit) {
    if (heap_.size() < limit_) {
      heap_.push_back(hit);
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    } else if (ranks_before(hit, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
      heap_.back() = hit;
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    }
  }

  RankedList take_sorted() && {
    std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
    return std::move(heap_);
  }

 private:
  std::size_t limit_;
  RankedList heap_;  // the worst kept hit on top
};

}  // namespace

struct KeywordIndex::Engine {
  std::shared_ptr<const Vocabulary> vocabulary;
  std::vector<std::vector<Posting>> postings;  // by term number, each in slot order
  std::vector<std::uint64_t> positions;        // slot -> document position
  std::vector<std::size_t> lengths;            // slot -> number of tokens
  std::vector<double> length_norms;            // slot -> k1 * (1 - b + b * len / avgdl)
  std::size_t total_length = 0;
  std::uint64_t covered_positions = 0;

  std::span<const Posting> postings_of(TermId term) const {
    if (term >= postings.size()) return {};
    return postings[term];
  }

  double idf(std::size_t containing) const {
    const auto n = static_cast<double>(containing);
    const auto total = static_cast<double>(positions.size());
    return std::log(1.0 + (total - n + 0.5) / (n + 0.5));
  }

  // Slots are handed out in position order, so appended documents extend
  // every posting list at its end.
  void add(std::span<const CountedDocument> counted, std::uint64_t first_position) {
    std::size_t term_count = postings.size();
    std::size_t added = 0;
    for (const auto& document : counted) {
      if (!document) continue;
      ++added;
      for (const TermCount& entry : document->terms) {
        term_count = std::max<std::size_t>(term_count, entry.term + 1);
      }
    }
    if (term_count > postings.size()) postings.resize(term_count);
    if (positions.empty()) {
      // A first build knows every list's final size.
      std::vector<std::size_t> sizes(term_count, 0);
      for (const auto& document : counted) {
        if (!document) continue;
        for (const TermCount& entry : document->terms) ++sizes[entry.term];
      }
      for (std::size_t t = 0; t < term_count; ++t) postings[t].reserve(sizes[t]);
    }
    positions.reserve(positions.size() + added);
    lengths.reserve(lengths.size() + added);
    for (std::size_t i = 0; i < counted.size(); ++i) {
      if (!counted[i]) continue;
      const auto slot = static_cast<Slot>(positions.size());
      positions.push_back(first_position + i);
      lengths.push_back(counted[i]->length);
      total_length += counted[i]->length;
      for (const TermCount& entry : counted[i]->terms) postings[entry.term].push_back({slot, entry.count});
    }
    covered_positions = first_position + counted.size();
    refresh_length_norms();
  }

  // The average length changes with every document, and so every norm.
  void refresh_length_norms() {
    const std::size_t documents = positions.size();
    double average_length = documents == 0 ? 0.0
                                           : static_cast<double>(total_length) /
                                                 static_cast<double>(documents);
    if (!(average_length > 0.0)) average_length = kDefaultAverageLength;
    length_norms.resize(documents);
    for (std::size_t slot = 0; slot < documents; ++slot) {
      const auto length = static_cast<double>(lengths[slot]);
      length_norms[slot] = kK1 * (1.0 - kB + kB * length / average_length);
    }
  }

  // Sums each touched slot's weights in ascending term order into the
  // accumulator; the terms are distinct and ascending.
  void accumulate(std::span<const TermId> query_terms, Accumulator& into) const {
    double* scores = into.scores.data();
    std::uint8_t* seen = into.seen.data();
    const double* norms = length_norms.data();
    for (TermId term : query_terms) {
      const auto list = postings_of(term);
      const double term_idf = idf(list.size());
      for (const Posting& posting : list) {
        const auto tf = static_cast<double>(posting.frequency);
        const double weight = term_idf * tf * (kK1 + 1.0) / (tf + norms[posting.slot]);
        if (!seen[posting.slot]) {
          seen[posting.slot] = 1;
          scores[posting.slot] = 0.0;
          into.touched.push_back(posting.slot);
        }
        scores[posting.slot] += weight;
      }
    }
  }

  // Every document holding one of the terms, unordered, or the best `limit`
  // of them in order when `limit` is given.
  RankedList score(std::span<const TermId> query_terms, std::optional<std::size_t> limit) const {
    Accumulator& accumulator = Accumulator::of_this_thread(positions.size());
    accumulate(query_terms, accumulator);
    RankedList hits;
    auto hit_of = [&](Slot slot) {
      accumulator.seen[slot] = 0;
      return RankedHit{positions[slot], static_cast<float>(accumulator.scores[slot])};
    };
    if (limit && *limit < accumulator.touched.size()) {
      BestHits best(*limit);
      for (Slot slot : accumulator.touched) best.offer(hit_of(slot));
      return std::move(best).take_sorted();
    }
    hits.reserve(accumulator.touched.size());
    for (Slot slot : accumulator.touched) hits.push_back(hit_of(slot));
    if (limit) std::sort(hits.begin(), hits.end(), ranks_before);
    return hits;
  }

  // The distinct known terms of the query, ascending: the order in which a
  // document's weights are summed.
  std::vector<TermId> query_terms(std::string_view query) const {
    std::vector<TermId> terms;
    for (const auto& token : analyse(query)) {
      if (auto term = vocabulary->find(token)) terms.push_back(*term);
    }
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    return terms;
  }
};

KeywordIndex::KeywordIndex(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
KeywordIndex::KeywordIndex(KeywordIndex&&) noexcept = default;
KeywordIndex& KeywordIndex::operator=(KeywordIndex&&) noexcept = default;
KeywordIndex::~KeywordIndex() = default;

KeywordIndex KeywordIndex::build(std::span<const models::DocumentInfo> documents) {
  return from_analysed(analyse_documents(documents));
}

KeywordIndex KeywordIndex::from_analysed(std::span<const AnalysedDocument> analysed) {
  auto vocabulary = std::make_shared<Vocabulary>();
  std::vector<const AnalysedDocument*> in_order;
  in_order.reserve(analysed.size());
  for (const auto& document : analysed) in_order.push_back(&document);
  const std::vector<CountedDocument> counted = count_terms_in_order(in_order, *vocabulary);
  return from_counted(std::move(vocabulary), counted);
}

KeywordIndex KeywordIndex::from_counted(std::shared_ptr<const Vocabulary> vocabulary,
                                        std::span<const CountedDocument> counted) {
  auto engine = std::make_unique<Engine>();
  engine->vocabulary = std::move(vocabulary);
  engine->add(counted, 0);
  return KeywordIndex(std::move(engine));
}

void KeywordIndex::append(std::span<const CountedDocument> counted, std::uint64_t first_position) {
  engine_->add(counted, first_position);
}

std::uint64_t KeywordIndex::covered_positions() const { return engine_->covered_positions; }

bool KeywordIndex::counts_with(const Vocabulary& vocabulary) const {
  return engine_->vocabulary.get() == &vocabulary;
}

RankedList KeywordIndex::search(std::string_view query, std::uint64_t limit) const {
  if (limit == 0 || text::trim_white_space(query).empty() || engine_->positions.empty()) return {};
  const std::vector<TermId> terms = engine_->query_terms(query);
  if (terms.empty()) return {};
  return engine_->score(terms, static_cast<std::size_t>(
                                   std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max())));
}

RankedList KeywordIndex::search_filtered(std::string_view query, std::uint64_t limit,
                                         const std::function<bool(std::uint64_t)>& keep) const {
  if (limit == 0 || text::trim_white_space(query).empty() || engine_->positions.empty()) return {};
  const std::vector<TermId> terms = engine_->query_terms(query);
  if (terms.empty()) return {};
  RankedList hits = engine_->score(terms, std::nullopt);
  // Ranks the hits in growing chunks, each the best of what is left, and
  // walks them in order: the full ranking's prefix without sorting it all.
  RankedList kept;
  std::size_t chunk = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 64, 4096));
  for (std::size_t done = 0; done < hits.size() && kept.size() < limit; chunk *= 2) {
    const auto first = hits.begin() + static_cast<std::ptrdiff_t>(done);
    const std::size_t end = hits.size() - done > chunk ? done + chunk : hits.size();
    const auto last = hits.begin() + static_cast<std::ptrdiff_t>(end);
    if (last != hits.end()) std::nth_element(first, last, hits.end(), ranks_before);
    std::sort(first, last, ranks_before);
    for (auto it = first; it != last && kept.size() < limit; ++it) {
      if (keep(it->position)) kept.push_back(*it);
    }
    done = end;
  }
  return kept;
}

}  // namespace vesk::hybridsearch
