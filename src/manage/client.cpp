/*
 * Runs the management operations against the hosted service through a CloudClient for actions and
 * a separate http::Client for bulk uploads. Each public operation posts one action with a
 * type-specific reader and passes its result through without_key, so the project key is masked in
 * any error. Document changes then follow their returned job through poll_job_until_complete;
 * create_index first resolves the dimension and builds the payload, asks for an upload slot,
 * uploads, starts the build and polls the slot's job. The members are set only at construction,
 * and every operation is const.
 */
#include "manage/client.hpp"

#include <nlohmann/json.hpp>

#include "cloud/endpoints.hpp"
#include "manage/bulk_payload.hpp"
#include "manage/document_array.hpp"
#include "models/json_forms.hpp"

namespace vesk::manage {
namespace {

using Json = nlohmann::json;

}  // namespace

std::string write_add_docs_body(std::string_view project_id, std::string_view name,
                                std::span<const models::DocumentInfo> docs,
                                const std::optional<MutationOptions>& options) {
  // write_mutation_options yields nothing when `upsert` is unset, so a MutationOptions without it
  // sends no "options".
  const std::optional<std::string> options_json = options ? write_mutation_options(*options) : std::nullopt;
  // EmbeddingMember::Written puts each document's embedding into the JSON, unlike the bulk
  // payload.
  return cloud::write_docs_envelope("addDocs", project_id, name, DocumentArray(docs, EmbeddingMember::Written),
                                    options_json);
}

ManageClient ManageClient::create(std::string project_id, std::string project_key) {
  // Only the endpoint differs from with_base_url.
  return with_base_url(std::move(project_id), std::move(project_key), std::string(cloud::kManageUrl));
}

ManageClient ManageClient::with_base_url(std::string project_id, std::string project_key, std::string base_url) {
  // Uploads get a default-constructed http::Client and timings their defaults.
  return ManageClient(cloud::CloudClient(std::move(base_url), std::move(project_id), std::move(project_key)),
                      http::Client{});
}

ManageClient::ManageClient(cloud::CloudClient client, http::Client upload_client, ManageTimings timings)
    : client_(std::move(client)), upload_client_(std::move(upload_client)), timings_(timings) {}

Result<MutationResult, cloud::CloudError> ManageClient::poll(std::string_view job_id, std::string_view name,
                                                             std::uint64_t doc_count,
                                                             const ProgressCallback& on_progress,
                                                             std::stop_token stop) const {
  // The count passed in becomes the result's document count; the pause and deadline come from
  // timings_.poll.
  return helpers::poll_job_until_complete(client_, job_id, name, doc_count, on_progress, timings_.poll,
                                          std::move(stop));
}

Result<MutationResult, cloud::CloudError> ManageClient::create_index(std::string_view name,
                                                                     std::span<const models::DocumentInfo> docs,
                                                                     std::string_view model_id,
                                                                     const ProgressCallback& on_progress,
                                                                     std::stop_token stop) const {
  // Masking the whole unredacted result covers an error from any of its steps.
  return without_key(create_index_unredacted(name, docs, model_id, on_progress, std::move(stop)));
}

Result<MutationResult, cloud::CloudError> ManageClient::create_index_unredacted(
    std::string_view name, std::span<const models::DocumentInfo> docs, std::string_view model_id,
    const ProgressCallback& on_progress, std::stop_token stop) const {
  // These checks run before any request, so a ValidationError here means nothing was sent.
  auto dimension = helpers::resolve_embedding_dimension(docs, model_id);
  if (!dimension) return err(std::move(dimension).error());
  auto payload = helpers::serialize_bulk_payload(docs, *dimension);
  if (!payload) return err(std::move(payload).error());

  // The service is told the count and dimension up front and answers with a job id and an upload
  // URL.
  auto slot = client_.make_request<InitUploadResponse>(
      "initUpload",
      Json{{"indexName", name}, {"modelId", model_id}, {"docCount", docs.size()}, {"dimension", *dimension}},
      read_init_upload_response);
  if (!slot) return err(std::move(slot).error());

  // The stop token is copied, not moved, because the poll below needs it too.
  auto uploaded = helpers::upload_with_retries(upload_client_, std::move(slot->upload_url),
                                               std::move(payload).value(), timings_.upload, stop);
  if (!uploaded) return err(std::move(uploaded).error());

  // Read to check the answer's form only: the build runs as the initUpload job.
  auto build = client_.make_request<StartBuildResponse>("startBuild", Json{{"jobId", slot->job_id}},
                                                        read_start_build_response);
  // Its job id is not used; polling follows the slot's.
  if (!build) return err(std::move(build).error());

  return poll(slot->job_id, name, docs.size(), on_progress, std::move(stop));
}

Result<MutationResult, cloud::CloudError> ManageClient::add_docs(std::string_view name,
                                                                 std::span<const models::DocumentInfo> docs,
                                                                 const std::optional<MutationOptions>& options,
                                                                 const ProgressCallback& on_progress,
                                                                 std::stop_token stop) const {
  // The prebuilt body goes as given; it is the one that write_add_docs_body produces.
  auto accepted = client_.make_request_with_body<MutationResponse>(
      "addDocs", write_add_docs_body(client_.project_id(), name, docs, options), read_mutation_response);
  // An error of the request itself is masked here, and the poll's result separately below.
  if (!accepted) return err(cloud::without_secret(std::move(accepted).error(), client_.project_key()));
  return without_key(poll(accepted->job_id, name, docs.size(), on_progress, std::move(stop)));
}

Result<MutationResult, cloud::CloudError> ManageClient::delete_docs(std::string_view name,
                                                                    std::span<const std::string> doc_ids,
                                                                    const ProgressCallback& on_progress,
                                                                    std::stop_token stop) const {
  // Ids go in the given order, duplicates included.
  Json ids = Json::array();
  for (const auto& id : doc_ids) ids.push_back(id);
  auto accepted = client_.make_request<MutationResponse>(
      "deleteDocs", Json{{"indexName", name}, {"docIds", std::move(ids)}}, read_mutation_response);
  if (!accepted) return err(cloud::without_secret(std::move(accepted).error(), client_.project_key()));
  // The reported count is the number of ids sent, not how many documents the service removed.
  return without_key(poll(accepted->job_id, name, doc_ids.size(), on_progress, std::move(stop)));
}

Result<JobStatusResponse, cloud::CloudError> ManageClient::get_job_status(std::string_view job_id) const {
  // The answer's status is returned as read, so "failed" comes back as a value, not an error.
  return without_key(client_.make_request<JobStatusResponse>("getJobStatus", Json{{"jobId", job_id}},
                                                       read_job_status_response));
}

Result<models::IndexInfo, cloud::CloudError> ManageClient::get_index(std::string_view name) const {
  return without_key(client_.make_request<models::IndexInfo>("getIndex", Json{{"indexName", name}}, models::read_index_info));
}

Result<std::vector<models::IndexInfo>, cloud::CloudError> ManageClient::list_indexes() const {
  // listIndexes takes no fields besides the envelope.
  return without_key(client_.make_request<std::vector<models::IndexInfo>>("listIndexes", std::nullopt,
                                                                    models::read_index_info_list));
}

Result<bool, cloud::CloudError> ManageClient::delete_index(std::string_view name) const {
  // No reader is passed here, unlike the other actions, and a false answer is a value, not an
  // error.
  return without_key(client_.make_request<bool>("deleteIndex", Json{{"indexName", name}}));
}

Result<std::vector<models::DocumentInfo>, cloud::CloudError> ManageClient::get_docs(
    std::string_view name, const std::optional<models::GetDocumentsOptions>& options) const {
  Json extra = {{"indexName", name}};
  // "options" is added only when the caller passed some.
  if (options) extra["options"] = models::to_json(*options);
  return without_key(client_.make_request<std::vector<models::DocumentInfo>>("getDocs", extra, models::read_document_list));
}

Result<ValidateCredentialsResponse, cloud::CloudError> ManageClient::validate_credentials() const {
  // A false `valid` is returned as a value, never as an error.
  return without_key(client_.make_request<ValidateCredentialsResponse>("validateCredentials", std::nullopt,
                                                                 read_validate_credentials_response));
}

}  // namespace vesk::manage
