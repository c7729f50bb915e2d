#include "hosted_load.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hosted_discard.hpp"
#include "index/index.hpp"
#include "utils/binary.hpp"

namespace vesk::bench {

namespace {

using Samples = std::map<std::string, std::vector<double>>;

// The steps of a load one after the other, each timed alone, as load_index
// runs them: the same client, the binary dropped before the rebuild, the
// documents moved into the index.
void time_parts(const cloud::CloudClient& client, const std::string& name, Samples& parts,
                nlohmann::json& sizes) {
  double requests = 0, urls_s = 0;
  must(timed(requests, [&] { return client.get_index_info(name); }), "getIndex");
  const auto urls = must(timed(urls_s, [&] { return client.get_index_urls(name); }), "getIndexUrl");
  parts["service requests"].push_back(requests + urls_s);

  double seconds = 0;
  std::string bytes =
      must(timed(seconds, [&] { return client.download_index_binary(urls.index_url); }), "binary download");
  parts["binary download"].push_back(seconds);
  auto documents =
      must(timed(seconds, [&] { return client.download_documents(urls.json_url); }), "documents download");
  parts["documents download"].push_back(seconds);
  auto serialized =
      must(timed(seconds, [&] { return binary::deserialize_from_binary(bytes); }), "binary decode");
  parts["binary decode"].push_back(seconds);
  sizes["documents"] = documents.size();
  std::string().swap(bytes);

  std::optional<index::Index> rebuilt;  // freed after the clock stopped
  must(timed(seconds, [&] {
         rebuilt.emplace(serialized.name, models::parse_model_lenient(serialized.model.id));
         return rebuilt->deserialize(serialized, std::move(documents));
       }),
       "index rebuild");
  parts["index rebuild"].push_back(seconds);
}

// The two files fetched plainly: by the HTTP client into memory (the
// downloads without the parsing of the documents), and with the body thrown
// away (what serving them costs the service).
void time_transfers(const cloud::CloudClient& client, const std::string& name, Samples& transfers,
                    nlohmann::json& sizes) {
  const auto urls = must(client.get_index_urls(name), "getIndexUrl");
  const std::pair<std::string, std::string> files[] = {{"binary file", urls.index_url},
                                                       {"documents file", urls.json_url}};
  for (const auto& [label, url] : files) {
    http::Request get;
    get.url = url;
    double seconds = 0;
    auto response = must(timed(seconds, [&] { return client.client().send(get); }), label);
    if (response.status != 200 || response.body_error) fail(label, "status " + response.status_text());
    transfers[label + ", received"].push_back(seconds);
    transfers[label + ", discarded"].push_back(discarding_get(url).seconds);
    sizes[label] = response.body.size();  // bytes
  }
}

double time_whole_load(const manager::IndexManager& manager, runtime::Runtime& runtime,
                       const std::string& name) {
  double seconds = 0;
  must(timed(seconds, [&] { return manager.load_index(runtime, name); }), "load_index");
  must(manager.unload_index(name), "unload_index");  // its freeing is not timed
  return seconds;
}

nlohmann::json as_json(const Samples& samples) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, values] : samples) out[name] = values;
  return out;
}

}  // namespace

nlohmann::json measure_load(const Settings& settings, const manager::IndexManager& manager,
                            runtime::Runtime& runtime, Clock::time_point deadline) {
  const cloud::CloudClient& client = *manager.client();
  Samples parts, transfers;
  std::vector<double> whole;
  nlohmann::json sizes = nlohmann::json::object();
  // One load first, untimed: connections open, caches of both sides warm.
  time_whole_load(manager, runtime, settings.index_name);
  for (std::size_t round = 0; round < settings.load_rounds && Clock::now() < deadline; ++round) {
    // Peers alternate which of them goes first.
    if (round % 2 == 1) whole.push_back(time_whole_load(manager, runtime, settings.index_name));
    time_parts(client, settings.index_name, parts, sizes);
    time_transfers(client, settings.index_name, transfers, sizes);
    if (round % 2 == 0) whole.push_back(time_whole_load(manager, runtime, settings.index_name));
    note("load round " + std::to_string(round + 1) + ": load_index " + std::to_string(whole.back()) + " s");
  }
  return {{"rounds", whole.size()},
          {"load_index", whole},
          {"parts", as_json(parts)},
          {"transfers", as_json(transfers)},
          {"sizes", sizes}};
}

}  // namespace vesk::bench
