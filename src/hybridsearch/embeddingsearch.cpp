#include "hybridsearch/embeddingsearch.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hybridsearch/best_hits.hpp"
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

// The `limit` best of all positions whose (position, score) `accept` takes,
// best first, scoring only positions `wanted` takes (wanted(i) is asked
// first). Each thread keeps the best hits of the rows it scored; the union of
// those holds the overall best, which the final rank picks out.
template <class Wanted, class Accept>
RankedList select_best(VectorView vectors, const vector::WideQuery& query, std::size_t limit, bool parallel,
                       const Wanted& wanted, const Accept& accept) {
  // One selection per thread; a cache line each, as they change all the time.
  struct alignas(64) Slot {
    BestHits best;
  };
  std::vector<Slot> per_slot(slots(parallel), Slot{BestHits(limit)});
  for_each_run(vectors.count(), parallel, [&](std::size_t run_begin, std::size_t run_end, std::size_t slot) {
    BestHits& best = per_slot[slot].best;
    float scores[kChunkRows];
    for_each_chunk(run_begin, run_end, [&](std::size_t begin, std::size_t end) {
      // Stretches of wanted rows are scored together; each position is
      // asked once, and the one that ends a stretch is skipped.
      for (std::size_t i = begin; i < end;) {
        std::size_t stretch_end = i;
        while (stretch_end < end && wanted(stretch_end)) ++stretch_end;
        if (stretch_end > i) {
          score_rows(vectors, query, i, stretch_end, scores);
          for (std::size_t j = i; j < stretch_end; ++j)
            if (const RankedHit hit{j, scores[j - i]}; accept(hit)) best.offer(hit);
        }
        i = stretch_end + 1;
      }
    });
  });
  RankedList merged;
  for (const Slot& s : per_slot) merged.insert(merged.end(), s.best.hits().begin(), s.best.hits().end());
  detail::rank(merged, limit);
  return merged;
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
  auto after_head = [&](const RankedHit& hit) { return ranks_before(boundary, hit); };
  const RankedList rest = select_best(vectors, wide, static_cast<std::size_t>(limit - kept.size()), parallel,
                                      wanted, after_head);
  kept.insert(kept.end(), rest.begin(), rest.end());
  return kept;
}

}  // namespace vesk::hybridsearch
