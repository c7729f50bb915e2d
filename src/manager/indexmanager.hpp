#pragma once
// Indexes built on the hosted service, loaded into memory under names,
// queried, and replaced by fresh copies on demand or by an auto-refresh task.
//
// The map of loaded indexes sits behind a fair reader-writer lock: queries,
// has_index and get_index_info read; load, unload and the swap of a refresh
// write. No lock is held across a request, a download, the decoding of a
// binary or the rebuilding of an index, so a refresh of one index never
// keeps queries waiting beyond the moment of its swap.
//
// Calls run on the calling thread. Those that talk to the service take a
// stop token: a stop ends the call at its next wait (a lock, a request, a
// download) with the error of aborted(), and a swap or insert that had not
// yet taken the write lock never happens. Auto-refresh tasks run on the
// runtime passed to load_index and end when their entry goes or the runtime
// is dropped.

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cloud/client.hpp"
#include "index/index.hpp"
#include "manager/error.hpp"
#include "models/filter.hpp"
#include "models/records.hpp"
#include "runtime/locks.hpp"
#include "runtime/task.hpp"
#include "runtime/wait.hpp"
#include "utils/result.hpp"

namespace vesk::manager {

// One loaded index.
struct ManagedIndex {
  index::Index index;
  // Set to the interval when an auto-refresh task is attached; nothing reads it.
  std::optional<std::uint64_t> polling_interval;
  // The service's "updatedAt" at the last load or refresh: what auto-refresh
  // compares the service's answer against.
  std::string updated_at;
  // The entry's auto-refresh task: aborted whenever the entry goes or is replaced.
  runtime::ScopedTask refresh_task;
};

// Keyed by the name the index was loaded under (which may differ from the
// name stored in its binary).
// Looked up by string_view without building a key: a query on a long name
// allocates nothing.
struct IndexNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using IndexMap = std::unordered_map<std::string, ManagedIndex, IndexNameHash, std::equal_to<>>;
using SharedIndexes = std::shared_ptr<runtime::RwLock<IndexMap>>;
using SharedClient = std::shared_ptr<const cloud::CloudClient>;

struct RefreshResult {
  std::string index_name;
  std::string previous_updated_at;
  std::string new_updated_at;
  bool was_updated = true;  // every refresh that completes replaced the index

  bool operator==(const RefreshResult&) const = default;
};

struct LoadOptions {
  bool auto_refresh = false;
  // At least 1 when auto_refresh is set (the caller checks).
  std::uint64_t polling_interval_in_seconds = 600;
  // The auto-refresh timer's period when set, instead of the interval in
  // seconds: tests run the task on milliseconds.
  std::optional<runtime::Clock::duration> polling_period;
};

class IndexManager {
 public:
  // Service calls go to the built-in manage endpoint.
  static IndexManager create(std::string project_id, std::string project_key);
  // Service calls go to `base_url`, used as given.
  static IndexManager with_base_url(std::string project_id, std::string project_key,
                                    std::string base_url);
  explicit IndexManager(cloud::CloudClient client);

  // Unloads the name first, then fetches the information, the URLs, the
  // binary and the documents, rebuilds the index and stores it; with
  // auto_refresh, starts its task on `runtime`. Returns the service's
  // description of the index.
  Result<models::IndexInfo, ManagerError> load_index(runtime::Runtime& runtime,
                                                     std::string_view index_name,
                                                     const LoadOptions& options = {},
                                                     std::stop_token stop = {}) const;
  Status<ManagerError> unload_index(std::string_view index_name) const;
  bool has_index(std::string_view index_name) const;
  // The loaded index's own description (Index::get_info).
  Result<models::IndexInfo, ManagerError> get_index_info(std::string_view index_name) const;
  Result<models::SearchResult, ManagerError> query(
      std::string_view index_name, std::string_view query,
      const std::optional<std::vector<float>>& query_embedding, std::uint64_t top_k, float alpha,
      const std::optional<models::MetadataFilter>& filter) const;
  // Always downloads and swaps in a fresh copy.
  Result<RefreshResult, ManagerError> refresh_index(std::string_view index_name,
                                                    std::stop_token stop = {}) const;

  const SharedClient& client() const { return client_; }
  const SharedIndexes& indexes() const { return indexes_; }

 private:
  SharedClient client_;
  SharedIndexes indexes_;
};

// The refresh body shared by refresh_index and the auto-refresh task.
Result<RefreshResult, ManagerError> refresh_index_internal(const cloud::CloudClient& client,
                                                           runtime::RwLock<IndexMap>& indexes,
                                                           std::string_view index_name,
                                                           std::stop_token stop = {});

}  // namespace vesk::manager
