#pragma once
// Helpers of the index manager tests: hosted indexes on the reference
// service, a manager that talks to it, what the service recorded, and the
// warnings the manager logged.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_test_support.hpp"
#include "log/log.hpp"
#include "manager/indexmanager.hpp"
#include "runtime/task.hpp"
#include "runtime/wait.hpp"

namespace vesk::test {

using namespace std::chrono_literals;

// Bounds every wait of these tests: a fault fails the test instead of
// hanging the run.
inline constexpr auto kManagerTestLimit = 10s;

// Polls `condition` every 2 ms until it holds; false when the bound passed.
template <class Condition>
bool eventually(Condition&& condition) {
  const auto deadline = runtime::Clock::now() + kManagerTestLimit;
  while (!condition()) {
    if (runtime::Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline bool ends_in_time(const runtime::Task& task) {
  return eventually([&] { return task.finished(); });
}

// Three documents with vectors along the three axes.
inline nlohmann::json three_documents() {
  return {{{"id", "a"}, {"text", "red apples and green pears"}, {"metadata", {{"kind", "fruit"}}}},
          {{"id", "b"}, {"text", "blue sky over the sea"}},
          {{"id", "c"}, {"text", "green fields in spring"}}};
}
inline nlohmann::json three_vectors() { return {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}; }

// A hosted index "docs" of three_documents() updated at `updated_at`.
inline nlohmann::json docs_index(std::string updated_at = "2024-01-01T00:00:00Z") {
  return {{"name", "docs"},
          {"documents", three_documents()},
          {"embeddings", three_vectors()},
          {"updatedAt", std::move(updated_at)}};
}

// The same index with a fourth document, "d", nearest to (1, 1, 0).
inline nlohmann::json docs_index_grown(std::string updated_at) {
  nlohmann::json body = docs_index(std::move(updated_at));
  body["documents"].push_back({{"id", "d"}, {"text", "purple evening"}});
  body["embeddings"].push_back({0.8, 0.8, 0.0});
  return body;
}

// The manager's log records, kept by a sink installed for the object's life.
class CapturedLog {
 public:
  struct Record {
    log::Level level;
    std::string target;
    std::string message;
  };

  CapturedLog() {
    previous_ = log::set_sink([records = records_](log::Level level, std::string_view target,
                                                   std::string_view message) {
      std::lock_guard lock(records->mutex);
      records->list.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~CapturedLog() { log::set_sink(std::move(previous_)); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(records_->mutex);
    return records_->list;
  }

 private:
  // Shared with the sink, which a task may still be running when we go.
  struct Records {
    std::mutex mutex;
    std::vector<Record> list;
  };
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
  log::Sink previous_;
};

// Where the service serves the files of a hosted index (its answer to
// /_control/index), and the four requests of a load or a refresh in order.
inline std::string binary_path(const nlohmann::json& hosted) {
  return "/files/" + hosted.at("id").get<std::string>() + "/index.vesk";
}
inline std::string documents_path(const nlohmann::json& hosted) {
  return "/files/" + hosted.at("id").get<std::string>() + "/documents.json";
}
inline std::vector<std::string> fetch_labels(const nlohmann::json& hosted) {
  return {"getIndex", "getIndexUrl", "GET " + binary_path(hosted), "GET " + documents_path(hosted)};
}

// Makes "getIndexUrl" hand out the files of `hosted`, whatever index it is
// asked about: an index loaded under one name that stores another.
inline void serve_files_of(const ServiceProcess& service, const nlohmann::json& hosted) {
  service.fault({{"action", "getIndexUrl"},
                 {"status", 200},
                 {"contentType", "application/json"},
                 {"body", nlohmann::json{{"indexUrl", service.url(binary_path(hosted))},
                                         {"jsonUrl", service.url(documents_path(hosted))}}
                              .dump()}});
}

class ManagerTest : public WithService<> {
 protected:
  // Creates or replaces a hosted index; the service's answer (its "id",
  // "updatedAt", ...).
  static nlohmann::json host(const nlohmann::json& body) {
    return service().control(http::Method::Post, "index", body);
  }

  static manager::IndexManager make_manager(http::ClientOptions options = bounded()) {
    return manager::IndexManager(
        cloud::CloudClient(service().manage_url(), "proj-test", "key-test", plain_client(options)));
  }

  // Each recorded request as its action ("getIndex") or "GET <path>".
  static std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const RecordedRequest& request : service().requests()) {
      if (request.method != "POST") {
        out.push_back(request.method + " " + request.path);
        continue;
      }
      auto body = nlohmann::json::parse(request.body, nullptr, false);
      out.push_back(body.is_object() ? body.value("action", "?") : "?");
    }
    return out;
  }
  static std::size_t count_of(std::string_view label) {
    std::size_t n = 0;
    for (const std::string& l : labels()) n += l == label;
    return n;
  }

  // The ids of every hit of a query, sorted: {a, b, c} before the index
  // grew, {a, b, c, d} after.
  static std::vector<std::string> found_ids(const manager::IndexManager& manager,
                                            std::string_view name = "docs") {
    auto result = manager.query(name, "green", std::vector<float>{1.0f, 1.0f, 0.0f}, 10, 0.8f,
                                std::nullopt);
    std::vector<std::string> ids;
    if (!result) {
      ADD_FAILURE() << result.error().to_string();
      return ids;
    }
    for (const auto& hit : result->docs) ids.push_back(hit.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static std::vector<std::string> abc() { return {"a", "b", "c"}; }
  static std::vector<std::string> abcd() { return {"a", "b", "c", "d"}; }

  static const manager::ManagedIndex* entry_in(const manager::IndexMap& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
  }
  // A copy of the handle of the entry's auto-refresh task (none when absent).
  static runtime::Task task_of(const manager::IndexManager& manager, const std::string& name) {
    auto map = manager.indexes()->read();
    const manager::ManagedIndex* entry = entry_in(**map, name);
    return entry ? entry->refresh_task.get() : runtime::Task{};
  }
  static std::string stored_time(const manager::IndexManager& manager, const std::string& name) {
    auto map = manager.indexes()->read();
    const manager::ManagedIndex* entry = entry_in(**map, name);
    return entry ? entry->updated_at : "(not loaded)";
  }
};

}  // namespace vesk::test
