#pragma once
// The records of index administration: the service's answers to the
// management actions, the two job enumerations inside them, and what the
// management operations hand back.
//
// Answers are read with the readers below (object or array form, the usual
// failure texts with their positions); none of them is ever written. Only
// MutationOptions has a JSON form of its own, inside an "addDocs" request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vesk::manage {

// The state of a server-side job; its only text form is its wire string.
enum class JobStatus { PendingUpload, Uploading, Building, Completed, Failed };

// The step a running job is in; passed on, never branched on.
enum class JobPhase { Downloading, Deserializing, GeneratingEmbeddings, BuildingIndex, Uploading, Cleanup };

// "pending_upload", "generating_embeddings", ...
std::string_view to_string(JobStatus status);
std::string_view to_string(JobPhase phase);

// The answer of "getJobStatus".
struct JobStatusResponse {
  std::string job_id;
  JobStatus status = JobStatus::PendingUpload;
  double progress = 0.0;  // whatever the service sent; never compared
  std::optional<JobPhase> current_phase;
  std::optional<std::string> error;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> completed_at;

  bool operator==(const JobStatusResponse&) const = default;
};

// The answer of "addDocs" and "deleteDocs".
struct MutationResponse {
  std::string job_id;
  JobStatus status = JobStatus::PendingUpload;

  bool operator==(const MutationResponse&) const = default;
};

// The answer of "startBuild": read only to check that it is well formed.
struct StartBuildResponse {
  std::string job_id;
  JobStatus status = JobStatus::PendingUpload;

  bool operator==(const StartBuildResponse&) const = default;
};

// The answer of "initUpload". `expires_in` is read and never used.
struct InitUploadResponse {
  std::string job_id;
  std::string upload_url;
  std::uint64_t expires_in = 0;

  bool operator==(const InitUploadResponse&) const = default;
};

// The answer of "validateCredentials"; a false `valid` is not an error here.
struct ValidateCredentialsResponse {
  bool valid = false;
  std::string project_name;
  std::string project_id;

  bool operator==(const ValidateCredentialsResponse&) const = default;
};

// What the job poller reports after each status answer it read.
struct JobProgress {
  std::string job_id;  // the answer's, which may differ from the one polled
  JobStatus status = JobStatus::PendingUpload;
  double progress = 0.0;
  std::optional<JobPhase> current_phase;

  bool operator==(const JobProgress&) const = default;
};

// Called on the thread that runs the poll, before the status is acted on.
using ProgressCallback = std::function<void(JobProgress)>;

// The result of creating an index, adding documents or deleting them.
struct MutationResult {
  std::string job_id;      // the job that was polled
  std::string index_name;  // as the caller gave it
  std::uint64_t doc_count = 0;  // documents or ids the caller passed

  bool operator==(const MutationResult&) const = default;
};

// The options of an add: `upsert` is sent only when set.
struct MutationOptions {
  std::optional<bool> upsert;
};

// {"upsert":true} or {"upsert":false}; nothing when `upsert` is unset.
std::optional<std::string> write_mutation_options(const MutationOptions& options);

// Readers of the answers: the record, or the JSON reader's message.
Result<JobStatusResponse, std::string> read_job_status_response(std::string_view json);
Result<MutationResponse, std::string> read_mutation_response(std::string_view json);
Result<StartBuildResponse, std::string> read_start_build_response(std::string_view json);
Result<InitUploadResponse, std::string> read_init_upload_response(std::string_view json);
Result<ValidateCredentialsResponse, std::string> read_validate_credentials_response(std::string_view json);

}  // namespace vesk::manage
