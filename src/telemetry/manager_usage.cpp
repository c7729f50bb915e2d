/*
 * Counts the index manager's successful queries into one mutex-guarded counter and drains it into
 * a periodic report. fire_event sends an event that carries only an index name and no counts.
 */
#include "telemetry/manager_usage.hpp"

#include <utility>

namespace vesk::telemetry {

bool count_query(TelemetryState& state, std::stop_token stop) {
  auto count = state.query_count.lock(std::move(stop));
  if (!count) return false;
  ++**count;
  return true;
}

void send_telemetry(TelemetryState& state, std::stop_token stop) {
  std::uint64_t queries = 0;
  {
    // `stop` is copied here and moved only into the request, so the lock and the send share one
    // cancellation.
    auto count = state.query_count.lock(stop);
    if (!count) return;
    // Resetting to 0 while taking the count keeps any query from being reported twice.
    queries = std::exchange(**count, 0);
  }  // not held during the request: queries counted meanwhile go into the next report
  if (queries == 0) return;
  send_report(state.target, UsageReport{.event_type = kManagerFlushEvent, .counts = {.query_count = queries}},
              std::move(stop));
}

void fire_event(const TelemetryState& state, std::string_view index_name, std::string_view event_type,
                std::stop_token stop) {
  send_report(state.target, UsageReport{.event_type = event_type, .index_name = index_name}, std::move(stop));
}

}  // namespace vesk::telemetry
