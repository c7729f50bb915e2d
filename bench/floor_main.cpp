// The memory-bandwidth floor of an exact scan at one size, for bench/run.py:
// the time to read a rows x dimension float32 matrix once, on one thread and
// on all threads (the core's thread pool library), each repeated.
//
//   vesk_bench_floor ROWS DIMENSION REPEATS
//
// Prints one JSON object: {"rows":..,"dimension":..,"threads":..,
// "one_thread_ms":[...],"all_threads_ms":[...]}.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <oneapi/tbb/info.h>

#include "floor_read.hpp"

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
  std::printf("{\"rows\":%llu,\"dimension\":%llu,\"threads\":%d,\"one_thread_ms\":%s,\"all_threads_ms\":%s}\n",
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(dimension),
              tbb::info::default_concurrency(), json_list(one).c_str(), json_list(every).c_str());
  return 0;
}
