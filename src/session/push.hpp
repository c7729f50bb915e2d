#pragma once
// The "pushLocalIndex" request: its body and its answer.

#include <string>
#include <string_view>

#include "session/records.hpp"
#include "utils/result.hpp"

namespace vesk::session {

inline constexpr std::string_view kPushAction = "pushLocalIndex";

// Compact, every object's keys in byte order:
// {"action","docs":[{"embedding","id","metadata","text"},...],"indexName","projectId"},
// one document per record in the map's order. Components are the f32 values
// widened to f64 in shortest form (NaN and infinities null); absent metadata
// is null.
std::string write_push_body(const RecordMap& records, std::string_view index_name,
                            std::string_view project_id);

// The service's answer.
struct PushIndexResponse {
  std::string job_id;
  std::string status;
};

// An object with "jobId" and "status", or an array of the two strings.
Result<PushIndexResponse, std::string> read_push_index_response(std::string_view json);

}  // namespace vesk::session
