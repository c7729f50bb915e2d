/*
 * Counts a session's usage into the mutex-guarded counters of SharedState and turns them into
 * reports. count_add and count_query add to the counters under the lock. send_telemetry drains
 * them and hands the drained counts to fire_event, which adds the session's name and model and
 * passes the report to telemetry::send_report. Every lock waits on the caller's stop token and
 * gives up, changing nothing, when the stop comes first.
 */
#include "session/usage.hpp"

#include <utility>

namespace vesk::session {

std::uint64_t estimate_tokens(std::span<const models::DocumentInfo> documents) {
  std::uint64_t tokens = 0;
  // Each text is divided on its own, so rounding happens per document: texts of 10 and 7 bytes
  // give 2 + 1 = 3, not 17 / 4 = 4, and a text under 4 bytes adds nothing.
  for (const models::DocumentInfo& document : documents) tokens += document.text.size() / 4;
  return tokens;
}

bool count_add(SharedState& state, std::uint64_t documents, std::uint64_t tokens,
               std::stop_token stop) {
  // An empty lock result means the stop came before the mutex was free; then nothing is added.
  auto usage = state.usage.lock(std::move(stop));
  if (!usage) return false;
  (*usage)->docs_embedded += documents;
  (*usage)->tokens_estimated += tokens;
  return true;
}

bool count_query(SharedState& state, std::stop_token stop) {
  auto usage = state.usage.lock(std::move(stop));
  if (!usage) return false;
  ++(*usage)->query_count;
  return true;
}

void send_telemetry(SharedState& state, bool final, std::stop_token stop) {
  telemetry::UsageCounts counts;
  {
    // `stop` is copied, not moved, because the report request below still needs it.
    auto usage = state.usage.lock(stop);
    if (!usage) return;
    // Swapping in zeroed counts takes exactly what was counted since the previous take, so no
    // count is reported twice.
    counts = std::exchange(**usage, telemetry::UsageCounts{});
  }  // not held during the request: what is counted meanwhile goes into the next report
  // A period without activity sends no request.
  if (counts.docs_embedded == 0 && counts.tokens_estimated == 0 && counts.query_count == 0) return;
  fire_event(state, final ? kFinalFlushEvent : kPeriodicFlushEvent, counts, std::move(stop));
}

void fire_event(const SharedState& state, std::string_view event_type, telemetry::UsageCounts counts,
                std::stop_token stop) {
  telemetry::send_report(state.target,
                         telemetry::UsageReport{.event_type = event_type,
                                                .counts = counts,
                                                .index_name = state.index_name,
                                                .model_id = state.model_id},
                         std::move(stop));
}

}  // namespace vesk::session
