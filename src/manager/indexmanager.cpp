#include "manager/indexmanager.hpp"

#include <utility>

#include "manager/autorefresh.hpp"
#include "manager/fresh_copy.hpp"

namespace vesk::manager {
namespace {

using Removed = IndexMap::node_type;

// Moves the entry out of the map, under the caller's write lock, and aborts
// its task there, so that a task queued for the lock wakes to its abort
// rather than to a missing entry. The caller frees the node only once the
// lock is released: freeing a large index takes a while, and queries need
// not wait for it.
Removed take_entry(IndexMap& map, const std::string& name) {
  Removed node = map.extract(name);
  if (node) node.mapped().refresh_task.get().abort();
  return node;
}

Result<Removed, ManagerError> remove_entry(runtime::RwLock<IndexMap>& indexes,
                                           const std::string& name, std::stop_token stop) {
  auto map = indexes.write(std::move(stop));
  if (!map) return err(aborted());
  return take_entry(**map, name);
}

// Stores `entry` under `name`; returns the entry it replaced, if any.
Result<Removed, ManagerError> store_entry(runtime::RwLock<IndexMap>& indexes,
                                          const std::string& name, ManagedIndex entry,
                                          std::stop_token stop) {
  auto map = indexes.write(std::move(stop));
  if (!map) return err(aborted());
  Removed replaced = take_entry(**map, name);
  (*map)->emplace(name, std::move(entry));
  return replaced;
}

// Gives the entry under `name` the task, unless the entry is gone (then the
// task is aborted as it goes). A task already attached is aborted.
Status<ManagerError> attach_task(runtime::RwLock<IndexMap>& indexes, const std::string& name,
                                 runtime::ScopedTask task, std::uint64_t polling_interval,
                                 std::stop_token stop) {
  auto map = indexes.write(std::move(stop));
  if (!map) return err(aborted());
  if (auto it = (*map)->find(name); it != (*map)->end()) {
    it->second.refresh_task = std::move(task);
    it->second.polling_interval = polling_interval;
  }
  return Ok{};
}

// Swaps `index` into the entry under `name` if it is still there; `index`
// then holds the old copy, which the caller frees after the lock is gone.
Status<ManagerError> swap_in(runtime::RwLock<IndexMap>& indexes, const std::string& name,
                             index::Index& index, const std::string& updated_at,
                             std::stop_token stop) {
  auto map = indexes.write(std::move(stop));
  if (!map) return err(aborted());
  if (auto it = (*map)->find(name); it != (*map)->end()) {
    std::swap(it->second.index, index);
    it->second.updated_at = updated_at;
  }
  return Ok{};
}

const ManagedIndex* find_entry(const IndexMap& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

IndexManager IndexManager::create(std::string project_id, std::string project_key) {
  return IndexManager(cloud::CloudClient::create(std::move(project_id), std::move(project_key)));
}

IndexManager IndexManager::with_base_url(std::string project_id, std::string project_key,
                                         std::string base_url) {
  return IndexManager(
      cloud::CloudClient(std::move(base_url), std::move(project_id), std::move(project_key)));
}

IndexManager::IndexManager(cloud::CloudClient client)
    : client_(std::make_shared<const cloud::CloudClient>(std::move(client))),
      indexes_(std::make_shared<runtime::RwLock<IndexMap>>()) {}

Result<models::IndexInfo, ManagerError> IndexManager::load_index(runtime::Runtime& runtime,
                                                                 std::string_view index_name,
                                                                 const LoadOptions& options,
                                                                 std::stop_token stop) const {
  const std::string name(index_name);
  // From here on the name is unloaded, whatever becomes of this load.
  if (auto removed = remove_entry(*indexes_, name, stop); !removed) {
    return err(std::move(removed).error());
  }

  auto fresh = fetch_fresh_copy(*client_, name, stop);
  if (!fresh) return err(std::move(fresh).error());
  models::IndexInfo info = std::move(fresh->info);
  ManagedIndex entry{std::move(fresh->index), std::nullopt, info.updated_at, {}};
  if (auto replaced = store_entry(*indexes_, name, std::move(entry), stop); !replaced) {
    return err(std::move(replaced).error());
  }

  if (options.auto_refresh) {
    const runtime::Clock::duration period = options.polling_period.value_or(
        runtime::seconds_saturated(options.polling_interval_in_seconds));
    runtime::ScopedTask task(spawn_auto_refresh(runtime, name, client_, indexes_, period));
    auto attached = attach_task(*indexes_, name, std::move(task),
                                options.polling_interval_in_seconds, stop);
    if (!attached) return err(std::move(attached).error());
  }
  return info;
}

Status<ManagerError> IndexManager::unload_index(std::string_view index_name) const {
  const std::string name(index_name);
  auto removed = remove_entry(*indexes_, name, {});
  if (!removed) return err(std::move(removed).error());
  if (removed->empty()) return err(IndexNotLoaded{name});
  return Ok{};
}

bool IndexManager::has_index(std::string_view index_name) const {
  auto map = indexes_->read();
  return find_entry(**map, index_name) != nullptr;
}

Result<models::IndexInfo, ManagerError> IndexManager::get_index_info(
    std::string_view index_name) const {
  auto map = indexes_->read();
  const ManagedIndex* entry = find_entry(**map, index_name);
  if (entry == nullptr) return err(IndexNotLoaded{std::string(index_name)});
  return entry->index.get_info();
}

Result<models::SearchResult, ManagerError> IndexManager::query(
    std::string_view index_name, std::string_view query,
    const std::optional<std::vector<float>>& query_embedding, std::uint64_t top_k, float alpha,
    const std::optional<models::MetadataFilter>& filter) const {
  auto map = indexes_->read();
  const ManagedIndex* entry = find_entry(**map, index_name);
  if (entry == nullptr) return err(IndexNotLoaded{std::string(index_name)});
  auto result = entry->index.query(query, top_k, query_embedding, alpha, filter);
  if (!result) return err(QueryError{std::move(result).error()});
  return std::move(result).value();
}

Result<RefreshResult, ManagerError> IndexManager::refresh_index(std::string_view index_name,
                                                                std::stop_token stop) const {
  return refresh_index_internal(*client_, *indexes_, index_name, std::move(stop));
}

Result<RefreshResult, ManagerError> refresh_index_internal(const cloud::CloudClient& client,
                                                           runtime::RwLock<IndexMap>& indexes,
                                                           std::string_view index_name,
                                                           std::stop_token stop) {
  const std::string name(index_name);
  std::string previous_updated_at;
  {
    auto map = indexes.read(stop);
    if (!map) return err(aborted());
    const ManagedIndex* entry = find_entry(**map, name);
    if (entry == nullptr) return err(IndexNotLoaded{name});
    previous_updated_at = entry->updated_at;
  }

  auto fresh = fetch_fresh_copy(client, name, stop);
  if (!fresh) return err(std::move(fresh).error());
  // An entry unloaded meanwhile is not brought back; the refresh still
  // completes. Either copy left in `fresh` is freed after the lock is gone.
  if (auto swapped = swap_in(indexes, name, fresh->index, fresh->info.updated_at, stop); !swapped) {
    return err(std::move(swapped).error());
  }
  return RefreshResult{name, std::move(previous_updated_at), std::move(fresh->info.updated_at),
                       true};
}

}  // namespace vesk::manager
