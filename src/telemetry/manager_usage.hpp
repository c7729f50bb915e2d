#pragma once
// The index manager's usage reporting: the count of successful queries,
// flushed by its FlushWorker, and one-off events such as "index.load".

#include <cstdint>
#include <stop_token>
#include <string_view>
#include <utility>

#include "runtime/locks.hpp"
#include "telemetry/report.hpp"

namespace vesk::telemetry {

inline constexpr std::string_view kManagerFlushEvent = "index.usage.periodic_flush";
inline constexpr std::string_view kIndexLoadEvent = "index.load";

// Shared by the owner, its flush task and its event tasks.
struct TelemetryState {
  explicit TelemetryState(ReportTarget report_target) : target(std::move(report_target)) {}

  ReportTarget target;
  runtime::Mutex<std::uint64_t> query_count{0};  // successful queries since the last report
};

// Adds one query; false only when `stop` came first.
bool count_query(TelemetryState& state, std::stop_token stop = {});

// Takes and zeroes the count; sends nothing when it was 0. The counts of a
// report that fails are lost.
void send_telemetry(TelemetryState& state, std::stop_token stop = {});

// One report with zero counts and "indexName", sent every time.
void fire_event(const TelemetryState& state, std::string_view index_name,
                std::string_view event_type, std::stop_token stop = {});

}  // namespace vesk::telemetry
