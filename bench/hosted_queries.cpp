#include "hosted_queries.hpp"

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <stop_token>
#include <thread>

namespace vesk::bench {

namespace {

constexpr std::size_t kWarmUpQueries = 20;

struct Latencies {
  std::vector<double> ms;
  std::size_t failures = 0;
  std::string first_failure;
};

class QueryRunner {
 public:
  QueryRunner(const Settings& settings, const manager::IndexManager& manager,
              const std::vector<BenchQuery>& queries)
      : settings_(settings), manager_(manager), queries_(queries) {}

  // The next query in turn, timed, into `out`.
  void run_one(Latencies& out) {
    const BenchQuery& query = queries_[next_++ % queries_.size()];
    const auto start = Clock::now();
    auto result = manager_.query(settings_.index_name, query.text, query.embedding, settings_.top_k,
                                 settings_.alpha, std::nullopt);
    out.ms.push_back(seconds_since(start) * 1e3);
    if (!result && out.failures++ == 0) out.first_failure = result.error().to_string();
  }

 private:
  const Settings& settings_;
  const manager::IndexManager& manager_;
  const std::vector<BenchQuery>& queries_;
  std::size_t next_ = 0;
};

struct Refreshes {
  std::vector<double> seconds;
  std::size_t failures = 0;
  std::string first_failure;
};

// `count` refreshes one after the other on a thread of their own, with
// queries run on this thread until the last refresh has returned.
void busy_round(const Settings& settings, const manager::IndexManager& manager, QueryRunner& runner,
                Latencies& busy, Refreshes& refreshes, Clock::time_point deadline) {
  std::atomic<bool> done = false;
  std::jthread refresher([&](std::stop_token stop) {
    for (std::size_t i = 0; i < settings.refreshes_per_round && !stop.stop_requested(); ++i) {
      const auto start = Clock::now();
      auto result = manager.refresh_index(settings.index_name, stop);
      refreshes.seconds.push_back(seconds_since(start));
      if (!result && refreshes.failures++ == 0) refreshes.first_failure = result.error().to_string();
    }
    done = true;
  });
  while (!done) {
    if (Clock::now() >= deadline) {
      refresher.request_stop();  // aborts a transfer in flight
      break;
    }
    runner.run_one(busy);
  }
}

nlohmann::json summary(const Latencies& latencies) {
  nlohmann::json out = summarise_ms(latencies.ms);
  out["failures"] = latencies.failures;
  if (latencies.failures > 0) out["first_failure"] = latencies.first_failure;
  return out;
}

}  // namespace

std::vector<BenchQuery> read_queries(const std::string& path, std::size_t dimension) {
  std::ifstream in(path);
  if (!in) fail("reading " + path, "cannot open it");
  std::mt19937_64 rng(7);
  std::normal_distribution<float> normal;
  std::vector<BenchQuery> queries;
  for (std::string line; std::getline(in, line);) {
    std::vector<float> vector(dimension);
    double norm = 0;
    for (float& x : vector) {
      x = normal(rng);
      norm += double(x) * x;
    }
    for (float& x : vector) x = static_cast<float>(x / std::sqrt(norm));
    queries.push_back({std::move(line), std::move(vector)});
  }
  if (queries.empty()) fail("reading " + path, "no queries in it");
  return queries;
}

nlohmann::json measure_queries_during_refreshes(const Settings& settings,
                                                const manager::IndexManager& manager,
                                                runtime::Runtime& runtime,
                                                const std::vector<BenchQuery>& queries,
                                                Clock::time_point deadline) {
  must(manager.load_index(runtime, settings.index_name), "load_index");
  QueryRunner runner(settings, manager, queries);
  Latencies warm_up, idle, busy;
  for (std::size_t i = 0; i < kWarmUpQueries; ++i) runner.run_one(warm_up);
  if (warm_up.failures > 0) fail("a warm-up query", warm_up.first_failure);
  Refreshes refreshes;
  for (std::size_t round = 0; round < settings.query_rounds && Clock::now() < deadline; ++round) {
    // The two kinds alternate which goes first.
    const auto idle_round = [&] {
      for (std::size_t i = 0; i < settings.idle_queries; ++i) runner.run_one(idle);
    };
    if (round % 2 == 0) idle_round();
    busy_round(settings, manager, runner, busy, refreshes, deadline);
    if (round % 2 == 1) idle_round();
    note("query round " + std::to_string(round + 1) + ": " + std::to_string(idle.ms.size()) + " idle, " +
         std::to_string(busy.ms.size()) + " during " + std::to_string(refreshes.seconds.size()) +
         " refreshes");
  }
  must(manager.unload_index(settings.index_name), "unload_index");
  nlohmann::json out = {{"idle", summary(idle)},
                        {"during_refreshes", summary(busy)},
                        {"refresh_s", refreshes.seconds},
                        {"refresh_failures", refreshes.failures},
                        {"query_texts", queries.size()}};
  if (refreshes.failures > 0) out["first_refresh_failure"] = refreshes.first_failure;
  return out;
}

}  // namespace vesk::bench
