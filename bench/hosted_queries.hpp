#pragma once
// Queries on a loaded index while the manager is idle, the same queries while
// another thread refreshes that index back to back, and while another thread
// only rebuilds a copy of it (no service, no manager), in rounds that rotate
// which kind goes first: the latency of each query, the failures, the times
// of the refreshes and rebuilds.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hosted_common.hpp"
#include "manager/indexmanager.hpp"
#include "runtime/task.hpp"

namespace vesk::bench {

struct BenchQuery {
  std::string text;
  std::optional<std::vector<float>> embedding;
};

// The texts of `path`, one per line, each with a seeded random unit vector.
std::vector<BenchQuery> read_queries(const std::string& path, std::size_t dimension);

// Loads the index first and unloads it at the end.
nlohmann::json measure_queries_during_refreshes(const Settings& settings,
                                                const manager::IndexManager& manager,
                                                runtime::Runtime& runtime,
                                                const std::vector<BenchQuery>& queries,
                                                Clock::time_point deadline);

}  // namespace vesk::bench
