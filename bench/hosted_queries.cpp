/*
 * Measures query latency on a loaded index in three settings: while idle, while a second thread
 * refreshes the index through the manager, and while a second thread only rebuilds an index from
 * input fetched once beforehand. QueryRunner cycles through the queries, and an Outcomes value
 * collects the durations and failures of each kind. queries_during pairs a worker thread with
 * queries on the calling thread until the worker returns. measure_queries_during_refreshes loads
 * the index, fetches the rebuild input, warms up, runs the three kinds each round in a rotated
 * order and unloads the index at the end. Latencies are in milliseconds; refresh and rebuild times
 * are in seconds.
 */
#include "hosted_queries.hpp"

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <stop_token>
#include <thread>

#include "index/index.hpp"
#include "utils/binary.hpp"

namespace vesk::bench {

namespace {

constexpr std::size_t kWarmUpQueries = 20;

// Things that happened many times: their durations (or latencies) and failures.
struct Outcomes {
  // One entry per attempt, failed or not, so failed queries count toward the latency summary too.
  std::vector<double> values;
  std::size_t failures = 0;
  std::string first_failure;

  template <class T, class E>
  void add(double value, const Result<T, E>& result) {
    values.push_back(value);
    // failures is 0 only before its first increment, so only the first failure's text is kept.
    if (!result && failures++ == 0) first_failure = error_text(result.error());
  }

  nlohmann::json failures_json() const {
    nlohmann::json out = {{"failures", failures}};
    if (failures > 0) out["first_failure"] = first_failure;
    return out;
  }
};

class QueryRunner {
 public:
  QueryRunner(const Settings& settings, const manager::IndexManager& manager,
              const std::vector<BenchQuery>& queries)
      : settings_(settings), manager_(manager), queries_(queries) {}

  // The next query in turn, its latency in ms into `out`.
  void run_one(Outcomes& out) {
    // Wraps around the list: with 5 queries, the seventh call uses queries_[1]. read_queries never
    // returns an empty list, so the modulo never divides by zero.
    const BenchQuery& query = queries_[next_++ % queries_.size()];
    const auto start = Clock::now();
    auto result = manager_.query(settings_.index_name, query.text, query.embedding, settings_.top_k,
                                 settings_.alpha, std::nullopt);
    out.add(seconds_since(start) * 1e3, result);
  }

 private:
  const Settings& settings_;
  const manager::IndexManager& manager_;
  const std::vector<BenchQuery>& queries_;
  // Kept across kinds and rounds, so each kind carries on the cycle where the last call stopped.
  std::size_t next_ = 0;
};

// Runs `work` on a thread of its own and queries on this one until `work`
// has returned (or the deadline has passed: then `work` is asked to stop).
void queries_during(const std::function<void(std::stop_token)>& work, QueryRunner& runner,
                    Outcomes& latencies, Clock::time_point deadline) {
  // Atomic because the worker writes it while this thread reads it in the loop.
  std::atomic<bool> done = false;
  std::jthread worker([&](std::stop_token stop) {
    work(stop);
    done = true;
  });
  // If work returns before the first check, this kind adds no latencies in that round.
  while (!done) {
    if (Clock::now() >= deadline) {
      // Leaving the scope destroys the jthread, which joins it, so this function returns only
      // after work has ended.
      worker.request_stop();  // aborts a transfer in flight
      break;
    }
    runner.run_one(latencies);
  }
}

// What a refresh rebuilds from, fetched and decoded once: the rebuild alone,
// without the service or the manager, shows how much of the refreshes' cost
// to queries is the work of rebuilding an index beside them.
struct RebuildInput {
  models::SerializedIndex serialized;
  std::vector<models::DocumentInfo> documents;
};

RebuildInput fetch_rebuild_input(const cloud::CloudClient& client, const std::string& name) {
  const auto urls = must(client.get_index_urls(name), "getIndexUrl");
  const std::string bytes = must(client.download_index_binary(urls.index_url), "binary download");
  return {must(binary::deserialize_from_binary(bytes), "binary decode"),
          must(client.download_documents(urls.json_url), "documents download")};
}

void rebuild(const RebuildInput& input, Outcomes& rebuilds) {
  // The input is reused for every rebuild and deserialize consumes its documents, so each rebuild
  // copies them first, before the clock starts.
  auto documents = input.documents;
  index::Index fresh(input.serialized.name, models::parse_model_lenient(input.serialized.model.id));
  // The clock starts after the copy and the construction of the empty index, so only deserialize
  // is timed.
  const auto start = Clock::now();
  auto filled = fresh.deserialize(input.serialized, std::move(documents));
  rebuilds.add(seconds_since(start), filled);
}

nlohmann::json latency_json(const Outcomes& latencies) {
  nlohmann::json out = summarise_ms(latencies.values);
  out.update(latencies.failures_json());
  return out;
}

nlohmann::json seconds_json(const Outcomes& outcomes) {
  nlohmann::json out = {{"seconds", outcomes.values}};
  out.update(outcomes.failures_json());
  return out;
}

}  // namespace

std::vector<BenchQuery> read_queries(const std::string& path, std::size_t dimension) {
  std::ifstream in(path);
  if (!in) fail("reading " + path, "cannot open it");
  // The fixed seed gives the same vectors on every run; each vector is unrelated to its text.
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
    // Scales to length one: components 3 and 4 give a norm of 25, a square root of 5, and a vector
    // of 0.6 and 0.8.
    for (float& x : vector) x = static_cast<float>(x / std::sqrt(norm));
    queries.push_back({std::move(line), std::move(vector)});
  }
  // An empty file ends the run here.
  if (queries.empty()) fail("reading " + path, "no queries in it");
  return queries;
}

