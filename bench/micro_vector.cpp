// Micro-benchmarks of the embedding half: the dot-product kernel, the whole
// embedding search, and the memory-bandwidth floor it is measured against.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "floor_read.hpp"
#include "hybridsearch/compact_vectors.hpp"
#include "hybridsearch/embeddingsearch.hpp"
#include "utils/vector.hpp"

namespace {

// On a shared machine the fastest repetition is the steadiest estimate.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

std::vector<float> random_floats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> out(n);
  for (auto& x : out) x = dist(rng);
  return out;
}

// One matrix per size, built once and shared by every benchmark that needs it.
const std::vector<float>& matrix(std::size_t count, std::size_t dimension) {
  static std::vector<float> small = random_floats(10'000 * 384, 1);
  static std::vector<float> large = random_floats(100'000 * 384, 2);
  return count * dimension == small.size() ? small : large;
}

void BM_DotProduct(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto a = random_floats(n, 3);
  const auto b = random_floats(n, 4);
  for (auto _ : state) benchmark::DoNotOptimize(vesk::vector::dot_product(a, b));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * sizeof(float)));
}
BENCHMARK(BM_DotProduct)->Arg(128)->Arg(384)->Arg(768)->Arg(1536);

// The search's kernel at the same lengths: 64 cached rows against a query
// widened once, time per row.
void BM_DotRowsPerRow(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t rows = 64;
  const auto matrix_rows = random_floats(n * rows, 3);
  const vesk::vector::WideQuery query(random_floats(n, 4));
  std::vector<float> out(rows);
  for (auto _ : state) {
    vesk::vector::dot_rows(query, matrix_rows, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * n * sizeof(float)));
}
BENCHMARK(BM_DotRowsPerRow)->Arg(128)->Arg(384)->Arg(768)->Arg(1536);

// The matrix of state.range(0) rows of 384 floats, and the query searched for.
struct SearchInput {
  static constexpr std::size_t dimension = 384;
  explicit SearchInput(const benchmark::State& state)
      : data(matrix(static_cast<std::size_t>(state.range(0)), dimension)), query(random_floats(dimension, 5)) {}
  const std::vector<float>& data;
  std::vector<float> query;
};

