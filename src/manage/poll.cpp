/*
 * Follows one server-side job by alternating a pause with a getJobStatus request until the job
 * completes, fails, runs past the deadline, meets too many failed requests in a row, or is
 * stopped. One deadline is fixed at the start, and a counter of consecutive failed requests resets
 * on every answer read. Each answer read goes to the progress callback before its status decides
 * whether to return or loop.
 */
#include "manage/poll.hpp"

#include <nlohmann/json.hpp>

namespace vesk::manage::helpers {

Result<MutationResult, cloud::CloudError> poll_job_until_complete(const cloud::CloudClient& client,
                                                                  std::string_view job_id,
                                                                  std::string_view index_name,
                                                                  std::uint64_t doc_count,
                                                                  const ProgressCallback& on_progress,
                                                                  const PollSettings& settings, std::stop_token stop) {
  // One deadline for the whole poll, fixed before the first pause.
  const runtime::Clock::time_point deadline = runtime::Clock::now() + settings.deadline;
  const nlohmann::json extra = {{"jobId", job_id}};
  std::uint32_t failures = 0;
  while (true) {
    // The check comes before the pause, so a request can still start up to one pause after the
    // deadline.
    if (runtime::Clock::now() > deadline) {
      // Truncated to whole seconds: a 2500 ms deadline reports 2.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.deadline).count();
      return err(cloud::CloudError(cloud::JobTimeout{static_cast<std::uint64_t>(seconds)}));
    }
    // sleep_for returns false when the stop is requested during the pause.
    if (!runtime::sleep_for(settings.pause, stop)) return err(cloud::aborted());

    auto answer = client.make_request<JobStatusResponse>("getJobStatus", extra, read_job_status_response);
    if (!answer) {
      // With kTolerablePollErrors 4, four failures in a row poll on and the fifth ends the poll.
      if (++failures > kTolerablePollErrors) {
        return err(
            cloud::CloudError(cloud::JobFailed{"Too many consecutive poll errors: " + answer.error().to_string()}));
      }
      continue;
    }
    failures = 0;
    JobStatusResponse& status = *answer;
    // The callback runs before the switch, so the final completed or failed state is reported too.
    if (on_progress) on_progress(JobProgress{status.job_id, status.status, status.progress, status.current_phase});
    switch (status.status) {
      case JobStatus::Completed:
        // The job id passed in, not the answer's.
        return MutationResult{std::string(job_id), std::string(index_name), doc_count};
      case JobStatus::Failed:
        return err(cloud::CloudError(cloud::JobFailed{std::move(status.error).value_or("Unknown error")}));
      case JobStatus::PendingUpload:
      case JobStatus::Uploading:
      case JobStatus::Building:
        // The poll goes on to the next pause.
        break;
    }
  }
}

}  // namespace vesk::manage::helpers
