// Times the dot-product kernel against a plain f32 loop, and the embedding
// search on both sides of its parallel threshold. Not a test: numbers only.
#include <chrono>
#include <cstdio>
#include <random>
#include <span>
#include <vector>

#include "hybridsearch/embeddingsearch.hpp"
#include "utils/vector.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The fixed seed gives the same values on every run; each element is uniform in [-1, 1).
std::vector<float> random_floats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(rng);
  return v;
}

// The baseline: one serial float accumulator, so each add waits on the one before it. It reads b
// at every index of a, so b must be at least as long as a.
float plain_dot(std::span<const float> a, std::span<const float> b) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Mean nanoseconds per call of `fn` over `rounds` calls.
template <class Fn>
double time_ns(int rounds, Fn fn) {
  // The clock is read only twice per measurement, so its overhead is spread over all rounds. For
  // example, 200,000 calls taking 40 ms in total give 200 ns per call.
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) fn();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

// Every timed call stores its result here; because the variable is volatile, the compiler cannot
// drop the call as unused.
volatile float sink;

}  // namespace

int main() {
  for (const std::size_t d : {384, 512, 1536}) {
    const auto a = random_floats(d, 1);
    const auto b = random_floats(d, 2);
    const double simd = time_ns(200'000, [&] { sink = vesk::vector::dot_product(a, b); });
    const double plain = time_ns(200'000, [&] { sink = plain_dot(a, b); });
    std::printf("dot d=%-5zu  kernel %8.1f ns   plain f32 loop %8.1f ns\n", d, simd, plain);
  }
  constexpr std::size_t d = 384;
  const auto query = random_floats(d, 3);
  for (const std::size_t n : {1'000, 3'999, 4'000, 20'000, 100'000}) {
    // n × d floats; at 100,000 rows that is 38.4 million floats, about 154 MB.
    const auto data = random_floats(n * d, 4);
    const vesk::hybridsearch::VectorView view{data, d};
    // Sizes from 20,000 rows up run 20 rounds, the smaller ones 200.
    const int rounds = n >= 20'000 ? 20 : 200;
    // Indexing [0] needs at least one hit; every data set here has at least 1,000 rows.
    const double ns = time_ns(rounds, [&] { sink = vesk::hybridsearch::embedding_search(view, query, 10)[0].score; });
    std::printf("embedding_search n=%-7zu d=%zu limit 10: %9.1f us\n", n, d, ns / 1000.0);
  }
}