nlohmann::json measure_queries_during_refreshes(const Settings& settings,
                                                const manager::IndexManager& manager,
                                                runtime::Runtime& runtime,
                                                const std::vector<BenchQuery>& queries,
                                                Clock::time_point deadline) {
  const std::string& name = settings.index_name;
  must(manager.load_index(runtime, name), "load_index");
  // Fetched once, after loading and before any timing, so the rebuild kind never touches the
  // service.
  const RebuildInput rebuild_input = fetch_rebuild_input(*manager.client(), name);
  QueryRunner runner(settings, manager, queries);
  Outcomes warm_up, idle, during_refreshes, during_rebuilds, refreshes, rebuilds;
  for (std::size_t i = 0; i < kWarmUpQueries; ++i) runner.run_one(warm_up);
  // Warm-up latencies are dropped, but any failure ends the run, since later numbers would mean
  // nothing.
  if (warm_up.failures > 0) fail("a warm-up query", warm_up.first_failure);

  // Kind 0 queries alone, kind 1 during refreshes, kind 2 during rebuilds.
  const std::function<void()> kinds[] = {
      [&] {
        for (std::size_t i = 0; i < settings.idle_queries; ++i) runner.run_one(idle);
      },
      [&] {
        queries_during(
            [&](std::stop_token stop) {
              // Stop is checked between refreshes and also passed into refresh_index. Each refresh
              // is recorded whether it succeeds or not.
              for (std::size_t i = 0; i < settings.refreshes_per_round && !stop.stop_requested(); ++i) {
                const auto start = Clock::now();
                auto result = manager.refresh_index(name, stop);
                refreshes.add(seconds_since(start), result);
              }
            },
            runner, during_refreshes, deadline);
      },
      [&] {
        queries_during(
            [&](std::stop_token stop) {
              for (std::size_t i = 0; i < settings.refreshes_per_round && !stop.stop_requested(); ++i) {
                rebuild(rebuild_input, rebuilds);
              }
            },
            runner, during_rebuilds, deadline);
      }};
  constexpr std::size_t kKinds = std::size(kinds);
  // With three kinds, round 0 runs kinds 0, 1, 2, round 1 runs 1, 2, 0, and round 2 runs 2, 0, 1.
  for (std::size_t round = 0; round < settings.query_rounds && Clock::now() < deadline; ++round) {
    // Each round starts with another kind.
    for (std::size_t k = 0; k < kKinds; ++k) kinds[(round + k) % kKinds]();
    note("query round " + std::to_string(round + 1) + ": " + std::to_string(idle.values.size()) + " idle, " +
         std::to_string(during_refreshes.values.size()) + " during " +
         std::to_string(refreshes.values.size()) + " refreshes, " +
         std::to_string(during_rebuilds.values.size()) + " during " +
         std::to_string(rebuilds.values.size()) + " rebuilds");
  }
  // Unloading happens even when the deadline cut the rounds short.
  must(manager.unload_index(name), "unload_index");
  return {{"idle", latency_json(idle)},
          {"during_refreshes", latency_json(during_refreshes)},
          {"during_rebuilds", latency_json(during_rebuilds)},
          {"refreshes", seconds_json(refreshes)},
          {"rebuilds", seconds_json(rebuilds)},
          {"query_texts", queries.size()}};
}

}  // namespace vesk::bench
