// The memory-bandwidth floor of an exact scan at one size, for bench/run.py:
// the time to read a rows x dimension float32 matrix once, on one thread and
// on all threads (the core's thread pool library), each repeated; and the
// core's embedding search (top 10) over unit rows of that shape, as the plain
// scan of every float row and reading the compact copy first, in turns.
//
//   vesk_bench_floor ROWS DIMENSION REPEATS
//
// Prints one JSON object: {"rows":..,"dimension":..,"threads":..,
// "one_thread_ms":[...],"all_threads_ms":[...],"plain_scan_ms":[...],
// "compact_scan_ms":[...],"compact_kept":true|false}.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <oneapi/tbb/info.h>

#include <cmath>
#include <random>

#include "floor_read.hpp"
#include "hybridsearch/compact_vectors.hpp"
#include "hybridsearch/embeddingsearch.hpp"

namespace {

template <typename Scan>
std::vector<double> times_ms(int repeats, Scan scan, volatile std::uint32_t& sink) {
  sink = sink + scan();  // warm-up
  std::vector<double> out;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sink = sink + scan();
    out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

// Seeded Gaussian rows scaled to length 1, as sentence embeddings are.
std::vector<float> unit_rows(std::size_t rows, std::size_t dimension, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<float> out(rows * dimension);
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = out.data() + r * dimension;
    double squares = 0.0;
    for (std::size_t i = 0; i < dimension; ++i) {
      row[i] = normal(rng);
      squares += double{row[i]} * row[i];
    }
    const double length = std::sqrt(squares);
    for (std::size_t i = 0; i < dimension; ++i) row[i] = static_cast<float>(row[i] / length);
  }
  return out;
}

std::string json_list(const std::vector<double>& xs) {
  std::string s = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) s += (i ? "," : "") + std::to_string(xs[i]);
  return s + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROWS DIMENSION REPEATS\n", argv[0]);
    return 2;
  }
  const auto rows = std::strtoull(argv[1], nullptr, 10);
  const auto dimension = std::strtoull(argv[2], nullptr, 10);
  const int repeats = std::atoi(argv[3]);
  if (rows == 0 || dimension == 0 || repeats <= 0 || repeats > 10'000) {
    std::fprintf(stderr, "%s: ROWS and DIMENSION must be positive, REPEATS in 1..10000\n", argv[0]);
    return 2;
  }
  std::vector<float> data(rows * dimension);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 1021) * 0.001f;
  volatile std::uint32_t sink = 0;
  const auto one = times_ms(repeats, [&] { return vesk_bench::sum_words(data.data(), data.data() + data.size()); }, sink);
  const auto every = times_ms(repeats, [&] { return vesk_bench::sum_words_all_threads(data); }, sink);

  namespace hs = vesk::hybridsearch;
  const std::vector<float> unit = unit_rows(rows, dimension, 1);
  const std::vector<float> queries = unit_rows(16, dimension, 2);
  hs::CompactVectors compact;
  compact.assign({unit, dimension});
  const hs::VectorView plain{unit, dimension};
  const hs::VectorView with_compact{unit, dimension, &compact};
  std::size_t next = 0;
  auto search = [&](hs::VectorView view) {
    const std::span<const float> query(queries.data() + (next++ % 16) * dimension, dimension);
    return static_cast<std::uint32_t>(hs::embedding_search(view, query, 10).size());
  };
  std::vector<double> plain_ms, compact_ms;
  for (int round = 0; round < repeats; ++round) {
    const auto p = times_ms(1, [&] { return search(plain); }, sink);
    const auto c = times_ms(1, [&] { return search(with_compact); }, sink);
    plain_ms.push_back(p[0]);
    compact_ms.push_back(c[0]);
  }
  std::printf(
      "{\"rows\":%llu,\"dimension\":%llu,\"threads\":%d,\"one_thread_ms\":%s,\"all_threads_ms\":%s,"
      "\"plain_scan_ms\":%s,\"compact_scan_ms\":%s,\"compact_kept\":%s}\n",
      static_cast<unsigned long long>(rows), static_cast<unsigned long long>(dimension),
      tbb::info::default_concurrency(), json_list(one).c_str(), json_list(every).c_str(), json_list(plain_ms).c_str(),
      json_list(compact_ms).c_str(), compact.count() > 0 ? "true" : "false");
  return 0;
}
