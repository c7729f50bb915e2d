/*
 * Implements the shared latency summary, the progress note and the fatal exit that the header
 * declares. summarise_ms takes its samples by value, sorts that copy once and reads every
 * percentile and the maximum from the sorted order, so the caller's vector is left as it was.
 */
#include "hosted_common.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace vesk::bench {

namespace {

// The nearest-rank percentile of sorted samples.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // The rank counts from one. For 10 samples, p90 gives ceil(9.0) = 9, the ninth smallest,
  // sorted[8]. The clamp turns a rank of 0 (p = 0) into the first sample and caps anything above
  // the size at the last.
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

nlohmann::json summarise_ms(std::vector<double> samples_ms) {
  std::sort(samples_ms.begin(), samples_ms.end());
  const double total = std::accumulate(samples_ms.begin(), samples_ms.end(), 0.0);
  // An empty sample set gives a count of 0 and zeros for every statistic, with no division by
  // zero.
  return {{"count", samples_ms.size()},
          {"p50_ms", percentile(samples_ms, 50)},
          {"p90_ms", percentile(samples_ms, 90)},
          {"p99_ms", percentile(samples_ms, 99)},
          {"max_ms", samples_ms.empty() ? 0.0 : samples_ms.back()},
          {"mean_ms", samples_ms.empty() ? 0.0 : total / static_cast<double>(samples_ms.size())}};
}

void note(const std::string& line) {
  std::fprintf(stderr, "hosted: %s\n", line.c_str());
  // The flush makes each progress line show up at once, in order with the rest of the run's
  // output.
  std::fflush(stderr);
}

void fail(std::string_view what, const std::string& why) {
  std::fprintf(stderr, "hosted: %.*s failed: %s\n", static_cast<int>(what.size()), what.data(),
               why.c_str());
  // Exits with status 1 and never returns, as the [[noreturn]] declaration in the header requires.
  std::exit(1);
}

}  // namespace vesk::bench
