#pragma once
// A session index: a local hybrid index filled by the caller, which can be
// seeded from an index hosted on the service and is finally pushed to the
// service as a whole. Beside the index it records every document added or
// loaded, with its vector (records.hpp): get_docs lists and push_index sends
// that record, while queries and doc_count see the index.
//
// No lock of its own: the owner gives add_docs, delete_docs and load_index
// exclusive access and the other calls shared access. Calls run on the
// calling thread; load_index also runs one download on a task of the
// runtime it is given. Neither a load nor a push has a total time limit;
// a transfer that stalls fails at the HTTP client's stall limit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client.hpp"
#include "index/index.hpp"
#include "models/filter.hpp"
#include "models/records.hpp"
#include "runtime/task.hpp"
#include "session/error.hpp"
#include "session/records.hpp"
#include "utils/result.hpp"

namespace vesk::session {

// "vesk-compact", "vesk-standard" or "custom", compared byte for byte; any
// other id is Other "Invalid model_id '{id}'. Expected 'vesk-compact',
// 'vesk-standard', or 'custom'.".
Result<models::VeskModel, SessionError> parse_model(std::string_view model_id);

struct PushIndexResult {
  std::string job_id;
  std::string index_name;  // the session's name, whatever the index stores
  std::string status;
  std::uint64_t doc_count = 0;  // records sent

  bool operator==(const PushIndexResult&) const = default;
};

class SessionIndex {
 public:
  // Service calls go to the built-in manage endpoint.
  static Result<SessionIndex, SessionError> create(std::string name, std::string_view model_id,
                                                   std::string project_id, std::string project_key);
  // Service calls go through `client`.
  static Result<SessionIndex, SessionError> create(std::string name, std::string_view model_id,
                                                   cloud::CloudClient client);

  // Index::add_documents; only once it accepted the batch, each pair is
  // recorded in batch order: with upsert false only under an id not yet
  // recorded, otherwise replacing the record. (added, updated) as the index
  // counted them; on failure its text, and nothing recorded.
  Result<index::AddCounts, std::string> add_docs(
      std::vector<models::DocumentInfo> documents, std::vector<std::vector<float>> embeddings,
      const std::optional<models::AddDocumentsOptions>& options);
  // Removes the ids from the index and from the record (also those the index
  // did not hold); the index's count.
  std::uint64_t delete_docs(std::span<const std::string> ids);
  // The recorded documents (all, or those of `doc_ids` when given), without
  // embeddings, in the record's order.
  std::vector<models::DocumentInfo> get_docs(
      const std::optional<models::GetDocumentsOptions>& options) const;
  Result<models::SearchResult, std::string> query(
      std::string_view query, std::uint64_t top_k, std::vector<float> query_embedding, float alpha,
      const std::optional<models::MetadataFilter>& filter) const;

  // "getIndexUrl" for `index_name` (0 when the service does not know it),
  // then the binary and the documents at the same time, the binary on a task
  // of `runtime`. The index takes the loaded content and every downloaded
  // document is recorded with its vector; earlier records stay. A failure
  // changes nothing. Errors here and of push_index never show the project key.
  Result<std::uint64_t, SessionError> load_index(runtime::Runtime& runtime,
                                                 std::string_view index_name);

  // Sends every record in one "pushLocalIndex" request; Other "No documents
  // in session index. Add documents before pushing." without a request when
  // nothing is recorded.
  Result<PushIndexResult, SessionError> push_index() const;

  const std::string& name() const { return name_; }
  const index::Index& index() const { return index_; }
  const RecordMap& records() const { return records_; }
  const cloud::CloudClient& client() const { return client_; }

 private:
  SessionIndex(std::string name, models::VeskModel model, cloud::CloudClient client);

  Result<std::uint64_t, SessionError> load_unredacted(runtime::Runtime& runtime, std::string_view index_name);

  // Records the documents of a successful load, moving their vectors out
  // of `embeddings`.
  void record_loaded(std::vector<models::DocumentInfo>&& documents,
                     std::span<const std::string> doc_ids,
                     std::vector<std::vector<float>>& embeddings);

  index::Index index_;
  std::string name_;
  cloud::CloudClient client_;
  RecordMap records_;
};

}  // namespace vesk::session
