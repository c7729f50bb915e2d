// BM25 over term postings. Each indexed document has a slot (its order among
// the indexed documents); postings list (slot, term frequency) in slot order.

#include "hybridsearch/keywordsearch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "hybridsearch/best_hits.hpp"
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

// Work space of one search: a score accumulator and a "seen" mark per slot,
// reset after each search through the list of touched slots.
struct Accumulator {
  std::vector<double> scores;
  std::vector<std::uint8_t> seen;
  std::vector<Slot> touched;
  // For the pruned top-k: slot -> row of touched; per row, each term's weight
  // (by the term's rank among the query's terms) and which are present.
  std::vector<std::uint32_t> rows;
  std::vector<double> weights;
  std::vector<std::uint32_t> present;
  std::vector<double> partials;
  std::vector<std::uint64_t> marks;  // a bit per slot, all clear between searches
  std::vector<Slot> candidates;

  // Room for `slots` slots, nothing touched.
  void prepare(std::size_t slots) {
    if (scores.size() < slots) {
      scores.resize(slots, 0.0);
      seen.resize(slots, 0);
      rows.resize(slots, 0);
      marks.resize((slots + 63) / 64, 0);
    }
    touched.clear();
  }
};

// The work spaces of one index's searches: a search takes a spare one (a new
// one when every other is in use) and gives it back when it ends. They go
// with the index, so the memory they hold follows its size rather than that
// of the largest index a thread ever searched.
class WorkSpaces {
 public:
  class Lease {
   public:
    Lease(WorkSpaces& owner, std::unique_ptr<Accumulator> accumulator)
        : owner_(owner), accumulator_(std::move(accumulator)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { owner_.give_back(std::move(accumulator_)); }

    Accumulator& get() const { return *accumulator_; }

   private:
    WorkSpaces& owner_;
    std::unique_ptr<Accumulator> accumulator_;
  };

  Lease take(std::size_t slots) {
    std::unique_ptr<Accumulator> accumulator;
    {
      const std::lock_guard lock(mutex_);
      // Room to give every lent work space back without allocating.
      spare_.reserve(spare_.size() + lent_ + 1);
      if (!spare_.empty()) {
        accumulator = std::move(spare_.back());
        spare_.pop_back();
      }
      ++lent_;
    }
    if (!accumulator) accumulator = std::make_unique<Accumulator>();
    accumulator->prepare(slots);
    return Lease(*this, std::move(accumulator));
  }

 private:
  void give_back(std::unique_ptr<Accumulator> accumulator) {
    const std::lock_guard lock(mutex_);
    --lent_;
    spare_.push_back(std::move(accumulator));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Accumulator>> spare_;
  std::size_t lent_ = 0;
};

// Largest float not above / smallest float not below a double.
float float_below(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float float_above(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Relative slack on bounds and thresholds, far above the rounding error of
// any sum of weights.
constexpr double kSlack = 1e-9;

}  // namespace

struct KeywordIndex::Engine {
  std::shared_ptr<const Vocabulary> vocabulary;
  std::vector<std::vector<Posting>> postings;  // by term number, each in slot order
  std::vector<std::uint64_t> positions;        // slot -> document position
  std::vector<std::size_t> lengths;            // slot -> number of tokens
  std::vector<double> length_norms;            // slot -> k1 * (1 - b + b * len / avgdl)
  std::size_t total_length = 0;
  std::uint64_t covered_positions = 0;
  double average_length = kDefaultAverageLength;
  // By term number: the largest frequency and the shortest document among
  // its postings, which bound any of its weights.
  std::vector<std::uint32_t> max_frequency;
  std::vector<std::size_t> min_length;
  // Taken by each search; several searches may run at once.
  mutable WorkSpaces work_spaces;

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
    if (term_count > postings.size()) {
      postings.resize(term_count);
      max_frequency.resize(term_count, 0);
      min_length.resize(term_count, std::numeric_limits<std::size_t>::max());
    }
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
      for (const TermCount& entry : counted[i]->terms) {
        postings[entry.term].push_back({slot, entry.count});
        max_frequency[entry.term] = std::max(max_frequency[entry.term], entry.count);
        min_length[entry.term] = std::min(min_length[entry.term], counted[i]->length);
      }
    }
    covered_positions = first_position + counted.size();
    refresh_length_norms();
  }

