#include "manager/fresh_copy.hpp"

#include <utility>

#include "cloud/secret.hpp"
#include "utils/binary.hpp"

namespace vesk::manager {
namespace {

Result<FreshCopy, ManagerError> fetch(const cloud::CloudClient& client, std::string_view index_name,
                                      std::stop_token stop) {
  auto info = client.get_index_info(index_name, stop);
  if (!info) return err(CloudFailure{std::move(info).error()});
  auto urls = client.get_index_urls(index_name, stop);
  if (!urls) return err(CloudFailure{std::move(urls).error()});
  auto bytes = client.download_index_binary(urls->index_url, stop);
  if (!bytes) return err(CloudFailure{std::move(bytes).error()});
  auto documents = client.download_documents(urls->json_url, stop);
  if (!documents) return err(CloudFailure{std::move(documents).error()});

  auto serialized = binary::deserialize_from_binary(*bytes);
  if (!serialized) return err(DeserializationError{serialized.error().to_string()});
  std::string().swap(*bytes);  // the rebuild needs the memory more
  // Decoding a large binary takes a while: an abort that came meanwhile
  // spares the rebuild.
  if (stop.stop_requested()) return err(aborted());

  index::Index index(serialized->name, models::parse_model_lenient(serialized->model.id));
  auto filled = index.deserialize(*serialized, std::move(*documents));
  if (!filled) return err(DeserializationError{std::move(filled).error()});
  return FreshCopy{std::move(*info), std::move(index)};
}

}  // namespace

Result<FreshCopy, ManagerError> fetch_fresh_copy(const cloud::CloudClient& client,
                                                 std::string_view index_name,
                                                 std::stop_token stop) {
  // Every text here may come from the service, which may echo the key.
  return cloud::without_secret(fetch(client, index_name, std::move(stop)), client.project_key());
}

}  // namespace vesk::manager
