#pragma once
// The auto-refresh task of one loaded index: every period it asks the
// service for the index's information and refreshes the loaded copy when
// the service's update time sorts strictly after the stored one.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "manager/indexmanager.hpp"
#include "runtime/task.hpp"
#include "runtime/wait.hpp"

namespace vesk::manager {

// Where the task's warnings go (log::warn).
inline constexpr std::string_view kLogTarget = "vesk::manager::indexmanager";

// True when `fetched` sorts strictly after `stored`, byte by byte as
// unsigned values, a proper prefix sorting first. No date parsing.
bool is_newer(std::string_view fetched, std::string_view stored);

// One check: the refresh's result when it refreshed, nothing when the
// service's time was not newer.
Result<std::optional<RefreshResult>, ManagerError> poll_and_refresh(
    std::string_view index_name, const cloud::CloudClient& client,
    runtime::RwLock<IndexMap>& indexes, std::stop_token stop = {});

// Starts the task on `runtime`: its first check comes one period after the
// start; failures are logged as "Auto-refresh error for {name}: {debug}"
// and the task goes on until aborted.
runtime::Task spawn_auto_refresh(runtime::Runtime& runtime, std::string index_name,
                                 SharedClient client, SharedIndexes indexes,
                                 runtime::Clock::duration period);

}  // namespace vesk::manager
