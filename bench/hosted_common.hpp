#pragma once
// What the hosted benchmark's parts share: the run's settings, a clock, the
// summary of a set of latencies, and an exit for failures that end the run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"

namespace vesk::bench {

struct Settings {
  std::string base_url;  // the service's manage endpoint
  std::string project_id = "proj-test";
  std::string project_key = "key-test";
  std::string index_name;
  std::string queries_file;  // one query text per line
  std::size_t dimension = 384;
  std::size_t load_rounds = 9;
  std::size_t query_rounds = 4;
  std::size_t idle_queries = 600;  // per round
  std::size_t refreshes_per_round = 2;  // back to back while queries run; as many rebuilds
  std::uint64_t top_k = 10;
  float alpha = 0.8f;
  double time_limit_s = 900;  // the whole run, a bound on every loop
};

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times one call; the result stays with the caller, so freeing it is not timed.
template <class F>
auto timed(double& seconds, F&& work) {
  const auto start = Clock::now();
  if constexpr (std::is_void_v<decltype(work())>) {
    std::forward<F>(work)();
    seconds = seconds_since(start);
  } else {
    auto result = std::forward<F>(work)();
    seconds = seconds_since(start);
    return result;
  }
}

// p50, p90, p99, max and mean of latencies in milliseconds.
nlohmann::json summarise_ms(std::vector<double> samples_ms);

// Progress lines go to stderr; stdout carries the JSON result alone.
void note(const std::string& line);

[[noreturn]] void fail(std::string_view what, const std::string& why);

template <class E>
std::string error_text(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    return error;
  } else {
    return error.to_string();
  }
}

// The value of a call that must succeed for the run to mean anything.
template <class T, class E>
T must(Result<T, E> result, std::string_view what) {
  if (!result) fail(what, error_text(result.error()));
  return std::move(result).value();
}

}  // namespace vesk::bench
