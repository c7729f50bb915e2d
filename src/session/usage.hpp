#pragma once
// A session's usage reports: documents passed to successful adds, their
// estimated tokens and successful queries, flushed by the owner's
// FlushWorker and before each push, and the one-off "session.push_index"
// event.

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "models/records.hpp"
#include "runtime/locks.hpp"
#include "telemetry/report.hpp"

namespace vesk::session {

inline constexpr std::string_view kPeriodicFlushEvent = "session.usage.periodic_flush";
inline constexpr std::string_view kFinalFlushEvent = "session.usage.final_flush";
inline constexpr std::string_view kPushEvent = "session.push_index";

// Shared by the owner, its flush task and its event tasks; only `usage`
// changes after construction.
struct SharedState {
  SharedState(telemetry::ReportTarget report_target, std::string session_name, std::string model)
      : target(std::move(report_target)), index_name(std::move(session_name)), model_id(std::move(model)) {}

  telemetry::ReportTarget target;
  std::string index_name;  // the session's name; "indexName" of every report
  std::string model_id;    // as given to the constructor; "modelId" of every report
  runtime::Mutex<telemetry::UsageCounts> usage{};
};

// The UTF-8 bytes of each text divided by 4, rounded down, summed.
std::uint64_t estimate_tokens(std::span<const models::DocumentInfo> documents);

// Each adds to the counters; false only when `stop` came first.
bool count_add(SharedState& state, std::uint64_t documents, std::uint64_t tokens,
               std::stop_token stop = {});
bool count_query(SharedState& state, std::stop_token stop = {});

// Takes and zeroes the counters and, unless all were 0, reports them as
// "session.usage.final_flush" (`final`) or "session.usage.periodic_flush".
// The counts of a report that fails are lost.
void send_telemetry(SharedState& state, bool final, std::stop_token stop = {});

// One report with exactly these counts, sent every time; the counters are
// not touched.
void fire_event(const SharedState& state, std::string_view event_type, telemetry::UsageCounts counts,
                std::stop_token stop = {});

}  // namespace vesk::session
