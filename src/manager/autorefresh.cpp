#include "manager/autorefresh.hpp"

#include <utility>

#include "cloud/secret.hpp"
#include "log/log.hpp"

namespace vesk::manager {

bool is_newer(std::string_view fetched, std::string_view stored) {
  // string_view compares like memcmp: bytes as unsigned values, and a proper
  // prefix before the longer text.
  return fetched.compare(stored) > 0;
}

Result<std::optional<RefreshResult>, ManagerError> poll_and_refresh(
    std::string_view index_name, const cloud::CloudClient& client,
    runtime::RwLock<IndexMap>& indexes, std::stop_token stop) {
  std::string stored;
  {
    auto map = indexes.read(stop);
    if (!map) return err(aborted());
    auto it = (*map)->find(index_name);
    if (it == (*map)->end()) return err(IndexNotLoaded{std::string(index_name)});
    stored = it->second.updated_at;
  }
  auto info = client.get_index_info(index_name, stop);
  if (!info) return err(CloudFailure{cloud::without_secret(std::move(info).error(), client.project_key())});
  if (!is_newer(info->updated_at, stored)) return std::optional<RefreshResult>();

  // The refresh asks for the information again and keeps that answer's time.
  auto refreshed = refresh_index_internal(client, indexes, index_name, std::move(stop));
  if (!refreshed) return err(std::move(refreshed).error());
  return std::optional<RefreshResult>(std::move(refreshed).value());
}

runtime::Task spawn_auto_refresh(runtime::Runtime& runtime, std::string index_name,
                                 SharedClient client, SharedIndexes indexes,
                                 runtime::Clock::duration period) {
  return runtime.spawn([name = std::move(index_name), client = std::move(client),
                        indexes = std::move(indexes), period](std::stop_token stop) {
    runtime::IntervalTimer timer(period);
    if (!timer.tick(stop)) return;  // the first tick is due at once: no check then
    while (timer.tick(stop)) {
      auto checked = poll_and_refresh(name, *client, *indexes, stop);
      if (checked) continue;
      // An abort ends the check with a failure of its own (the transfer or
      // the lock wait it cut short): the task is over, nothing to report.
      if (stop.stop_requested()) return;
      log::warn(kLogTarget,
                "Auto-refresh error for " + name + ": " + checked.error().debug_string());
    }
  });
}

}  // namespace vesk::manager
