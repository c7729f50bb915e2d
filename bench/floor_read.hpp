// One read of a float matrix, the memory-bandwidth floor of an exact scan:
// shared by the micro-benchmarks and vesk_bench_floor.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_reduce.h>

namespace vesk_bench {

// Sum of the 32-bit words of [begin, end): an integer sum vectorises without
// reassociation concerns, so the loop runs at load speed.
inline std::uint32_t sum_words(const float* begin, const float* end) {
  std::uint32_t sum = 0;
  for (const float* p = begin; p != end; ++p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    sum += word;
  }
  return sum;
}

// The same over all threads of the core's thread pool library.
inline std::uint32_t sum_words_all_threads(const std::vector<float>& data) {
  const float* base = data.data();
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, data.size(), 16 * 1024), std::uint32_t{0},
      [base](const tbb::blocked_range<std::size_t>& r, std::uint32_t acc) {
        return acc + sum_words(base + r.begin(), base + r.end());
      },
      [](std::uint32_t x, std::uint32_t y) { return x + y; });
}

}  // namespace vesk_bench