  // The average length changes with every document, and so every norm.
  void refresh_length_norms() {
    const std::size_t documents = positions.size();
    average_length = documents == 0 ? 0.0
                                    : static_cast<double>(total_length) / static_cast<double>(documents);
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

  // The best `limit` hits exactly as score() ranks them, without the
  // postings of terms that can no longer lift a document into them (max-score
  // pruning): terms are taken in falling order of their weight bound; once the
  // bounds of the terms left fall below the limit-th partial score, only the
  // documents already seen can still rank, and each of those looks the terms
  // left up in their lists. A kept document's score is the sum of its weights
  // in ascending term order, as score() sums them, and a document is dropped
  // only when its bound is below the threshold even after rounding to float,
  // so neither scores nor order change.
  RankedList score_best(std::span<const TermId> query_terms, std::size_t limit) const {
    const std::size_t m = query_terms.size();
    struct Term {
      std::span<const Posting> list;
      double idf;
      double bound;
      std::uint32_t rank;  // among the query's terms, in ascending number
    };
    std::vector<Term> terms;
    terms.reserve(m);
    for (std::size_t rank = 0; rank < m; ++rank) {
      const TermId id = query_terms[rank];
      const auto list = postings_of(id);
      const double term_idf = idf(list.size());
      double bound = 0.0;
      if (!list.empty()) {
        // A weight grows with the frequency and shrinks with the length.
        const auto tf = static_cast<double>(max_frequency[id]);
        const auto length = static_cast<double>(min_length[id]);
        const double norm = kK1 * (1.0 - kB + kB * length / average_length);
        bound = term_idf * tf * (kK1 + 1.0) / (tf + norm) * (1.0 + kSlack);
      }
      terms.push_back({list, term_idf, bound, static_cast<std::uint32_t>(rank)});
    }
    std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.bound > b.bound; });
    std::vector<double> left(m + 1, 0.0);  // left[j]: the bounds of terms[j..m) summed
    for (std::size_t j = m; j-- > 0;) left[j] = left[j + 1] + terms[j].bound;

    const WorkSpaces::Lease lease = work_spaces.take(positions.size());
    Accumulator& into = lease.get();
    std::size_t most_rows = 0;
    for (const Term& term : terms) most_rows += term.list.size();
    most_rows = std::min(most_rows, positions.size());
    if (into.weights.size() < most_rows * m) into.weights.resize(most_rows * m);
    if (into.present.size() < most_rows) into.present.resize(most_rows);
    const double* norms = length_norms.data();
    auto weight_of = [&](const Term& term, const Posting& posting) {
      const auto tf = static_cast<double>(posting.frequency);
      return term.idf * tf * (kK1 + 1.0) / (tf + norms[posting.slot]);
    };

    std::size_t taken = 0;
    float threshold = -std::numeric_limits<float>::infinity();
    while (taken < m) {
      const Term& term = terms[taken];
      for (const Posting& posting : term.list) {
        const double weight = weight_of(term, posting);
        if (!into.seen[posting.slot]) {
          into.seen[posting.slot] = 1;
          into.scores[posting.slot] = 0.0;
          into.rows[posting.slot] = static_cast<std::uint32_t>(into.touched.size());
          into.present[into.touched.size()] = 0;
          into.touched.push_back(posting.slot);
        }
        const std::uint32_t row = into.rows[posting.slot];
        into.weights[row * m + term.rank] = weight;
        into.present[row] |= std::uint32_t{1} << term.rank;
        into.scores[posting.slot] += weight;
      }
      ++taken;
      // Worth a look only when the best partial score could beat what is left.
      if (taken == m || into.touched.size() < limit || left[0] - left[taken] <= left[taken]) continue;
      into.partials.clear();
      for (Slot slot : into.touched) into.partials.push_back(into.scores[slot]);
      std::nth_element(into.partials.begin(), into.partials.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                       into.partials.end(), std::greater<>());
      threshold = float_below(into.partials[limit - 1] * (1.0 - kSlack));
      if (float_above(left[taken] * (1.0 + kSlack)) < threshold) break;
    }

