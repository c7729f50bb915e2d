// Where the time of one embedding query goes when queries do not follow each
// other back to back, as from Python, where the interpreter runs between two
// calls: the scan alone and Index::query, called back to back and after the
// calling thread has been busy for a while, and a fork-join of fixed work
// after the same pauses (the pool's wake-up cost on its own), and after
// another matrix of the same size has been read (the caches emptied of ours).
//
// One benchmark run holds interleaved rounds: in each round every case, in a
// shuffled order, times kCallsPerRound calls; the table shows the median of
// the round medians and their range. Run it alone:
//   build/py/bench/vesk_bench --benchmark_filter=BM_Gap

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "floor_read.hpp"
#include "hybridsearch/embeddingsearch.hpp"
#include "index/index.hpp"
#include "parallel/keep_warm.hpp"
#include "parallel/pool.hpp"
#include "utils/huge_pages.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vesk::index::Index;

constexpr std::size_t kCount = 100'000;
constexpr std::size_t kDimension = 384;
constexpr int kRounds = 9;
constexpr int kCallsPerRound = 60;

// In huge pages, as the index keeps its vectors, so that the scan alone and
// Index::query read the same kind of memory.
using Floats = std::vector<float, vesk::utils::HugePageAllocator<float>>;

Floats random_floats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  Floats out(n);
  for (auto& x : out) x = dist(rng);
  return out;
}

// The calling thread stays busy (as an interpreter between two calls would)
// while the pool's workers have nothing to do.
void busy_for(std::chrono::microseconds pause) {
  const auto until = Clock::now() + pause;
  while (Clock::now() < until) {
  }
}

Index index_of(const Floats& vectors, std::size_t count) {
  std::vector<vesk::models::DocumentInfo> docs;
  docs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) docs.push_back({"doc-" + std::to_string(i), "", {}, std::nullopt});
  Index index("gap", vesk::models::VeskModel::Custom);
  (void)index.add_documents(docs, vesk::index::VectorRows(std::span<const float>(vectors).first(count * kDimension),
                                                          count, kDimension),
                            std::nullopt);
  return index;
}

// Slots × 4 pieces of about 20 us each: all threads at work take ~80 us.
void fixed_fork_join() {
  const std::size_t pieces = vesk::parallel::thread_slots() * 4;
  vesk::parallel::parallel_for_slots(pieces, 1, [](std::size_t, std::size_t, std::size_t) {
    busy_for(std::chrono::microseconds(20));
  });
}

struct Case {
  std::string name;
  std::function<void()> before;  // untimed, before each call
  std::function<void()> call;
  std::vector<double> round_medians_us;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double time_round(const Case& c) {
  std::vector<double> us;
  us.reserve(kCallsPerRound);
  for (int i = 0; i < kCallsPerRound; ++i) {
    if (c.before) c.before();
    const auto start = Clock::now();
    c.call();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return median(std::move(us));
}

void BM_Gap(benchmark::State& state) {
  const Floats vectors = random_floats(kCount * kDimension, 2);
  const Floats query_floats = random_floats(kDimension, 5);
  const std::vector<float> query(query_floats.begin(), query_floats.end());
  const Index large = index_of(vectors, kCount);
  const Index tiny = index_of(vectors, 10);
  const std::optional<std::vector<float>> query_embedding = query;
  const vesk::hybridsearch::VectorView view{vectors, kDimension};

  auto scan = [&] { benchmark::DoNotOptimize(vesk::hybridsearch::embedding_search(view, query, 10)); };
  auto index_query = [&] { benchmark::DoNotOptimize(large.query("", 10, query_embedding, 1.0f, std::nullopt)); };
  auto tiny_query = [&] { benchmark::DoNotOptimize(tiny.query("", 10, query_embedding, 1.0f, std::nullopt)); };

  // Another matrix of the same size read on all threads: what a peer's scan
  // between two queries does to the caches.
  const Floats other_floats = random_floats(kCount * kDimension, 3);
  const std::vector<float> other(other_floats.begin(), other_floats.end());
  auto read_other = [&] { benchmark::DoNotOptimize(vesk_bench::sum_words_all_threads(other)); };
  auto pause_of = [](int us) -> std::function<void()> {
    if (us == 0) return {};
    return [us] { busy_for(std::chrono::microseconds(us)); };
  };
  auto pause_name = [](int us) { return ", pause " + std::to_string(us) + " us"; };

  // The same followed by keep_warm, as Index::query does (the call timed too).
  const auto spin = vesk::parallel::warm_spin();
  auto scan_kept_warm = [&] {
    scan();
    vesk::parallel::keep_warm(spin);
  };
  auto fork_join_kept_warm = [&] {
    fixed_fork_join();
    vesk::parallel::keep_warm(spin);
  };

  std::vector<Case> cases;
  for (int us : {0, 200, 1000}) {
    cases.push_back({"embedding_search" + pause_name(us), pause_of(us), scan, {}});
    cases.push_back({"embedding_search + keep_warm" + pause_name(us), pause_of(us), scan_kept_warm, {}});
  }
  cases.push_back({"embedding_search, other matrix read", read_other, scan, {}});
  for (int us : {0, 200}) cases.push_back({"Index::query" + pause_name(us), pause_of(us), index_query, {}});
  cases.push_back({"Index::query, other matrix read", read_other, index_query, {}});
  cases.push_back({"Index::query, 10 documents", {}, tiny_query, {}});
  for (int us : {0, 50, 100, 200, 500, 1000, 2000})
    cases.push_back({"fork-join of 80 us" + pause_name(us), pause_of(us), fixed_fork_join, {}});
  for (int us : {200, 1000})
    cases.push_back({"fork-join + keep_warm" + pause_name(us), pause_of(us), fork_join_kept_warm, {}});

  for (auto _ : state) {
    std::mt19937 rng(1);
    std::vector<Case*> order;
    for (Case& c : cases) order.push_back(&c);
    for (Case* c : order) time_round(*c);  // warm-up
    for (int round = 0; round < kRounds; ++round) {
      std::shuffle(order.begin(), order.end(), rng);
      for (Case* c : order) c->round_medians_us.push_back(time_round(*c));
    }
  }

  std::printf("\n%zu x %zu, top 10, %d pool slots, keep_warm spin %lld us; us per call: median of %d interleaved rounds of %d calls "
              "(min - max of the round medians); the pause is untimed\n",
              kCount, kDimension, static_cast<int>(vesk::parallel::thread_slots()),
              static_cast<long long>(spin.count()), kRounds, kCallsPerRound);
  for (const Case& c : cases) {
    const auto [lo, hi] = std::minmax_element(c.round_medians_us.begin(), c.round_medians_us.end());
    std::printf("  %-46s %9.1f  (%.1f - %.1f)\n", c.name.c_str(), median(c.round_medians_us), *lo, *hi);
  }
}
BENCHMARK(BM_Gap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
