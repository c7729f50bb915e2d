// The session index's figures, on the core directly: SessionIndex::load_index
// of a hosted index beside its parts timed alone, and push_index beside the
// building of its body and one POST of the same bytes with the HTTP layer.
//
//   vesk_bench_session <manage url> <index name> <sink url>
//
// The sink answers any POST with a push answer (bench/hosted_session.py uses
// a test route of the reference service). Setup: the hosted index is loaded
// once into a session, and a second session, whose service calls go to the
// sink, gets the same documents and vectors by add_docs. Then each line read
// from stdin is one command, and each answer one JSON line on stdout:
//   load   seconds of a whole load_index (a fresh session; its freeing untimed)
//   parts  seconds of each part of a load, one after the other: the
//          "getIndexUrl" request, the two downloads, the decoding, the rebuild
//   body   seconds to write the push body of the second session, and its bytes
//   post   seconds of one POST of those bytes to the sink
//   push   seconds of the second session's push_index
// Failures end the program with a message on stderr and status 1.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/client.hpp"
#include "http/client.hpp"
#include "index/index.hpp"
#include "runtime/task.hpp"
#include "session/push.hpp"
#include "session/sessionindex.hpp"
#include "utils/binary.hpp"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what, const std::string& why) {
  std::cerr << "vesk_bench_session: " << what << ": " << why << "\n";
  std::exit(1);
}

template <class T, class E>
T must(Result<T, E> result, const std::string& what) {
  if (!result) {
    if constexpr (requires { result.error().to_string(); }) {
      fail(what, result.error().to_string());
    } else {
      fail(what, result.error());
    }
  }
  return std::move(result).value();
}

// Runs `work`, adds its wall time to `seconds`, returns what it returned.
template <class Work>
auto timed(double& seconds, Work&& work) {
  const auto start = Clock::now();
  auto result = std::forward<Work>(work)();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

cloud::CloudClient client_for(const std::string& url) { return cloud::CloudClient(url, "proj-test", "key-test"); }

session::SessionIndex new_session(const std::string& url) {
  return must(session::SessionIndex::create("bench-session", "custom", client_for(url)), "create");
}

nlohmann::json time_load(const std::string& manage_url, const std::string& index_name, runtime::Runtime& runtime) {
  std::optional<session::SessionIndex> session(new_session(manage_url));
  double seconds = 0;
  must(timed(seconds, [&] { return session->load_index(runtime, index_name); }), "load_index");
  session.reset();  // its freeing is not timed
  return {{"load_index", seconds}};
}

// The steps of a load one after the other, as load_index runs them.
nlohmann::json time_parts(const std::string& manage_url, const std::string& index_name) {
  const cloud::CloudClient client = client_for(manage_url);
  nlohmann::json out;
  double seconds = 0;
  const auto urls = must(timed(seconds, [&] { return client.get_index_urls(index_name); }), "getIndexUrl");
  out["getIndexUrl"] = seconds;
  std::string bytes = must(timed(seconds, [&] { return client.download_index_binary(urls.index_url); }), "binary");
  out["binary download"] = seconds;
  auto documents = must(timed(seconds, [&] { return client.download_documents(urls.json_url); }), "documents");
  out["documents download"] = seconds;
  auto serialized = must(timed(seconds, [&] { return binary::deserialize_from_binary(bytes); }), "decode");
  out["binary decode"] = seconds;
  std::string().swap(bytes);
  std::optional<index::Index> rebuilt;  // freed after the clock stopped
  must(timed(seconds,
             [&] {
               rebuilt.emplace(serialized.name, models::parse_model_strict(serialized.model.id).value());
               return rebuilt->deserialize(serialized, std::span<const models::DocumentInfo>(documents));
             }),
       "rebuild");
  out["index rebuild"] = seconds;
  return out;
}

// A session whose service calls go to the sink, holding what `source` recorded.
session::SessionIndex copy_to_sink(const session::SessionIndex& source, const std::string& sink_url) {
  std::vector<models::DocumentInfo> documents;
  std::vector<std::vector<float>> vectors;
  for (const auto& [id, record] : source.records()) {
    documents.push_back(record.document);
    vectors.push_back(record.vector);
  }
  session::SessionIndex copy = new_session(sink_url);
  must(copy.add_docs(std::move(documents), std::move(vectors), std::nullopt), "add_docs");
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage", "vesk_bench_session <manage url> <index name> <sink url>");
  const std::string manage_url = argv[1], index_name = argv[2], sink_url = argv[3];
  runtime::Runtime runtime;

  session::SessionIndex pushed = [&] {
    session::SessionIndex source = new_session(manage_url);
    must(source.load_index(runtime, index_name), "first load_index");
    return copy_to_sink(source, sink_url);
  }();
  std::cout << nlohmann::json{{"ready", pushed.records().size()}}.dump() << std::endl;

  std::string command;
  while (std::getline(std::cin, command)) {
    nlohmann::json answer;
    double seconds = 0;
    if (command == "load") {
      answer = time_load(manage_url, index_name, runtime);
    } else if (command == "parts") {
      answer = time_parts(manage_url, index_name);
    } else if (command == "body") {
      const std::string body = timed(seconds, [&] {
        return session::write_push_body(pushed.records(), pushed.name(), pushed.client().project_id());
      });
      answer = {{"body", seconds}, {"bytes", body.size()}};
    } else if (command == "post") {
      http::Request request = http::json_post(
          sink_url,
          session::write_push_body(pushed.records(), pushed.name(), pushed.client().project_id()),
          {{"Content-Type", "application/json"}, {"X-Project-Key", "key-test"}});
      const auto response = must(timed(seconds, [&] { return pushed.client().client().send(request); }), "POST");
      if (response.status != 200 || response.body_error) fail("POST", response.status_text());
      answer = {{"post", seconds}};
    } else if (command == "push") {
      must(timed(seconds, [&] { return pushed.push_index(); }), "push_index");
      answer = {{"push", seconds}};
    } else {
      fail("command", command);
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
