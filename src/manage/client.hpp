#pragma once
// Administration of indexes held by the hosted service: create one by bulk
// upload and build job, add, delete and fetch documents, list, get and delete
// indexes, read job status, check the project credentials.
//
// Every operation is one action posted through the service client (keys in
// byte order, no total time limit); the document changes and the creation then
// follow their job to its end. Nothing is checked locally before a request
// except what index creation needs for its payload. A 404 is a rejected
// status here, never IndexNotFound. No error text carries the project key.
//
// A ManageClient never changes after construction; operations may run side
// by side on one client. Operations that wait (pauses between polls and
// upload attempts, the upload itself) take a stop token: a stop ends them at
// their next wait with cloud::aborted().

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client.hpp"
#include "cloud/secret.hpp"
#include "http/client.hpp"
#include "manage/poll.hpp"
#include "manage/types.hpp"
#include "manage/upload.hpp"
#include "models/records.hpp"
#include "utils/result.hpp"

namespace vesk::manage {

// The waits of the operations; tests shorten them.
struct ManageTimings {
  helpers::PollSettings poll;
  helpers::UploadSettings upload;
};

class ManageClient {
 public:
  // Actions go to the built-in manage endpoint.
  static ManageClient create(std::string project_id, std::string project_key);
  // Actions go to `base_url`, used as given.
  static ManageClient with_base_url(std::string project_id, std::string project_key, std::string base_url);
  // `upload_client` carries only the bulk uploads.
  ManageClient(cloud::CloudClient client, http::Client upload_client, ManageTimings timings = {});

  // "initUpload" (after the embedding checks and the payload), the upload,
  // "startBuild", then the poll of the initUpload job.
  Result<MutationResult, cloud::CloudError> create_index(std::string_view name,
                                                         std::span<const models::DocumentInfo> docs,
                                                         std::string_view model_id,
                                                         const ProgressCallback& on_progress = {},
                                                         std::stop_token stop = {}) const;
  // "addDocs" with "options" only when `upsert` is set, then the poll.
  Result<MutationResult, cloud::CloudError> add_docs(std::string_view name,
                                                     std::span<const models::DocumentInfo> docs,
                                                     const std::optional<MutationOptions>& options,
                                                     const ProgressCallback& on_progress = {},
                                                     std::stop_token stop = {}) const;
  // "deleteDocs", then the poll.
  Result<MutationResult, cloud::CloudError> delete_docs(std::string_view name,
                                                        std::span<const std::string> doc_ids,
                                                        const ProgressCallback& on_progress = {},
                                                        std::stop_token stop = {}) const;
  // The answer as read: a job reported "failed" is not an error here.
  Result<JobStatusResponse, cloud::CloudError> get_job_status(std::string_view job_id) const;
  Result<models::IndexInfo, cloud::CloudError> get_index(std::string_view name) const;
  Result<std::vector<models::IndexInfo>, cloud::CloudError> list_indexes() const;
  // The service's boolean.
  Result<bool, cloud::CloudError> delete_index(std::string_view name) const;
  // "options" only when given (an empty object without ids); the answer as it came.
  Result<std::vector<models::DocumentInfo>, cloud::CloudError> get_docs(
      std::string_view name, const std::optional<models::GetDocumentsOptions>& options) const;
  // The answer as read, a false `valid` included.
  Result<ValidateCredentialsResponse, cloud::CloudError> validate_credentials() const;

  const cloud::CloudClient& cloud_client() const { return client_; }

 private:
  Result<MutationResult, cloud::CloudError> create_index_unredacted(std::string_view name,
                                                                    std::span<const models::DocumentInfo> docs,
                                                                    std::string_view model_id,
                                                                    const ProgressCallback& on_progress,
                                                                    std::stop_token stop) const;
  Result<MutationResult, cloud::CloudError> poll(std::string_view job_id, std::string_view name,
                                                 std::uint64_t doc_count, const ProgressCallback& on_progress,
                                                 std::stop_token stop) const;
  // The result with the project key hidden in its error.
  template <class T>
  Result<T, cloud::CloudError> without_key(Result<T, cloud::CloudError> result) const {
    return cloud::without_secret(std::move(result), client_.project_key());
  }

  cloud::CloudClient client_;
  http::Client upload_client_;
  ManageTimings timings_;
};

// The body of "addDocs": the envelope with "docs" (document objects with
// sorted keys; "metadata" and "embedding" only when present, components as
// f32 widened exactly, NaN and infinities as null), "indexName" and
// "options" when `upsert` is set.
std::string write_add_docs_body(std::string_view project_id, std::string_view name,
                                std::span<const models::DocumentInfo> docs,
                                const std::optional<MutationOptions>& options);

}  // namespace vesk::manage
