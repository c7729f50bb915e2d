// SessionIndex::load_index: a hosted index into the session.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "cloud/secret.hpp"
#include "session/sessionindex.hpp"
#include "utils/binary.hpp"

namespace vesk::session {
namespace {

using Documents = std::vector<models::DocumentInfo>;

struct Downloads {
  Result<std::string, cloud::CloudError> binary;
  Result<Documents, cloud::CloudError> documents;
};

// Both files at the same time: the binary on a task of `runtime`, the
// documents on the calling thread; both run to completion.
Downloads download_both(runtime::Runtime& runtime, const cloud::CloudClient& client,
                        const cloud::IndexUrls& urls) {
  using Binary = Result<std::string, cloud::CloudError>;
  auto binary = std::make_shared<std::optional<Binary>>();
  const runtime::Task task =
      runtime.spawn([binary, client, url = urls.index_url](std::stop_token stop) {
        *binary = client.download_index_binary(url, std::move(stop));
      });
  auto documents = client.download_documents(urls.json_url);
  task.join();
  // A runtime that could not start the task: the binary after the documents.
  if (!*binary) *binary = client.download_index_binary(urls.index_url);
  return Downloads{std::move(**binary), std::move(documents)};
}

}  // namespace

Result<std::uint64_t, SessionError> SessionIndex::load_index(runtime::Runtime& runtime,
                                                             std::string_view index_name) {
  return cloud::without_secret(load_unredacted(runtime, index_name), client_.project_key());
}

Result<std::uint64_t, SessionError> SessionIndex::load_unredacted(runtime::Runtime& runtime,
                                                                  std::string_view index_name) {
  auto urls = client_.get_index_urls(index_name);
  if (!urls) {
    if (urls.error().is<cloud::IndexNotFound>()) return std::uint64_t{0};
    return err(CloudFailure{std::move(urls).error()});
  }
  Downloads downloads = download_both(runtime, client_, *urls);
  if (!downloads.binary) return err(CloudFailure{std::move(downloads.binary).error()});
  if (!downloads.documents) return err(CloudFailure{std::move(downloads.documents).error()});

  auto serialized = binary::deserialize_from_binary(*downloads.binary);
  if (!serialized) return err(DeserializationError{serialized.error().to_string()});
  std::string().swap(*downloads.binary);  // the rebuild needs the memory more

  Documents& documents = *downloads.documents;
  if (auto filled = index_.deserialize(*serialized, std::span<const models::DocumentInfo>(documents));
      !filled) {
    return err(DeserializationError{std::move(filled).error()});
  }
  const auto loaded = static_cast<std::uint64_t>(documents.size());
  record_loaded(std::move(documents), serialized->doc_ids, serialized->embeddings);
  return loaded;
}

void SessionIndex::record_loaded(std::vector<models::DocumentInfo>&& documents,
                                 std::span<const std::string> doc_ids,
                                 std::vector<std::vector<float>>& embeddings) {
  // id -> position of its vector; a repeated id takes its last position.
  std::unordered_map<std::string_view, std::size_t> vector_of;
  const std::size_t pairs = std::min(doc_ids.size(), embeddings.size());
  vector_of.reserve(pairs);
  for (std::size_t p = 0; p < pairs; ++p) vector_of.insert_or_assign(doc_ids[p], p);

  // The index accepted the documents, so their ids are unique: each vector
  // goes to one document at most and can be moved there.
  records_.reserve(records_.size() + documents.size());
  for (models::DocumentInfo& document : documents) {
    std::vector<float> vector;
    if (auto found = vector_of.find(document.id); found != vector_of.end()) {
      vector = std::move(embeddings[found->second]);
    }
    document.embedding.reset();
    std::string id = document.id;
    records_.insert_or_assign(std::move(id), Record{std::move(document), std::move(vector)});
  }
}

}  // namespace vesk::session
