// The auto-refresh task: the update-time comparison, one check against the
// reference service, and the task's schedule, warnings and end.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "manager/autorefresh.hpp"
#include "test_manager_support.hpp"

namespace vesk::test {
namespace {

using manager::IndexManager;
using manager::LoadOptions;
using nlohmann::json;

// fetched is the service's update time and stored is the kept one; newer is what is_newer must
// return.
struct NewerCase {
  const char* name;
  std::string fetched;
  std::string stored;
  bool newer;
};

class AutoRefreshIsNewer : public ::testing::TestWithParam<NewerCase> {};

// is_newer compares the two strings byte by byte as unsigned values and never parses them as
// times. A later instant can therefore count as older.
TEST_P(AutoRefreshIsNewer, ComparesBytesAsUnsignedValues) {
  const auto& c = GetParam();
  EXPECT_EQ(manager::is_newer(c.fetched, c.stored), c.newer);
}

// The rules these cases fix: equal strings are not newer, a proper prefix sorts first, "" against
// "" is not newer, and a byte 0xC3 sorts above 'z' (0x7A) because bytes are compared unsigned.
INSTANTIATE_TEST_SUITE_P(
    AutoRefresh, AutoRefreshIsNewer,
    ::testing::Values(
        NewerCase{"Equal", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", false},
        NewerCase{"OneSecondLater", "2024-01-01T00:00:01Z", "2024-01-01T00:00:00Z", true},
        NewerCase{"Earlier", "2023-12-31T23:59:59Z", "2024-01-01T00:00:00Z", false},
        // "." (0x2E) meets "Z" (0x5A): a later instant that sorts lower.
        NewerCase{"FractionSortsLower", "2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00Z", false},
        NewerCase{"WholeSecondsAfterFraction", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00.5Z", true},
        NewerCase{"ProperPrefixSortsFirst", "2024-01-01", "2024-01-01T00:00:00Z", false},
        NewerCase{"LongerThanItsPrefix", "2024-01-01T00:00:00Z", "2024-01-01", true},
        NewerCase{"HighByteAboveAscii", "2024-\xC3\xA9", "2024-z", true},
        NewerCase{"BothEmpty", "", "", false},
        NewerCase{"AnythingAfterEmpty", "0", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// One check, run directly.
struct CheckCase {
  const char* name;
  // The stored time is fixed by the load below.
  std::string service_time;  // against the stored 2024-01-01T00:00:00Z
  bool refreshes;
};

class AutoRefreshCheck : public ManagerTest, public ::testing::WithParamInterface<CheckCase> {
 protected:
  runtime::Runtime runtime_;
};

// poll_and_refresh sends one getIndex and refreshes only when is_newer holds for the service's
// time. Without a refresh it returns an empty optional. With one it returns the RefreshResult
// after the usual four requests.
TEST_P(AutoRefreshCheck, DownloadsOnlyWhenTheServiceTimeSortsAfterTheStoredOne) {
  const auto& c = GetParam();
  const json hosted = host(docs_index("2024-01-01T00:00:00Z"));
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());
  host(docs_index_grown(c.service_time));
  service().clear_requests();

  // Runs a single check directly, with the manager's client and index map and no task.
  auto checked = manager::poll_and_refresh("docs", *manager.client(), *manager.indexes());
  ASSERT_TRUE(checked.ok()) << checked.error().to_string();
  if (c.refreshes) {
    ASSERT_TRUE(checked->has_value());
    EXPECT_EQ(**checked, (manager::RefreshResult{"docs", "2024-01-01T00:00:00Z", c.service_time, true}));
    auto expected = fetch_labels(hosted);
    // The check's own getIndex comes before the refresh's four requests, five in all.
    expected.insert(expected.begin(), "getIndex");
    EXPECT_EQ(labels(), expected);
    EXPECT_EQ(found_ids(manager), abcd());
  } else {
    EXPECT_FALSE(checked->has_value());
    // No refresh: only the check's request, and the old copy and time remain.
    EXPECT_EQ(labels(), std::vector<std::string>{"getIndex"});
    EXPECT_EQ(found_ids(manager), abc());
    EXPECT_EQ(stored_time(manager, "docs"), "2024-01-01T00:00:00Z");
  }
}

// LaterButSortsLower is a later instant with a fraction. Because of the byte order it does not
// refresh.
INSTANTIATE_TEST_SUITE_P(
    AutoRefresh, AutoRefreshCheck,
    ::testing::Values(CheckCase{"Equal", "2024-01-01T00:00:00Z", false},
                      CheckCase{"Earlier", "2023-06-01T00:00:00Z", false},
                      CheckCase{"LaterButSortsLower", "2024-01-01T00:00:00.5Z", false},
                      CheckCase{"Later", "2024-01-01T00:00:01Z", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The check decides from its own getIndex answer (00:01), but the refresh stores the time from its
// own information request (00:09).
TEST_F(AutoRefreshCheck, TheRefreshKeepsTheTimeOfItsOwnInformationRequest) {
  host(docs_index("2024-01-01T00:00:00Z"));
  const IndexManager manager = make_manager();
  ASSERT_TRUE(manager.load_index(runtime_, "docs").ok());
  const json current = host(docs_index_grown("2024-01-01T00:00:09Z"));
  // The check's own request sees an older answer than the refresh's.
  json seen = current;
  seen["updatedAt"] = "2024-01-01T00:00:01Z";
  // The fault answers only the check's getIndex with the older body; the refresh's getIndex then
  // gets the real 00:09 answer.
  service().fault({{"action", "getIndex"}, {"status", 200}, {"contentType", "application/json"},
                   {"body", seen.dump()}});

  auto checked = manager::poll_and_refresh("docs", *manager.client(), *manager.indexes());
  ASSERT_TRUE(checked.ok()) << checked.error().to_string();
  ASSERT_TRUE(checked->has_value());
  EXPECT_EQ((*checked)->new_updated_at, "2024-01-01T00:00:09Z");
  EXPECT_EQ(stored_time(manager, "docs"), "2024-01-01T00:00:09Z");
}

// As with refresh_index, an unloaded name fails before any request.
TEST_F(AutoRefreshCheck, ACheckOfANameNotLoadedFailsWithoutARequest) {
  const IndexManager manager = make_manager();
  service().clear_requests();
  auto checked = manager::poll_and_refresh("docs", *manager.client(), *manager.indexes());
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().to_string(), "Index not loaded: docs");
  EXPECT_TRUE(labels().empty());
}

// The task itself, on millisecond periods.
class AutoRefreshTask : public ManagerTest {
 protected:
  // The checks these tests see come from polling_period. A 600 s interval would never produce a
  // check within the 10 s wait bound.
  static LoadOptions every(runtime::Clock::duration period) {
    return LoadOptions{.auto_refresh = true, .polling_interval_in_seconds = 600, .polling_period = period};
  }
  // Every record logged during the test must be a Warn from the manager's target. Any other record
  // fails the test here; the messages are returned in order.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& record : log_.records()) {
      EXPECT_EQ(record.level, log::Level::Warn);
      EXPECT_EQ(record.target, "vesk::manager::indexmanager");
      out.push_back(record.message);
    }
    return out;
  }

  // Members are destroyed in reverse: runtime_ joins the tasks first, then the manager goes, then
  // log_ restores the previous sink.
  CapturedLog log_;
  IndexManager manager_ = make_manager();
  // Last, so that it goes first and joins the tasks.
  runtime::Runtime runtime_;
};

// The task waits one period before its first check, rather than checking at the start.
TEST_F(AutoRefreshTask, TheFirstCheckComesOnePeriodAfterTheStart) {
  constexpr auto kPeriod = 100ms;
  host(docs_index());
  service().clear_requests();
  ASSERT_TRUE(manager_.load_index(runtime_, "docs", every(kPeriod)).ok());
  const auto loaded_at = runtime::Clock::now();

  // Two getIndex requests: the load's and the first check's.
  ASSERT_TRUE(eventually([] { return count_of("getIndex") == 2; }));
  // Checking at the start would show here within milliseconds.
  EXPECT_GE(runtime::Clock::now() - loaded_at, kPeriod / 2);
}

TEST_F(AutoRefreshTask, ANewerIndexIsSwappedInAndThenLeftAlone) {
  const json hosted = host(docs_index("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(manager_.load_index(runtime_, "docs", every(20ms)).ok());
  service().clear_requests();
  host(docs_index_grown("2024-01-01T00:00:01Z"));

  ASSERT_TRUE(eventually([&] { return stored_time(manager_, "docs") == "2024-01-01T00:00:01Z"; }));
  EXPECT_EQ(found_ids(manager_), abcd());
  // Later checks compare against the new time and download nothing more.
  const std::size_t checks = count_of("getIndex");
  ASSERT_TRUE(eventually([&] { return count_of("getIndex") >= checks + 3; }));
  EXPECT_EQ(count_of("GET " + binary_path(hosted)), 1u);
  EXPECT_TRUE(warnings().empty());
}

// The one-shot 500 on getIndex logs one warning. Later checks go on polling, and unloading then
// ends the task with no further warning.
TEST_F(AutoRefreshTask, AFailedCheckIsLoggedOnceAndTheNextCheckProceeds) {
  host(docs_index());
  ASSERT_TRUE(manager_.load_index(runtime_, "docs", every(20ms)).ok());
  service().fault({{"action", "getIndex"}, {"status", 500}, {"body", "boom"}});

  ASSERT_TRUE(eventually([&] { return !warnings().empty(); }));
  service().clear_requests();
  ASSERT_TRUE(eventually([&] { return count_of("getIndex") >= 2; }));
  // The handle is copied before the unload removes the entry that holds it.
  const runtime::Task task = task_of(manager_, "docs");
  ASSERT_TRUE(manager_.unload_index("docs").ok());
  ASSERT_TRUE(ends_in_time(task));
  // The warning carries the error's debug form.
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                R"(Auto-refresh error for docs: CloudError(InvalidResponse("HTTP 500 Internal Server Error: boom")))"});
}

TEST_F(AutoRefreshTask, AStalledCheckEndsAtTheStallLimitAndTheNextCheckRefreshes) {
  // A 300 ms stall timeout ends the 2 s-delayed check as "operation timed out". The runtime is a
  // local declared after the manager, so it is destroyed first and joins the task.
  const IndexManager manager = make_manager({.timeout = kTestRequestLimit, .stall_timeout = 300ms});
  runtime::Runtime runtime;  // goes before the manager
  host(docs_index("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(manager.load_index(runtime, "docs", every(50ms)).ok());
  // Only one getIndex is delayed, so the next check after the stall sees the grown index and
  // refreshes.
  service().fault({{"action", "getIndex"}, {"delay", 2}});

  ASSERT_TRUE(eventually([&] { return !warnings().empty(); }));
  host(docs_index_grown("2024-01-01T00:00:01Z"));
  ASSERT_TRUE(eventually([&] { return stored_time(manager, "docs") == "2024-01-01T00:00:01Z"; }));
  EXPECT_EQ(found_ids(manager), abcd());
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Auto-refresh error for docs: CloudError(RequestFailed(Error { kind: Request, url: \"" +
                            service().manage_url() + "\", cause: \"operation timed out\" }))"});
}

// Stopping the task through unload_index is not logged as a warning.
TEST_F(AutoRefreshTask, UnloadStopsTheTaskWithoutAWarning) {
  host(docs_index());
  ASSERT_TRUE(manager_.load_index(runtime_, "docs", every(5ms)).ok());
  const runtime::Task task = task_of(manager_, "docs");
  ASSERT_TRUE(task.valid());
  ASSERT_TRUE(eventually([] { return count_of("getIndex") >= 3; }));

  ASSERT_TRUE(manager_.unload_index("docs").ok());
  ASSERT_TRUE(ends_in_time(task));
  EXPECT_TRUE(warnings().empty());
}

// Unloading while the task's refresh waits on a 30 s binary download ends the task promptly. The
// documents are never requested.
TEST_F(AutoRefreshTask, UnloadDuringTheTasksDownloadStopsIt) {
  const json hosted = host(docs_index("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(manager_.load_index(runtime_, "docs", every(20ms)).ok());
  const runtime::Task task = task_of(manager_, "docs");
  service().fault({{"path", binary_path(hosted)}, {"delay", 30}});
  service().clear_requests();
  host(docs_index_grown("2024-01-01T00:00:01Z"));
  ASSERT_TRUE(eventually([&] { return count_of("GET " + binary_path(hosted)) == 1; }));

  ASSERT_TRUE(manager_.unload_index("docs").ok());
  ASSERT_TRUE(ends_in_time(task));  // long before the download's delay is over
  EXPECT_EQ(count_of("GET " + documents_path(hosted)), 0u);
  EXPECT_FALSE(manager_.has_index("docs"));
  EXPECT_TRUE(warnings().empty());
}

// Whatever a second load of the name does, the first load's task ends.
struct ReloadCase {
  const char* name;
  bool auto_refresh;
  bool fails;
};

class AutoRefreshReload : public AutoRefreshTask, public ::testing::WithParamInterface<ReloadCase> {};

// The first load's task ends in every case. After a successful reload, the entry has a running
// task only when auto_refresh is set, and keeps the interval 42 only then.
TEST_P(AutoRefreshReload, StopsTheOldTask) {
  const auto& c = GetParam();
  host(docs_index());
  ASSERT_TRUE(manager_.load_index(runtime_, "docs", every(5ms)).ok());
  const runtime::Task old_task = task_of(manager_, "docs");
  if (c.fails) service().fault({{"action", "getIndex"}, {"status", 404}});

  LoadOptions options = c.auto_refresh ? every(5ms) : LoadOptions{};
  // Set in every case. The entry records it only when the reload asks for auto-refresh.
  options.polling_interval_in_seconds = 42;
  auto reloaded = manager_.load_index(runtime_, "docs", options);
  ASSERT_EQ(reloaded.ok(), !c.fails);
  ASSERT_TRUE(ends_in_time(old_task));
  EXPECT_EQ(manager_.has_index("docs"), !c.fails);
  if (!c.fails) {
    // Holds the map's read lock while the entry is inspected.
    auto map = manager_.indexes()->read();
    const manager::ManagedIndex& entry = (*map)->at("docs");
    EXPECT_EQ(entry.refresh_task.valid(), c.auto_refresh);
    if (c.auto_refresh) {
      EXPECT_FALSE(entry.refresh_task.get().finished());
    }
    EXPECT_EQ(entry.polling_interval, c.auto_refresh ? std::optional<std::uint64_t>(42) : std::nullopt);
  }
  EXPECT_TRUE(warnings().empty());
}

INSTANTIATE_TEST_SUITE_P(AutoRefresh, AutoRefreshReload,
                         ::testing::Values(ReloadCase{"WithoutAutoRefresh", false, false},
                                           ReloadCase{"WithAutoRefresh", true, false},
                                           ReloadCase{"Failing", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Destroying the runtime ends its auto-refresh tasks but leaves the loaded index queryable.
TEST_F(AutoRefreshTask, DroppingTheRuntimeEndsTheTasksAndKeepsTheIndexes) {
  host(docs_index());
  auto runtime = std::make_unique<runtime::Runtime>();
  ASSERT_TRUE(manager_.load_index(*runtime, "docs", every(5ms)).ok());
  const runtime::Task task = task_of(manager_, "docs");
  runtime.reset();

  // Checked at once, not with ends_in_time: the task has already finished when reset returns.
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(found_ids(manager_), abc());
}

}  // namespace
}  // namespace vesk::test
