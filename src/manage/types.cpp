/*
 * Connects the management types to the generic JSON record reader. EnumNames specializations give
 * the wire strings of JobStatus and JobPhase, and RecordDescriptor specializations map each
 * response struct's members to their camelCase JSON keys. The read_* functions call
 * json::read_json with these descriptors and return its result, a string error on failure.
 * to_string indexes the name arrays by enumerator value, so each array's order must follow its
 * enum's values, and write_mutation_options renders the upsert flag as fixed text.
 */
#include "manage/types.hpp"

#include <array>

#include "json/record.hpp"

namespace vesk::json {

using namespace vesk::manage;

template <>
struct EnumNames<JobStatus> {
  // to_string reads this array by the enumerator's value, so position i must hold the name of the
  // value i.
  static constexpr std::array<std::string_view, 5> names{"pending_upload", "uploading", "building", "completed",
                                                         "failed"};
};

template <>
struct EnumNames<JobPhase> {
  // The same rule holds here for the six phases.
  static constexpr std::array<std::string_view, 6> names{"downloading",    "deserializing", "generating_embeddings",
                                                         "building_index", "uploading",     "cleanup"};
};

template <>
struct RecordDescriptor<JobStatusResponse> {
  static constexpr std::string_view name = "struct JobStatusResponse";
  // Each entry ties a member to its JSON key, e.g. job_id to "jobId".
  static constexpr std::array fields{
      field<&JobStatusResponse::job_id>("jobId"),
      field<&JobStatusResponse::status>("status"),
      field<&JobStatusResponse::progress>("progress"),
      field<&JobStatusResponse::current_phase>("currentPhase"),
      field<&JobStatusResponse::error>("error"),
      field<&JobStatusResponse::created_at>("createdAt"),
      field<&JobStatusResponse::updated_at>("updatedAt"),
      field<&JobStatusResponse::completed_at>("completedAt"),
  };
};

template <>
struct RecordDescriptor<MutationResponse> {
  static constexpr std::string_view name = "struct MutationResponse";
  // The same two keys as StartBuildResponse below, bound to a different type.
  static constexpr std::array fields{
      field<&MutationResponse::job_id>("jobId"),
      field<&MutationResponse::status>("status"),
  };
};

template <>
struct RecordDescriptor<StartBuildResponse> {
  static constexpr std::string_view name = "struct StartBuildResponse";
  static constexpr std::array fields{
      field<&StartBuildResponse::job_id>("jobId"),
      field<&StartBuildResponse::status>("status"),
  };
};

template <>
struct RecordDescriptor<InitUploadResponse> {
  static constexpr std::string_view name = "struct InitUploadResponse";
  // create_index uses only jobId and uploadUrl from this answer.
  static constexpr std::array fields{
      field<&InitUploadResponse::job_id>("jobId"),
      field<&InitUploadResponse::upload_url>("uploadUrl"),
      field<&InitUploadResponse::expires_in>("expiresIn"),
  };
};

template <>
struct RecordDescriptor<ValidateCredentialsResponse> {
  static constexpr std::string_view name = "struct ValidateCredentialsResponse";
  static constexpr std::array fields{
      field<&ValidateCredentialsResponse::valid>("valid"),
      field<&ValidateCredentialsResponse::project_name>("projectName"),
      field<&ValidateCredentialsResponse::project_id>("projectId"),
  };
};

}  // namespace vesk::json

namespace vesk::manage {

std::string_view to_string(JobStatus status) {
  // The index is the enumerator's value, with no range check here.
  return json::EnumNames<JobStatus>::names[static_cast<std::size_t>(status)];
}

std::string_view to_string(JobPhase phase) {
  return json::EnumNames<JobPhase>::names[static_cast<std::size_t>(phase)];
}

std::optional<std::string> write_mutation_options(const MutationOptions& options) {
  // Unset upsert gives no options at all, so add_docs leaves "options" out of its body.
  if (!options.upsert) return std::nullopt;
  // Both forms are fixed strings, so the options text never varies for a given flag.
  return *options.upsert ? R"({"upsert":true})" : R"({"upsert":false})";
}

Result<JobStatusResponse, std::string> read_job_status_response(std::string_view json) {
  // Each reader returns read_json's result as it stands, with a string as the error.
  return json::read_json<JobStatusResponse>(json);
}

Result<MutationResponse, std::string> read_mutation_response(std::string_view json) {
  return json::read_json<MutationResponse>(json);
}

Result<StartBuildResponse, std::string> read_start_build_response(std::string_view json) {
  return json::read_json<StartBuildResponse>(json);
}

Result<InitUploadResponse, std::string> read_init_upload_response(std::string_view json) {
  return json::read_json<InitUploadResponse>(json);
}

Result<ValidateCredentialsResponse, std::string> read_validate_credentials_response(std::string_view json) {
  return json::read_json<ValidateCredentialsResponse>(json);
}

}  // namespace vesk::manage
