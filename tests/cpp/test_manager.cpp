// IndexManager against the reference service: loads, queries, refreshes and
// unloads, with the requests the service recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

#include "test_manager_support.hpp"

namespace vesk::test {
namespace {

using manager::IndexManager;
using manager::RefreshResult;
using nlohmann::json;

class ManagerService : public ManagerTest {
 protected:
  runtime::Runtime runtime_;
};

// A load makes exactly the four requests of fetch_labels, in order: two POSTs whose bodies name
// the action, project and index, then two GETs of the file URLs. Clearing after host leaves only
// the load's requests in the record.
TEST_F(ManagerService, LoadAsksForInformationAndUrlsThenGetsTheBinaryThenTheDocuments) {
  const json hosted = host(docs_index());
  service().clear_requests();
  const IndexManager manager = make_manager();

  auto info = manager.load_index(runtime_, "docs");
  ASSERT_TRUE(info.ok()) << info.error().to_string();

  const auto requests = service().requests();
  // ASSERT rather than EXPECT, because the lines below index requests[0] to requests[3] and need
  // all four entries.
  ASSERT_EQ(labels(), fetch_labels(hosted));
  EXPECT_EQ(requests[0].body, R"({"action":"getIndex","projectId":"proj-test","indexName":"docs"})");
  EXPECT_EQ(requests[1].body, R"({"action":"getIndexUrl","projectId":"proj-test","indexName":"docs"})");
  // The two file downloads carry no body and no X-Project-Key header, so the project key is sent
  // only to the manage URL.
  for (const auto& download : {requests[2], requests[3]}) {
    EXPECT_EQ(download.body, "");
    EXPECT_EQ(download.header("X-Project-Key"), std::nullopt);
  }
  // The service's description, not the local one.
  EXPECT_EQ(info->id, hosted["id"]);
  EXPECT_EQ(info->name, "docs");
  // Version "1" and model custom/1.0 come from the service's answer. The test at
  // IndexInfoOfALoadedIndexIsTheLocalDescription shows that the local description differs in both
  // the model and the update time.
  EXPECT_EQ(info->version, "1");
  EXPECT_EQ(info->doc_count, 3u);
  EXPECT_EQ(info->updated_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(info->created_at, hosted["createdAt"]);
  EXPECT_EQ(info->model, (models::ModelRef{"custom", "1.0"}));
  // found_ids queries the loaded copy and returns the sorted hit ids, so abc() confirms that all
  // three hosted documents were stored.
  EXPECT_TRUE(manager.has_index("docs"));
  EXPECT_EQ(found_ids(manager), abc());
}

// Parameterised by the value written into the hosted body's "version" field; both 1 and 2 must
// load and answer queries.
class ManagerBinaryVersion : public ManagerService, public ::testing::WithParamInterface<int> {};

TEST_P(ManagerBinaryVersion, LoadsAndAnswersQueries) {
  json body = docs_index();
  body["version"] = GetParam();
  host(body);
  const IndexManager manager = make_manager();
  auto info = manager.load_index(runtime_, "docs");
  ASSERT_TRUE(info.ok()) << info.error().to_string();

  // The query vector (0, 0, 1) equals the stored vector of "c", and k is 1, so the single hit is
  // "c" with score 1.0.
  auto result = manager.query("docs", "spring", std::vector<float>{0.0f, 0.0f, 1.0f}, 1, 1.0f,
                              std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_EQ(result->docs.size(), 1u);
  EXPECT_EQ(result->docs[0].id, "c");
  EXPECT_EQ(result->docs[0].text, "green fields in spring");
  EXPECT_FLOAT_EQ(result->docs[0].score, 1.0f);
  EXPECT_EQ(result->index_name, "docs");
}

// The name generator makes the cases Version1 and Version2.
INSTANTIATE_TEST_SUITE_P(Manager, ManagerBinaryVersion, ::testing::Values(1, 2),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

// The name passed to load_index is the map key and the name load_index reports. The loaded index
// itself keeps the name stored in its files, and query results and get_index_info show that name.
TEST_F(ManagerService, TheKeyIsTheRequestedNameAndTheIndexKeepsItsStoredName) {
  json stored = docs_index();
  stored["name"] = "stored-name";
  // other is the service's answer for "stored-name"; its "id" gives the file paths that
  // serve_files_of hands out below.
  const json other = host(stored);
  // "alias" is hosted with no documents, but its own files are never fetched, because getIndexUrl
  // is faulted to point at the files of "stored-name".
  host({{"name", "alias"}, {"documents", json::array()}});
  // "alias" hands out the files of "stored-name".
  serve_files_of(service(), other);
  const IndexManager manager = make_manager();

  auto info = manager.load_index(runtime_, "alias");
  ASSERT_TRUE(info.ok()) << info.error().to_string();
  EXPECT_EQ(info->name, "alias");
  EXPECT_TRUE(manager.has_index("alias"));
  // Only the requested name is a key; the stored name finds nothing.
  EXPECT_FALSE(manager.has_index("stored-name"));
  auto local = manager.get_index_info("alias");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->name, "stored-name");
  auto result = manager.query("alias", "green", std::vector<float>{1.0f, 0.0f, 0.0f}, 1, 0.5f,
                              std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // Unlike load_index's info, a query reports the index's stored name.
  EXPECT_EQ(result->index_name, "stored-name");
  // Lookups go by key, so the stored name fails even though that index is loaded under "alias".
  EXPECT_FALSE(manager.get_index_info("stored-name").ok());
}

// get_index_info describes the local copy: status Ready, model version 0.6.0, and an update time
// taken from the local rebuild rather than from the service.
TEST_F(ManagerService, IndexInfoOfALoadedIndexIsTheLocalDescription) {
  host(docs_index());
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());

  auto info = manager.get_index_info("docs");
  ASSERT_TRUE(info.ok()) << info.error().to_string();
  EXPECT_EQ(info->name, "docs");
  EXPECT_EQ(info->status, models::IndexStatus::Ready);
  EXPECT_EQ(info->doc_count, 3u);
  EXPECT_EQ(info->model, (models::ModelRef{"custom", "0.6.0"}));
  EXPECT_NE(info->updated_at, "2024-01-01T00:00:00Z");  // the local rebuild's time
  // Only the length of the rebuild time is checked: 20 characters, the same as the
  // "YYYY-MM-DDTHH:MM:SSZ" form.
  EXPECT_EQ(info->updated_at.size(), std::string("2024-01-01T00:00:00Z").size());
}

// A reload that fails at some step: what it reports, how far it got, and
// that the name is left unloaded.
struct LoadFailure {
  const char* name;
  std::function<void(const ServiceProcess& service, const json& hosted)> arrange;
  std::size_t requests_made;  // of the four, in their order
  // The exact to_string text the failed reload must return.
  std::string text;
};

class ManagerLoadFailure : public ManagerService, public ::testing::WithParamInterface<LoadFailure> {};

// The name is first loaded successfully, then faulted, then reloaded. A failed reload drops the
// earlier copy. A failed refresh keeps its copy instead (see
// FailedRefreshKeepsTheLoadedCopyAndItsTime).
TEST_P(ManagerLoadFailure, LeavesTheNameUnloaded) {
  const auto& c = GetParam();
  const json hosted = host(docs_index());
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());
  c.arrange(service(), hosted);
  // Cleared after arrange, so the record holds only the reload's requests.
  service().clear_requests();

  auto reloaded = manager.load_index(runtime_, "docs");
  ASSERT_FALSE(reloaded.ok());
  EXPECT_EQ(reloaded.error().to_string(), c.text);
  auto expected = fetch_labels(hosted);
  // Truncates the four expected labels to the requests made before the failure. For example,
  // requests_made 2 keeps getIndex and getIndexUrl, which shows that a refused URL request stops
  // the load before any download.
  expected.resize(c.requests_made);
  EXPECT_EQ(labels(), expected);
  EXPECT_FALSE(manager.has_index("docs"));
  auto query = manager.query("docs", "green", std::vector<float>{1.0f, 0.0f, 0.0f}, 1, 0.5f,
                             std::nullopt);
  ASSERT_FALSE(query.ok());
  // The failed reload leaves no entry, so a query reports IndexNotLoaded rather than answering
  // from the earlier copy.
  EXPECT_EQ(query.error().to_string(), "Index not loaded: docs");
}

// The cases show how failures map to texts. A 404 on getIndex becomes IndexNotFound, a 403 becomes
// an authentication failure, and other HTTP statuses become InvalidResponse with the status line
// and body. File downloads add which file failed.
INSTANTIATE_TEST_SUITE_P(
    Manager, ManagerLoadFailure,
    ::testing::Values(
        LoadFailure{"UnknownIndex", [](const ServiceProcess& s, const json&) { s.fault({{"action", "getIndex"}, {"status", 404}}); },
                    1, "Cloud error: Index not found: docs"},
        LoadFailure{"InformationRefused",
                    [](const ServiceProcess& s, const json&) { s.fault({{"action", "getIndex"}, {"status", 500}, {"body", "boom"}}); },
                    1, "Cloud error: Invalid response: HTTP 500 Internal Server Error: boom"},
        LoadFailure{"UrlsRefused",
                    [](const ServiceProcess& s, const json&) { s.fault({{"action", "getIndexUrl"}, {"status", 403}, {"body", "no"}}); },
                    2, "Cloud error: Invalid response: Authentication failed (HTTP 403 Forbidden): no"},
        LoadFailure{"BinaryMissing",
                    [](const ServiceProcess& s, const json& hosted) {
                      // Faulted by path: the binary GET is the third request, so three requests
                      // were made.
                      s.fault({{"path", binary_path(hosted)}, {"status", 404}, {"body", "gone"}});
                    },
                    3, "Cloud error: Invalid response: Failed to download index binary - HTTP 404 Not Found: gone"},
        LoadFailure{"DocumentsUnavailable",
                    [](const ServiceProcess& s, const json& hosted) {
                      s.fault({{"path", documents_path(hosted)}, {"status", 503}, {"body", "later"}});
                    },
                    4,
                    "Cloud error: Invalid response: Failed to download documents - HTTP 503 Service "
                    "Unavailable: later"},
        // Decoding comes only after both downloads.
        LoadFailure{"BinaryTooShort",
                    [](const ServiceProcess& s, const json& hosted) {
                      // A 200 with a 3-byte body passes the download. The header check then fails
                      // during decoding, after all four requests.
                      s.fault({{"path", binary_path(hosted)}, {"status", 200}, {"body", "VES"}});
                    },
                    4, "Deserialization error: binary data too short for header"},
        LoadFailure{"UnknownModel",
                    [](const ServiceProcess& s, const json&) {
                      json body = docs_index();
                      body["model"] = "mystery-model";
                      // Re-hosts "docs" with an unknown model id. Like the short binary, this
                      // fails in deserialization only after all four requests.
                      s.control(http::Method::Post, "index", body);
                    },
                    4, "Deserialization error: Unknown model id: mystery-model"}),
    [](const auto& info) { return std::string(info.param.name); });

// refresh_index makes the same four requests as a load every time, even when the update time has
// not changed, and swaps in the downloaded copy.
TEST_F(ManagerService, RefreshAlwaysDownloadsAndSwapsInTheFreshCopy) {
  const json hosted = host(docs_index("2024-01-01T00:00:00Z"));
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());

  // The same update time: still a full refresh.
  host(docs_index_grown("2024-01-01T00:00:00Z"));
  service().clear_requests();
  auto same = manager.refresh_index("docs");
  ASSERT_TRUE(same.ok()) << same.error().to_string();
  // The fields are name, previous update time, new update time and was_updated. was_updated is
  // true even though both times are equal.
  EXPECT_EQ(*same, (RefreshResult{"docs", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", true}));
  // Re-hosting "docs" keeps its id, so the file paths of the first answer still match.
  EXPECT_EQ(labels(), fetch_labels(hosted));
  EXPECT_EQ(found_ids(manager), abcd());

  // Back to three documents at a later time. The swap drops "d" and the stored time follows the
  // service.
  host(docs_index("2024-02-01T00:00:00Z"));
  auto later = manager.refresh_index("docs");
  ASSERT_TRUE(later.ok()) << later.error().to_string();
  EXPECT_EQ(*later, (RefreshResult{"docs", "2024-01-01T00:00:00Z", "2024-02-01T00:00:00Z", true}));
  EXPECT_EQ(found_ids(manager), abc());
  EXPECT_EQ(stored_time(manager, "docs"), "2024-02-01T00:00:00Z");
}

// The name is checked before anything is sent, so an unloaded name fails with an empty request
// record.
TEST_F(ManagerService, RefreshOfANameNotLoadedFailsWithoutARequest) {
  host(docs_index());
  const IndexManager manager = make_manager();
  service().clear_requests();
  auto refreshed = manager.refresh_index("docs");
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error().to_string(), "Index not loaded: docs");
  EXPECT_TRUE(labels().empty());
}

TEST_F(ManagerService, FailedRefreshKeepsTheLoadedCopyAndItsTime) {
  const json hosted = host(docs_index("2024-01-01T00:00:00Z"));
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());
  host(docs_index_grown("2024-03-01T00:00:00Z"));
  // The binary download fails after getIndex and getIndexUrl succeeded. The retry below succeeds,
  // so the fault answers only one request.
  service().fault({{"path", binary_path(hosted)}, {"status", 500}, {"body", "broken"}});

  auto failed = manager.refresh_index("docs");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(),
            "Cloud error: Invalid response: Failed to download index binary - HTTP 500 Internal "
            "Server Error: broken");
  EXPECT_EQ(found_ids(manager), abc());
  EXPECT_EQ(stored_time(manager, "docs"), "2024-01-01T00:00:00Z");

  auto retried = manager.refresh_index("docs");
  ASSERT_TRUE(retried.ok()) << retried.error().to_string();
  // The previous time is still the load's time: the failed attempt stored nothing.
  EXPECT_EQ(retried->previous_updated_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(found_ids(manager), abcd());
}

TEST_F(ManagerService, UnloadRemovesTheNameOnce) {
  host(docs_index());
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());

  ASSERT_TRUE(manager.unload_index("docs").ok());
  EXPECT_FALSE(manager.has_index("docs"));
  // Once the name is gone, a second unload, an unknown name, get_index_info and query all fail
  // with the IndexNotLoaded kind.
  for (const auto& error : {manager.unload_index("docs").error(), manager.unload_index("never").error(),
                            manager.get_index_info("docs").error(),
                            manager.query("docs", "x", std::vector<float>{1.0f, 0.0f, 0.0f}, 1, 0.5f,
                                          std::nullopt)
                                .error()}) {
    EXPECT_TRUE(error.is<manager::IndexNotLoaded>()) << error.to_string();
  }
  EXPECT_EQ(manager.unload_index("never").error().to_string(), "Index not loaded: never");
  // The empty name is never a key.
  EXPECT_FALSE(manager.has_index(""));
}

// An unload that lands while a refresh is downloading wins. The refresh finishes and reports
// success, but it does not put the name back.
TEST_F(ManagerService, UnloadDuringARefreshDownloadKeepsTheNameUnloaded) {
  const json hosted = host(docs_index());
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());
  // A 0.2 s delay on the binary GET holds the refresh in its download long enough for the unload
  // to happen during it.
  service().fault({{"path", binary_path(hosted)}, {"delay", 0.2}});
  service().clear_requests();

