#pragma once
// load_index of one hosted index beside its parts, each timed alone in the
// same rounds: the two service requests, the two downloads, the decoding of
// the binary and the rebuilding of the index; also the plain transfers of
// the two files, to show what the service's file serving costs.

#include <nlohmann/json.hpp>

#include "hosted_common.hpp"
#include "manager/indexmanager.hpp"
#include "runtime/task.hpp"

namespace vesk::bench {

// Leaves the index unloaded. Every sample in seconds, rounds in order.
nlohmann::json measure_load(const Settings& settings, const manager::IndexManager& manager,
                            runtime::Runtime& runtime, Clock::time_point deadline);

}  // namespace vesk::bench
