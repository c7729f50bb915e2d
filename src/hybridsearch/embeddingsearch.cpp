#include "hybridsearch/embeddingsearch.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "hybridsearch/best_hits.hpp"
#include "hybridsearch/compact_kernel.hpp"
#include "hybridsearch/compact_query.hpp"
#include "hybridsearch/compact_vectors.hpp"
#include "parallel/pool.hpp"
#include "utils/vector.hpp"

namespace vesk::hybridsearch {
namespace {

constexpr std::size_t kParallelWork = 1'536'000;  // multiply-adds from which scoring goes parallel
constexpr std::size_t kMinParallelVectors = 500;
// Rows scored into one stack buffer before their scores are looked at; the
// pool hands out runs of at most kChunksPerTask such chunks.
constexpr std::size_t kChunkRows = 256;
constexpr std::size_t kChunksPerTask = 2;
// Rows a compact scan leaves to score exactly from which the pool shares them.
constexpr std::size_t kParallelRescore = 4096;

void score_range(VectorView vectors, std::span<const float> query, std::span<RankedHit> out,
                 std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) out[i] = {i, vector::dot_product(query, vectors.row(i))};
}

// Scores of rows [begin, end) into out[0, end - begin), bit for bit dot_product.
void score_rows(VectorView vectors, const vector::WideQuery& query, std::size_t begin, std::size_t end,
                float* out) {
  const std::size_t d = vectors.dimension;
  vector::dot_rows(query, vectors.data.subspan(begin * d, (end - begin) * d), std::span<float>(out, end - begin));
}

// Splits [0, count) into runs of whole chunks of kChunkRows rows and calls
// body(begin, end, slot) once per run: on the pool when `parallel`, else
// once for everything on this thread with slot 0. Runs with the same slot
// never overlap in time.
template <class Body>
void for_each_run(std::size_t count, bool parallel, const Body& body) {
  if (!parallel) {
    body(std::size_t{0}, count, std::size_t{0});
    return;
  }
  const std::size_t chunks = (count + kChunkRows - 1) / kChunkRows;
  parallel::parallel_for_slots(chunks, kChunksPerTask, [&](std::size_t first, std::size_t last, std::size_t slot) {
    body(first * kChunkRows, std::min(count, last * kChunkRows), slot);
  });
}

std::size_t slots(bool parallel) { return parallel ? parallel::thread_slots() : 1; }

// Calls chunk(begin, end) for consecutive pieces of at most kChunkRows rows.
template <class Chunk>
void for_each_chunk(std::size_t begin, std::size_t end, const Chunk& chunk) {
  for (std::size_t b = begin; b < end; b += kChunkRows) chunk(b, std::min(end, b + kChunkRows));
}

// Whether scoring `vectors` against a query of this length runs on the pool:
// at or above the threshold and after a successful pool set-up, which is
// looked up (and run, the first time) only for a search that large.
bool scores_in_parallel(VectorView vectors, std::size_t query_length) {
  if (vectors.count() < parallel_threshold(query_length)) return false;
  // A failed set-up would warn with parallel::unavailable(setup.error()) on
  // every call; no log sink is installed, so nothing is emitted.
  return parallel::init_result().ok();
}

// Calls stretch(i, stretch_end) for each maximal run of positions in
// [begin, end) that `wanted` takes; each position is asked once, and the one
// that ends a run is skipped.
template <class Wanted, class Stretch>
void for_each_wanted_stretch(std::size_t begin, std::size_t end, const Wanted& wanted, const Stretch& stretch) {
  for (std::size_t i = begin; i < end;) {
    std::size_t stretch_end = i;
    while (stretch_end < end && wanted(stretch_end)) ++stretch_end;
    if (stretch_end > i) stretch(i, stretch_end);
    i = stretch_end + 1;
  }
}

// One selection per thread; a cache line each, as they change all the time.
struct alignas(64) BestPerSlot {
  BestHits best;
};

std::vector<BestPerSlot> best_per_slot(bool parallel, std::size_t limit) {
  return std::vector<BestPerSlot>(slots(parallel), BestPerSlot{BestHits(limit)});
}

// The union of the threads' best holds the overall best, which the final
// rank picks out.
RankedList merged_best(const std::vector<BestPerSlot>& per_slot, std::size_t limit) {
  RankedList merged;
  for (const BestPerSlot& s : per_slot) merged.insert(merged.end(), s.best.hits().begin(), s.best.hits().end());
  detail::rank(merged, limit);
  return merged;
}

// The `limit` best of all positions whose (position, score) `accept` takes,
// best first, scoring only positions `wanted` takes (wanted(i) is asked
// first). Each thread keeps the best hits of the rows it scored.
template <class Wanted, class Accept>
RankedList select_best(VectorView vectors, const vector::WideQuery& query, std::size_t limit, bool parallel,
                       const Wanted& wanted, const Accept& accept) {
  std::vector<BestPerSlot> per_slot = best_per_slot(parallel, limit);
  for_each_run(vectors.count(), parallel, [&](std::size_t run_begin, std::size_t run_end, std::size_t slot) {
    BestHits& best = per_slot[slot].best;
    float scores[kChunkRows];
    for_each_chunk(run_begin, run_end, [&](std::size_t begin, std::size_t end) {
      // Stretches of wanted rows are scored together.
      for_each_wanted_stretch(begin, end, wanted, [&](std::size_t first, std::size_t last) {
        score_rows(vectors, query, first, last, scores);
        for (std::size_t j = first; j < last; ++j)
          if (const RankedHit hit{j, scores[j - first]}; accept(hit)) best.offer(hit);
      });
    });
  });
  return merged_best(per_slot, limit);
}

// The `limit` largest of the keys offered.
class LargestKeys {
 public:
  explicit LargestKeys(std::size_t limit) : limit_(limit) {}