  // Filled by the refresher thread and read only after join.
  std::optional<Result<RefreshResult, manager::ManagerError>> refreshed;
  std::jthread refresher([&] { refreshed.emplace(manager.refresh_index("docs")); });
  // Waits until the binary GET has reached the service, so the unload below comes during the
  // download rather than before the refresh starts.
  ASSERT_TRUE(eventually([&] { return count_of("GET " + binary_path(hosted)) == 1; }));
  ASSERT_TRUE(manager.unload_index("docs").ok());
  refresher.join();

  ASSERT_TRUE(refreshed->ok()) << refreshed->error().to_string();
  EXPECT_TRUE((*refreshed)->was_updated);
  // The refresh still made all four requests.
  EXPECT_EQ(labels(), fetch_labels(hosted));
  EXPECT_FALSE(manager.has_index("docs"));
}

TEST_F(ManagerService, RejectedQueryEmbeddingIsAQueryErrorAndTheIndexStays) {
  host(docs_index());
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());

  // An empty query vector is rejected as a QueryError, and the loaded index is unaffected.
  auto rejected = manager.query("docs", "green", std::vector<float>{}, 2, 0.5f, std::nullopt);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().to_string(), "Query error: Embedding vectors must be non-empty");
  EXPECT_TRUE(manager.has_index("docs"));
  EXPECT_EQ(found_ids(manager), abc());
  EXPECT_TRUE(manager.unload_index("docs").ok());  // the read lock was released
}

