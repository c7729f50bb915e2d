// Micro-benchmarks of Index::query: embedding only, hybrid, filtered, and the
// fixed cost of a query on an empty and on a ten-document index.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "index/index.hpp"

namespace {

// On a shared machine the fastest repetition is the steadiest estimate.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

using vesk::index::Index;
using vesk::models::DocumentInfo;
using vesk::models::MetadataFilter;

constexpr std::size_t kDimension = 384;

const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo",  "foxtrot", "golf",
                              "hotel", "india", "juliet",  "kilo",  "lima",  "mike",    "river",
                              "city",  "station", "market", "mountain", "lazy", "brown"};

// `count` documents with twelve random words, a group of i % 10 and a random
// unit vector each; built once per size.
Index build_index(std::size_t count) {
  // The seed depends on `count`, so each size has its own documents, identical from run to run.
  std::mt19937 rng(static_cast<unsigned>(count) + 11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::vector<DocumentInfo> docs;
  std::vector<std::vector<float>> vectors;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    // A space before every word but the first.
    for (int w = 0; w < 12; ++w) text += std::string(w ? " " : "") + kWords[word(rng)];
    // Groups cycle by i % 10, so group "3" holds documents 3, 13, 23, ...: one in ten.
    docs.push_back({"doc-" + std::to_string(i), text, vesk::models::Metadata{{"group", std::to_string(i % 10)}},
                    std::nullopt});
    std::vector<float> v(kDimension);
    for (auto& x : v) x = normal(rng);
    vectors.push_back(std::move(v));
  }
  Index index("bench", vesk::models::VeskModel::Custom);
  // The empty index never has add_documents called on it.
  if (count > 0) (void)index.add_documents(docs, vectors, std::nullopt);
  return index;
}

// All three indexes are function-local statics built on the first call, so even a first call for 0
// documents also builds the 100,000-document index. Any count other than 0 or 10 returns the large
// index.
const Index& index_of(std::size_t count) {
  static Index empty = build_index(0);
  static Index tiny = build_index(10);
  static Index large = build_index(100'000);
  return count == 0 ? empty : count == 10 ? tiny : large;
}

std::vector<float> query_vector() {
  // Fixed seed: every run queries with the same vector.
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> v(kDimension);
  for (auto& x : v) x = normal(rng);
  return v;
}

// The index and query vector are ready before the timed loop, so only Index::query is timed.
void run(benchmark::State& state, std::size_t count, float alpha, std::optional<MetadataFilter> filter) {
  const Index& index = index_of(count);
  const std::optional<std::vector<float>> query = query_vector();
  for (auto _ : state) {
    // Both query words are in kWords, so the keyword half can find matches in any non-empty index.
    auto result = index.query("river city", 10, query, alpha, filter);
    benchmark::DoNotOptimize(result);
  }
}

MetadataFilter group_is(std::string value) {
  // An equality condition on the "group" metadata written by build_index.
  return MetadataFilter::Field("group", vesk::models::FilterCondition::Eq(std::move(value)));
}

// Alpha 1.0, 0.8 and 0.0 give the embedding-only, hybrid and keyword-only cases their names.
void BM_QueryEmbeddingOnly100k(benchmark::State& s) { run(s, 100'000, 1.0f, std::nullopt); }
void BM_QueryHybrid100k(benchmark::State& s) { run(s, 100'000, 0.8f, std::nullopt); }
void BM_QueryKeywordOnly100k(benchmark::State& s) { run(s, 100'000, 0.0f, std::nullopt); }
// One document in ten matches.
void BM_QueryFilteredEmbedding100k(benchmark::State& s) { run(s, 100'000, 1.0f, group_is("3")); }
void BM_QueryFilteredHybrid100k(benchmark::State& s) { run(s, 100'000, 0.8f, group_is("3")); }
// No document matches: every position has to be looked at.
void BM_QueryFilterMatchesNothing100k(benchmark::State& s) { run(s, 100'000, 1.0f, group_is("none")); }
// Hybrid alpha on an index with no documents: what a query costs before any scoring.
void BM_QueryEmptyIndex(benchmark::State& s) { run(s, 0, 0.8f, std::nullopt); }
void BM_QueryTinyIndexHybrid(benchmark::State& s) { run(s, 10, 0.8f, std::nullopt); }
void BM_QueryTinyIndexEmbeddingOnly(benchmark::State& s) { run(s, 10, 1.0f, std::nullopt); }

// The "min" statistic appears only among the aggregates of repeated runs, so it needs a repetition
// count above one.
BENCHMARK(BM_QueryEmbeddingOnly100k)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_QueryHybrid100k)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_QueryKeywordOnly100k)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_QueryFilteredEmbedding100k)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_QueryFilteredHybrid100k)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_QueryFilterMatchesNothing100k)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_QueryEmptyIndex)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_QueryTinyIndexHybrid)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_QueryTinyIndexEmbeddingOnly)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);

}  // namespace