  void offer(std::int32_t key) {
    if (keys_.size() < limit_) {
      keys_.push_back(key);
      std::push_heap(keys_.begin(), keys_.end(), std::greater<>());
    } else if (key > keys_.front()) {
      std::pop_heap(keys_.begin(), keys_.end(), std::greater<>());
      keys_.back() = key;
      std::push_heap(keys_.begin(), keys_.end(), std::greater<>());
    }
  }
  // The smallest key kept once `limit` are, else the smallest key there is.
  std::int32_t least() const {
    return keys_.size() < limit_ ? std::numeric_limits<std::int32_t>::min() : keys_.front();
  }
  const std::vector<std::int32_t>& keys() const { return keys_; }

 private:
  std::size_t limit_;
  std::vector<std::int32_t> keys_;  // min-heap
};

// A row that may rank among the best, with the key of its upper bound.
struct Candidate {
  std::size_t position;
  std::int32_t high_key;
};

// The same selection as select_best with `accept` ranking after `after`
// (every hit when absent), reading the compact copy first: every wanted row
// gets bounds of its exact score, the `limit`-th best lower bound among rows
// surely accepted is a threshold, and only rows whose upper bound reaches it
// are scored exactly. Any other row has `limit` accepted rows strictly above
// it, so the result is select_best's, bit for bit.
template <class Wanted>
RankedList select_best_compact(VectorView vectors, const CompactQuery& compact_query,
                               const vector::WideQuery& query, std::size_t limit, bool parallel,
                               const Wanted& wanted, const std::optional<RankedHit>& after) {
  const CompactVectors& compact = *vectors.compact;
  const std::size_t d = vectors.dimension;
  const std::span<const CompactRow> rows = compact.rows();
  const std::int32_t after_key = after ? total_order_key(after->score) : 0;

  struct alignas(64) Slot {
    LargestKeys lows;
    std::vector<Candidate> candidates;
    std::size_t prune_at;
  };
  const std::size_t first_prune = 2 * limit + 1024;
  std::vector<Slot> per_slot(slots(parallel), Slot{LargestKeys(limit), {}, first_prune});
  for_each_run(vectors.count(), parallel, [&](std::size_t run_begin, std::size_t run_end, std::size_t slot) {
    Slot& s = per_slot[slot];
    std::int32_t dots[kChunkRows];
    auto consider = [&](std::size_t j, std::int32_t dot) {
      const CompactRow& row = rows[j];
      if (row.exact_only()) {
        s.candidates.push_back({j, std::numeric_limits<std::int32_t>::max()});
        return;
      }
      const ScoreBounds b = compact_query.bounds(row, dot);
      if (after) {
        if (b.low_key > after_key) return;  // ranks before `after`
        if (b.high_key < after_key) s.lows.offer(b.low_key);
      } else {
        s.lows.offer(b.low_key);
      }
      if (b.high_key >= s.lows.least()) s.candidates.push_back({j, b.high_key});
    };
    for_each_chunk(run_begin, run_end, [&](std::size_t begin, std::size_t end) {
      for_each_wanted_stretch(begin, end, wanted, [&](std::size_t first, std::size_t last) {
        const std::size_t n = last - first;
        dot_codes(compact_query.codes(), std::span<const std::int8_t>(compact.codes(first), n * d),
                  std::span<std::int32_t>(dots, n));
        for (std::size_t j = first; j < last; ++j) consider(j, dots[j - first]);
      });
      if (s.candidates.size() >= s.prune_at) {
        const std::int32_t least = s.lows.least();
        std::erase_if(s.candidates, [&](const Candidate& c) { return c.high_key < least; });
        s.prune_at = std::max(first_prune, 2 * s.candidates.size());
      }
    });
  });

  std::vector<std::int32_t> lows;
  for (const Slot& s : per_slot) lows.insert(lows.end(), s.lows.keys().begin(), s.lows.keys().end());
  std::int32_t threshold = std::numeric_limits<std::int32_t>::min();
  if (lows.size() >= limit) {
    std::nth_element(lows.begin(), lows.begin() + static_cast<std::ptrdiff_t>(limit - 1), lows.end(),
                     std::greater<>());
    threshold = lows[limit - 1];
  }
  std::vector<std::size_t> survivors;
  for (const Slot& s : per_slot) {
    for (const Candidate& c : s.candidates) {
      if (c.high_key >= threshold) survivors.push_back(c.position);
    }
  }

  // Usually a handful; many only where many rows score (nearly) the same.
  auto rescore = [&](std::size_t begin, std::size_t end, BestHits& best) {
    for (std::size_t k = begin; k < end; ++k) {
      float score = 0.0f;
      vector::dot_rows(query, vectors.row(survivors[k]), std::span<float>(&score, 1));
      const RankedHit hit{survivors[k], score};
      if (!after || ranks_before(*after, hit)) best.offer(hit);
    }
  };
  if (!parallel || survivors.size() < kParallelRescore) {
    BestHits best(limit);
    rescore(0, survivors.size(), best);
    return std::move(best).take_sorted();
  }
  std::vector<BestPerSlot> per_slot_best = best_per_slot(parallel, limit);
  parallel::parallel_for_slots(survivors.size(), kChunkRows, [&](std::size_t begin, std::size_t end, std::size_t slot) {
    rescore(begin, end, per_slot_best[slot].best);
  });
  return merged_best(per_slot_best, limit);
}

// From how many rows per wanted hit the compact copy pays: below, the exact
// scoring of the rows it leaves costs more than it saves.
constexpr std::size_t kCompactRowsPerHit = 32;

// The compact query, when `vectors` keep a compact copy that pays for this search.
std::optional<CompactQuery> compact_query_for(VectorView vectors, std::span<const float> query,
                                              std::uint64_t limit) {
  if (!vectors.compact || !vectors.compact->covers(vectors)) return std::nullopt;
  if (limit > vectors.count() / kCompactRowsPerHit) return std::nullopt;
  return CompactQuery::make(query);
}

// Every pair, in position order.
RankedList score_all(VectorView vectors, const vector::WideQuery& query, bool parallel) {
  RankedList hits(vectors.count());
  for_each_run(hits.size(), parallel, [&](std::size_t run_begin, std::size_t run_end, std::size_t) {
    float scores[kChunkRows];
    for_each_chunk(run_begin, run_end, [&](std::size_t begin, std::size_t end) {
      score_rows(vectors, query, begin, end, scores);
      for (std::size_t i = begin; i < end; ++i) hits[i] = {i, scores[i - begin]};
    });
  });
  return hits;
}

// From this share of the vectors on, keeping every pair and selecting among
// them beats a bounded selection per thread.
bool keeps_most(std::uint64_t limit, std::size_t count) { return limit >= count / 4; }

}  // namespace