// Three readers query in a loop while five refreshes run back to back. No query may fail, so the
// swap never leaves the name missing from the map.
TEST_F(ManagerService, QueriesDuringBackToBackRefreshesAlwaysFindTheIndex) {
  host(docs_index());
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());

  std::atomic<bool> refreshing{true};
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::jthread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (refreshing) {
        auto result = manager.query("docs", "green", std::vector<float>{1.0f, 0.0f, 0.0f}, 2, 0.5f,
                                    std::nullopt);
        // Counts each query as answered or failed.
        ++(result.ok() ? answered : failed);
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    // Odd i re-hosts the three-document index. Even i hosts the grown one at 2024-01-0(i+2), so i
    // = 0, 2 and 4 give the 2nd, 4th and 6th of January.
    host(i % 2 ? docs_index() : docs_index_grown("2024-01-0" + std::to_string(i + 2) + "T00:00:00Z"));
    auto refreshed = manager.refresh_index("docs");
    EXPECT_TRUE(refreshed.ok()) << refreshed.error().to_string();
  }
  refreshing = false;
  // Clearing the vector destroys the jthreads, which joins them after they see the flag.
  readers.clear();
  EXPECT_EQ(failed, 0);
  // At least one answer shows that the readers actually ran alongside the refreshes.
  EXPECT_GT(answered, 0);
}

