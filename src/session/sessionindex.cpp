/*
 * Runs a session index: a local index paired with a record map of every added or loaded document
 * and its vector, plus a cloud client for pushing. Adds and deletes go to the index first and are
 * then mirrored into the records. Listing reads the records, queries go to the index, and
 * push_index sends the records in one request.
 */
#include "session/sessionindex.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "cloud/secret.hpp"
#include "session/push.hpp"

namespace vesk::session {
namespace {

constexpr std::string_view kEmptySession = "No documents in session index. Add documents before pushing.";

}  // namespace

Result<models::VeskModel, SessionError> parse_model(std::string_view model_id) {
  if (auto model = models::parse_model_strict(model_id)) return *model;
  return err(Other{"Invalid model_id '" + std::string(model_id) +
                   "'. Expected 'vesk-compact', 'vesk-standard', or 'custom'."});
}

Result<SessionIndex, SessionError> SessionIndex::create(std::string name, std::string_view model_id,
                                                        std::string project_id,
                                                        std::string project_key) {
  auto model = parse_model(model_id);
  if (!model) return err(std::move(model).error());
  return SessionIndex(std::move(name), *model,
                      cloud::CloudClient::create(std::move(project_id), std::move(project_key)));
}

Result<SessionIndex, SessionError> SessionIndex::create(std::string name, std::string_view model_id,
                                                        cloud::CloudClient client) {
  auto model = parse_model(model_id);
  if (!model) return err(std::move(model).error());
  return SessionIndex(std::move(name), *model, std::move(client));
}

// index_ copies name before name_ moves from it, which holds only while index_ is declared ahead
// of name_.
SessionIndex::SessionIndex(std::string name, models::VeskModel model, cloud::CloudClient client)
    : index_(name, model), name_(std::move(name)), client_(std::move(client)) {}

Result<index::AddCounts, std::string> SessionIndex::add_docs(
    std::vector<models::DocumentInfo> documents, std::vector<std::vector<float>> embeddings,
    const std::optional<models::AddDocumentsOptions>& options) {
  // The records below take their vectors from this same optional after the index has seen it.
  std::optional<std::vector<std::vector<float>>> vectors(std::move(embeddings));
  auto counts = index_.add_documents(documents, vectors, options);
  // On failure the records are left as they were.
  if (!counts) return counts;

  // Without options, or with upsert unset, an id already recorded gets the new record; with upsert
  // false, try_emplace keeps the old one.
  const bool upsert = !options || options->upsert.value_or(true);
  // Documents past the shorter list get no record: with 3 documents and 2 vectors only the first 2
  // are recorded.
  const std::size_t pairs = std::min(documents.size(), vectors->size());
  for (std::size_t i = 0; i < pairs; ++i) {
    models::DocumentInfo& document = documents[i];
    document.embedding.reset();
    // The key is copied before the document is moved into the record.
    std::string id = document.id;
    Record record{std::move(document), std::move((*vectors)[i])};
    if (upsert) {
      records_.insert_or_assign(std::move(id), std::move(record));
    } else {
      records_.try_emplace(std::move(id), std::move(record));
    }
  }
  return counts;
}

std::uint64_t SessionIndex::delete_docs(std::span<const std::string> ids) {
  // The count comes from the index; ids with no record are ignored by the erase.
  const std::uint64_t removed = index_.delete_documents(ids);
  for (const std::string& id : ids) records_.erase(id);
  return removed;
}

std::vector<models::DocumentInfo> SessionIndex::get_docs(
    const std::optional<models::GetDocumentsOptions>& options) const {
  std::vector<models::DocumentInfo> out;
  if (!options || !options->doc_ids) {
    out.reserve(records_.size());
    for (const auto& [id, record] : records_) out.push_back(record.document);
    return out;
  }
  // The output follows the record map's order, not the request's; duplicate or unknown ids add
  // nothing.
  const std::unordered_set<std::string_view> wanted(options->doc_ids->begin(),
                                                    options->doc_ids->end());
  for (const auto& [id, record] : records_) {
    if (wanted.contains(id)) out.push_back(record.document);
  }
  return out;
}

Result<models::SearchResult, std::string> SessionIndex::query(
    std::string_view query, std::uint64_t top_k, std::vector<float> query_embedding, float alpha,
    const std::optional<models::MetadataFilter>& filter) const {
  return index_.query(query, top_k, std::optional<std::vector<float>>(std::move(query_embedding)),
                      alpha, filter);
}

Result<PushIndexResult, SessionError> SessionIndex::push_index() const {
  if (records_.empty()) return err(Other{std::string(kEmptySession)});
  const auto doc_count = static_cast<std::uint64_t>(records_.size());
  auto answer = client_.make_request_with_body<PushIndexResponse>(
      kPushAction, write_push_body(records_, name_, client_.project_id()), read_push_index_response);
  // The project key is removed from the cloud error before it is returned.
  if (!answer) return err(CloudFailure{cloud::without_secret(std::move(answer).error(), client_.project_key())});
  return PushIndexResult{std::move(answer->job_id), name_, std::move(answer->status), doc_count};
}

}  // namespace vesk::session
