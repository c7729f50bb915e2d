#pragma once
// Following a server-side job through "getJobStatus" until it ends.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "cloud/client.hpp"
#include "manage/types.hpp"
#include "runtime/wait.hpp"
#include "utils/result.hpp"

namespace vesk::manage::helpers {

// Failed status requests in a row that the poll tolerates; the next ends it.
inline constexpr std::uint32_t kTolerablePollErrors = 4;

struct PollSettings {
  // Before every status request.
  runtime::Clock::duration pause = std::chrono::seconds(2);
  // After the poll started, checked strictly before each request; its whole
  // seconds are what JobTimeout reports.
  runtime::Clock::duration deadline = std::chrono::seconds(1800);
};

// Until the job ends:
//   - the deadline passed before a request: JobTimeout;
//   - pause, then "getJobStatus" with {"jobId": job_id};
//   - a failed request (any CloudError) counts; the fifth in a row ends the
//     poll with JobFailed "Too many consecutive poll errors: {its text}";
//   - an answer read resets the count and goes to `on_progress` (when set),
//     then "completed" gives {job_id, index_name, doc_count} (the job id
//     passed in, not the answer's) and "failed" gives JobFailed with the
//     answer's "error" or "Unknown error"; any other status polls again.
// A stop ends a pause at once with cloud::aborted(); a request under way runs on.
Result<MutationResult, cloud::CloudError> poll_job_until_complete(const cloud::CloudClient& client,
                                                                  std::string_view job_id,
                                                                  std::string_view index_name,
                                                                  std::uint64_t doc_count,
                                                                  const ProgressCallback& on_progress = {},
                                                                  const PollSettings& settings = {},
                                                                  std::stop_token stop = {});

}  // namespace vesk::manage::helpers