// Stopping a call mid-transfer: it returns at once, and nothing it fetched
// is stored.
TEST_F(ManagerService, AStoppedReloadEndsItsDownloadAndStoresNothing) {
  const json hosted = host(docs_index());
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());
  // The 30 s delay exceeds kManagerTestLimit, so only the stop request can end the reload in time.
  service().fault({{"path", binary_path(hosted)}, {"delay", 30}});

  std::stop_source stop;
  std::optional<Result<models::IndexInfo, manager::ManagerError>> loaded;
  // The reload gets default options and the stop token as its fourth argument.
  std::jthread loader([&] { loaded.emplace(manager.load_index(runtime_, "docs", {}, stop.get_token())); });
  // Two binary GETs: the first load's and the reload's, which is now stalled in its download.
  ASSERT_TRUE(eventually([&] { return count_of("GET " + binary_path(hosted)) == 2; }));
  // While the reload downloads, the name is unloaded and the map is free.
  EXPECT_FALSE(manager.has_index("docs"));
  // The unload fails because the reload already removed the entry before downloading.
  EXPECT_FALSE(manager.unload_index("docs").ok());
  const auto stopped_at = runtime::Clock::now();
  stop.request_stop();
  loader.join();

  EXPECT_LT(runtime::Clock::now() - stopped_at, kManagerTestLimit);  // far less than the delay
  ASSERT_FALSE(loaded->ok());
  // A stopped transfer reports an aborted request that names the URL it was fetching.
  EXPECT_EQ(loaded->error().to_string(),
            "Cloud error: HTTP request failed: error sending request for url (" +
                service().url(binary_path(hosted)) + "): operation aborted");
  EXPECT_FALSE(manager.has_index("docs"));
}

// Stopping a refresh during its documents download, the fourth request, fails the refresh with a
// cloud error and keeps the copy and time from the load.
TEST_F(ManagerService, AStoppedRefreshKeepsTheLoadedCopy) {
  const json hosted = host(docs_index("2024-01-01T00:00:00Z"));
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());
  host(docs_index_grown("2024-05-01T00:00:00Z"));
  service().fault({{"path", documents_path(hosted)}, {"delay", 30}});

  std::stop_source stop;
  std::optional<Result<RefreshResult, manager::ManagerError>> refreshed;
  std::jthread refresher([&] { refreshed.emplace(manager.refresh_index("docs", stop.get_token())); });
  // Two documents GETs: the load's and the stalled refresh's.
  ASSERT_TRUE(eventually([&] { return count_of("GET " + documents_path(hosted)) == 2; }));
  stop.request_stop();
  refresher.join();

  ASSERT_FALSE(refreshed->ok());
  EXPECT_TRUE(refreshed->error().is<manager::CloudFailure>()) << refreshed->error().to_string();
  EXPECT_EQ(found_ids(manager), abc());
  EXPECT_EQ(stored_time(manager, "docs"), "2024-01-01T00:00:00Z");
}

}  // namespace
}  // namespace vesk::test