std::size_t parallel_threshold(std::size_t query_length) {
  const std::size_t d = std::max<std::size_t>(query_length, 1);
  return std::max(kParallelWork / d, kMinParallelVectors);
}

namespace detail {

RankedList score_sequential(VectorView vectors, std::span<const float> query) {
  RankedList hits(vectors.count());
  score_range(vectors, query, hits, 0, hits.size());
  return hits;
}

RankedList score_large(VectorView vectors, std::span<const float> query,
                       const Status<parallel::ParallelError>& setup) {
  if (!setup.ok()) return score_sequential(vectors, query);
  RankedList hits(vectors.count());
  parallel::parallel_for(hits.size(), [&](std::size_t begin, std::size_t end) {
    score_range(vectors, query, hits, begin, end);
  });
  return hits;
}

void rank(RankedList& hits, std::uint64_t limit) {
  if (limit < hits.size()) {
    const auto keep = hits.begin() + static_cast<std::ptrdiff_t>(limit);
    std::nth_element(hits.begin(), keep, hits.end(), ranks_before);
    hits.erase(keep, hits.end());
  }
  std::sort(hits.begin(), hits.end(), ranks_before);
}

}  // namespace detail

RankedList embedding_search(VectorView vectors, std::span<const float> query, std::uint64_t limit) {
  const std::size_t count = vectors.count();
  if (count == 0 || limit == 0) return {};
  const bool parallel = scores_in_parallel(vectors, query.size());
  const vector::WideQuery wide(query);
  if (keeps_most(limit, count)) {
    RankedList hits = score_all(vectors, wide, parallel);
    detail::rank(hits, limit);
    return hits;
  }
  auto every = [](std::size_t) { return true; };
  if (const auto compact = compact_query_for(vectors, query, limit)) {
    return select_best_compact(vectors, *compact, wide, static_cast<std::size_t>(limit), parallel, every,
                               std::nullopt);
  }
  auto any = [](const RankedHit&) { return true; };
  return select_best(vectors, wide, static_cast<std::size_t>(limit), parallel, every, any);
}