    // Documents that may still rank, in slot order, each looking up the
    // terms left, one term at a time while the bound of the rest shrinks.
    auto may_rank = [&](Slot slot, double rest) {
      return !(float_above((into.scores[slot] + rest) * (1.0 + kSlack)) < threshold);
    };
    into.candidates.clear();
    if (taken < m) {
      for (Slot slot : into.touched) {
        if (may_rank(slot, left[taken])) into.marks[slot / 64] |= std::uint64_t{1} << (slot % 64);
      }
      for (std::size_t word = 0; word < into.marks.size(); ++word) {
        for (std::uint64_t bits = into.marks[word]; bits != 0; bits &= bits - 1) {
          into.candidates.push_back(static_cast<Slot>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
        }
        into.marks[word] = 0;
      }
      for (std::size_t j = taken; j < m && !into.candidates.empty(); ++j) {
        const Term& term = terms[j];
        std::size_t at = 0;
        std::size_t kept = 0;
        for (Slot slot : into.candidates) {
          // Galloping search from the last place found: candidates ascend.
          std::size_t step = 1;
          std::size_t low = at;
          while (low + step < term.list.size() && term.list[low + step].slot < slot) {
            low += step;
            step *= 2;
          }
          const auto first = term.list.begin() + static_cast<std::ptrdiff_t>(low);
          const auto last = term.list.begin() + static_cast<std::ptrdiff_t>(std::min(low + step + 1, term.list.size()));
          at = static_cast<std::size_t>(
              std::lower_bound(first, last, slot, [](const Posting& posting, Slot wanted) { return posting.slot < wanted; }) -
              term.list.begin());
          if (at < term.list.size() && term.list[at].slot == slot) {
            const double weight = weight_of(term, term.list[at]);
            const std::uint32_t row = into.rows[slot];
            into.weights[row * m + term.rank] = weight;
            into.present[row] |= std::uint32_t{1} << term.rank;
            into.scores[slot] += weight;
          }
          if (may_rank(slot, left[j + 1])) into.candidates[kept++] = slot;
        }
        into.candidates.resize(kept);
      }
    } else {
      into.candidates.assign(into.touched.begin(), into.touched.end());
    }

    BestHits best(limit);
    for (Slot slot : into.candidates) {
      const std::uint32_t row = into.rows[slot];
      double score = 0.0;
      for (std::size_t rank = 0; rank < m; ++rank) {
        if (into.present[row] & (std::uint32_t{1} << rank)) score += into.weights[row * m + rank];
      }
      best.offer({positions[slot], static_cast<float>(score)});
    }
    for (Slot slot : into.touched) into.seen[slot] = 0;
    return std::move(best).take_sorted();
  }

  // Pruning needs a few terms, a limit well below the number of documents,
  // and keeps a weight per term for every document seen: bounded work space.
  bool worth_pruning(std::span<const TermId> query_terms, std::size_t limit) const {
    constexpr std::size_t kMostTerms = 32;  // one bit each
    constexpr std::size_t kMostWeights = std::size_t{1} << 20;  // 8 MiB a search
    if (query_terms.size() < 2 || query_terms.size() > kMostTerms || limit >= positions.size() / 8) return false;
    std::size_t postings_total = 0;
    for (TermId term : query_terms) postings_total += postings_of(term).size();
    return std::min(postings_total, positions.size()) * query_terms.size() <= kMostWeights;
  }

  // Every document holding one of the terms, unordered, or the best `limit`
  // of them in order when `limit` is given.
  RankedList score(std::span<const TermId> query_terms, std::optional<std::size_t> limit) const {
    if (limit && worth_pruning(query_terms, *limit)) return score_best(query_terms, *limit);
    const WorkSpaces::Lease lease = work_spaces.take(positions.size());
    Accumulator& accumulator = lease.get();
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
  RankedList kept;
  std::size_t asked = 0;  // the ranking's first hits, already offered to `keep`
  auto walk = [&](std::span<const RankedHit> ranked) {
    for (; asked < ranked.size() && kept.size() < limit; ++asked) {
      if (keep(ranked[asked].position)) kept.push_back(ranked[asked]);
    }
  };
  // While a prefix of the ranking is cheap to find, look for the matching
  // hits in ever longer prefixes.
  for (std::size_t prefix = static_cast<std::size_t>(std::clamp<std::uint64_t>(std::min<std::uint64_t>(limit, 1 << 16) * 16, 256, 1 << 20));
       engine_->worth_pruning(terms, prefix); prefix *= 4) {
    const RankedList best = engine_->score_best(terms, prefix);
    walk(best);
    if (kept.size() >= limit || best.size() < prefix) return kept;
  }
  // Otherwise rank every hit in growing chunks, each the best of what is
  // left, and walk them in order: the ranking's prefix without sorting it all.
  RankedList hits = engine_->score(terms, std::nullopt);
  std::size_t chunk = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 64, 4096));
  for (std::size_t done = 0; done < hits.size() && kept.size() < limit; chunk *= 2) {
    const auto first = hits.begin() + static_cast<std::ptrdiff_t>(done);
    const std::size_t end = hits.size() - done > chunk ? done + chunk : hits.size();
    const auto last = hits.begin() + static_cast<std::ptrdiff_t>(end);
    if (last != hits.end()) std::nth_element(first, last, hits.end(), ranks_before);
    std::sort(first, last, ranks_before);
    walk(std::span<const RankedHit>(hits.begin(), last));
    done = end;
  }
  return kept;
}

}  // namespace vesk::hybridsearch