void BM_EmbeddingSearch(benchmark::State& state) {
  const SearchInput input(state);
  const auto& [data, query] = input;
  const std::size_t dimension = SearchInput::dimension;
  const vesk::hybridsearch::VectorView view{data, dimension};
  const auto limit = static_cast<std::uint64_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(vesk::hybridsearch::embedding_search(view, query, limit));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size() * sizeof(float)));
}
// Rows and limit: top 10, and longer heads, which leave the compact search
// more rows to score exactly.
void search_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t limit : {10, 100, 1000, 3000}) b->Args({100'000, limit});
  b->Args({10'000, 10})->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
}
BENCHMARK(BM_EmbeddingSearch)->Apply(search_sizes);

// The same search reading the compact copy first (as an index of this size
// keeps one), beside the plain scan above; the copy's size against the float
// rows'. Args: rows, limit.
void BM_EmbeddingSearchCompact(benchmark::State& state) {
  namespace hs = vesk::hybridsearch;
  const SearchInput input(state);
  const auto& [data, query] = input;
  const std::size_t dimension = SearchInput::dimension;
  hs::CompactVectors compact;
  compact.assign({data, dimension});
  const hs::VectorView view{data, dimension, &compact};
  const hs::VectorView plain{data, dimension};
  const auto limit = static_cast<std::uint64_t>(state.range(1));
  if (hs::embedding_search(view, query, limit) != hs::embedding_search(plain, query, limit)) {
    state.SkipWithError("the compact search differs from the plain scan");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(hs::embedding_search(view, query, limit));
  state.counters["extra_memory"] = static_cast<double>(compact.count() * (dimension + sizeof(hs::CompactRow))) /
                                   static_cast<double>(data.size() * sizeof(float));
}
BENCHMARK(BM_EmbeddingSearchCompact)->Apply(search_sizes);

// The straightforward path for comparison: every pair materialised, then
// partial selection and sort.
void BM_EmbeddingSearchAllPairs(benchmark::State& state) {
  namespace hs = vesk::hybridsearch;
  const SearchInput input(state);
  const auto& [data, query] = input;
  const std::size_t dimension = SearchInput::dimension;
  const hs::VectorView view{data, dimension};
  for (auto _ : state) {
    hs::RankedList hits = hs::detail::score_large(view, query, vesk::Ok{});
    hs::detail::rank(hits, 10);
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size() * sizeof(float)));
}
BENCHMARK(BM_EmbeddingSearchAllPairs)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);

// Scoring every row of the 100,000 x 384 matrix on one thread, row by row
// against the plain query and in one pass against the widened query: the
// kernel's cost per byte, to set against the one-thread floor below.
void BM_ScoreRowsOneThreadPerRow(benchmark::State& state) {
  const auto& data = matrix(100'000, 384);
  const auto query = random_floats(384, 5);
  std::vector<float> out(100'000);
  for (auto _ : state) {
    for (std::size_t r = 0; r < out.size(); ++r)
      out[r] = vesk::vector::dot_product(query, std::span<const float>(data).subspan(r * 384, 384));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size() * sizeof(float)));
}
BENCHMARK(BM_ScoreRowsOneThreadPerRow)->Unit(benchmark::kMicrosecond);

void BM_ScoreRowsOneThreadWidened(benchmark::State& state) {
  const auto& data = matrix(100'000, 384);
  const auto query = random_floats(384, 5);
  std::vector<float> out(100'000);
  for (auto _ : state) {
    vesk::vector::dot_rows(vesk::vector::WideQuery(query), data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size() * sizeof(float)));
}
BENCHMARK(BM_ScoreRowsOneThreadWidened)->Unit(benchmark::kMicrosecond);

// The same on 512 rows (768 KB) that stay in the core's cache: the kernel's
// compute speed, which must stay well above one core's share of the memory
// bandwidth for a scan to be memory-bound.
void BM_ScoreRowsInCachePerRow(benchmark::State& state) {
  const auto& data = matrix(10'000, 384);
  const auto query = random_floats(384, 5);
  std::vector<float> out(512);
  for (auto _ : state) {
    for (std::size_t r = 0; r < out.size(); ++r)
      out[r] = vesk::vector::dot_product(query, std::span<const float>(data).subspan(r * 384, 384));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size() * 384 * sizeof(float)));
}
BENCHMARK(BM_ScoreRowsInCachePerRow);

void BM_ScoreRowsInCacheWidened(benchmark::State& state) {
  const auto& data = matrix(10'000, 384);
  const auto query = random_floats(384, 5);
  const vesk::vector::WideQuery wide(query);
  std::vector<float> out(512);
  for (auto _ : state) {
    vesk::vector::dot_rows(wide, std::span<const float>(data).first(out.size() * 384), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size() * 384 * sizeof(float)));
}
BENCHMARK(BM_ScoreRowsInCacheWidened);

// The floor: one sequential read of the 100,000 x 384 matrix (153.6 MB).
void BM_BandwidthFloorOneThread(benchmark::State& state) {
  const auto& data = matrix(100'000, 384);
  for (auto _ : state) benchmark::DoNotOptimize(vesk_bench::sum_words(data.data(), data.data() + data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size() * sizeof(float)));
}
BENCHMARK(BM_BandwidthFloorOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);

void BM_BandwidthFloorAllThreads(benchmark::State& state) {
  const auto& data = matrix(100'000, 384);
  for (auto _ : state) benchmark::DoNotOptimize(vesk_bench::sum_words_all_threads(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size() * sizeof(float)));
}
BENCHMARK(BM_BandwidthFloorAllThreads)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);

}  // namespace