RankedList embedding_search_where(VectorView vectors, std::span<const float> query, std::uint64_t limit,
                                  const std::function<bool(std::uint64_t)>& keep) {
  const std::size_t count = vectors.count();
  if (count == 0 || limit == 0) return {};
  // First the head of the unfiltered ranking, walked in order: enough unless
  // the filter keeps few of the best positions.
  const std::uint64_t head_size =
      limit >= count / 4 ? count : std::min<std::uint64_t>(count, std::max<std::uint64_t>(limit, 64) * 4);
  const RankedList head = embedding_search(vectors, query, head_size);
  RankedList kept;
  for (const RankedHit& hit : head) {
    if (kept.size() >= limit) return kept;
    if (keep(hit.position)) kept.push_back(hit);
  }
  if (kept.size() >= limit || head.size() == count) return kept;

  // Then the best matching positions among those ranked after the head, with
  // the filter asked before the row is scored.
  const RankedHit boundary = head.back();
  const bool parallel = scores_in_parallel(vectors, query.size());
  const vector::WideQuery wide(query);
  auto wanted = [&](std::size_t i) { return keep(i); };
  const std::uint64_t rest_limit = limit - kept.size();
  if (const auto compact = compact_query_for(vectors, query, rest_limit)) {
    const RankedList rest = select_best_compact(vectors, *compact, wide, static_cast<std::size_t>(rest_limit),
                                                parallel, wanted, boundary);
    kept.insert(kept.end(), rest.begin(), rest.end());
    return kept;
  }
  auto after_head = [&](const RankedHit& hit) { return ranks_before(boundary, hit); };
  const RankedList rest = select_best(vectors, wide, static_cast<std::size_t>(rest_limit), parallel,
                                      wanted, after_head);
  kept.insert(kept.end(), rest.begin(), rest.end());
  return kept;
}

}  // namespace vesk::hybridsearch
