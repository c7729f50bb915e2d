/*
 * Defines the Python class IndexManager around a heap-held IndexManagerState, which bundles the
 * core manager, the runtime that background tasks run on and the shared telemetry state. Each
 * method takes a shared borrow of the wrapper, parses its arguments and calls the manager. A
 * ManagerError raised by the manager becomes a RuntimeError. load_index also spawns a one-off load
 * event, and query counts each successful query and starts the flush worker the first time one
 * succeeds. Both of these happen only after the result has been converted.
 */
#include "indexmanager.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "binding/class.hpp"
#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/params.hpp"
#include "models.hpp"
#include "query_support.hpp"
#include "telemetry/report.hpp"

namespace vesk::python {
namespace {

using namespace binding;

// Seconds passed as the polling interval when polling_interval_in_seconds is None, whether or not
// auto_refresh is on.
constexpr std::uint64_t kDefaultPollingInterval = 600;
// top_k for IndexManager.query when it is None, matching top_k=5 in its text signature.
constexpr std::uint64_t kDefaultTopK = 5;

// Every manager failure surfaces as RuntimeError carrying the error's text, whatever kind of error
// it is.
void raise_manager_error(const manager::ManagerError& error) {
  raise(PyExc_RuntimeError, error.to_string());
}

constexpr auto kNewParams = signature("IndexManager.__new__()", required("project_id"),
                                      required("project_key"), defaults_none("base_url"));
// The report target is built first, while project_id, project_key and base_url are still intact,
// because the manager constructors below take them by move. The same optional base_url picks both
// the report endpoint and with_base_url over create.
std::optional<PyIndexManager> make_index_manager(PyObject* args, PyObject* kwargs) {
  std::string project_id, project_key;
  std::optional<std::string> base_url;
  if (!parse_args(kNewParams, args, kwargs, project_id, project_key, base_url)) return std::nullopt;

  telemetry::ReportTarget target{project_id, project_key, telemetry::report_endpoint(base_url),
                                 telemetry::new_session_id(), telemetry::make_report_client()};
  manager::IndexManager core =
      base_url ? manager::IndexManager::with_base_url(std::move(project_id), std::move(project_key),
                                                      std::move(*base_url))
               : manager::IndexManager::create(std::move(project_id), std::move(project_key));
  // The telemetry state is put in a shared_ptr so background tasks can hold their own references
  // to it.
  auto state = std::make_unique<IndexManagerState>(
      std::move(core), std::make_shared<telemetry::TelemetryState>(std::move(target)));
  return PyIndexManager{std::move(state)};
}

constexpr auto kLoadParams = signature("IndexManager.load_index()", required("index_name"),
                                       defaults_none("auto_refresh"),
                                       defaults_none("polling_interval_in_seconds"));
Ref load_index(Object<PyIndexManager>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  IndexManagerState& state = *(*borrowed)->state;
  std::string index_name;
  std::optional<bool> auto_refresh;
  std::optional<std::uint64_t> polling_interval;
  if (!parse_args(kLoadParams, args, kwargs, index_name, auto_refresh, polling_interval)) return {};
  // The third LoadOptions member is left nullopt. For example, load_index("docs") passes
  // auto_refresh false with an interval of 600, and auto_refresh=True with an interval of 0 is
  // refused just below.
  manager::LoadOptions options{auto_refresh.value_or(false),
                               polling_interval.value_or(kDefaultPollingInterval), std::nullopt};
  // A timer cannot run with a period of 0: refused before the name is
  // unloaded or anything is requested.
  if (options.auto_refresh && options.polling_interval_in_seconds == 0) {
    raise(PyExc_ValueError, "polling_interval_in_seconds must be at least 1 when auto_refresh is True");
    return {};
  }

  auto info = state.manager.load_index(state.runtime, index_name, options);
  // A failed load raises before anything is converted or reported.
  if (!info) {
    raise_manager_error(info.error());
    return {};
  }
  // Converting comes before the event, so a failed conversion reports nothing.
  Ref result = to_python(*info);
  if (!result) return {};
  // Reported in the background; nobody waits for it.
  state.runtime.spawn([telemetry = state.telemetry, index_name = std::move(index_name)](std::stop_token stop) {
    // The task owns copies of the telemetry pointer and the index name, so it relies on nothing
    // local to this call.
    telemetry::fire_event(*telemetry, index_name, telemetry::kIndexLoadEvent, std::move(stop));
  });
  return result;
}

// The methods that take only `index_name`: parses it, runs call(manager,
// index_name) and converts its outcome, or raises the manager's error.
template <class Params, class Call, class Convert>
Ref on_index(const Params& params, Object<PyIndexManager>& self, PyObject* args, PyObject* kwargs,
             const Call& call, const Convert& convert) {
  // convert receives the outcome itself, not its value, so each converter dereferences it or, like
  // unload's, ignores it.
  auto borrowed = shared(self);
  if (!borrowed) return {};
  std::string index_name;
  if (!parse_args(params, args, kwargs, index_name)) return {};
  auto outcome = call((*borrowed)->state->manager, index_name);
  if (!outcome) {
    raise_manager_error(outcome.error());
    return {};
  }
  return convert(outcome);
}

constexpr auto kUnloadParams = signature("IndexManager.unload_index()", required("index_name"));
// A successful unload returns None.
Ref unload_index(Object<PyIndexManager>& self, PyObject* args, PyObject* kwargs) {
  return on_index(
      kUnloadParams, self, args, kwargs,
      [](manager::IndexManager& manager, const std::string& name) { return manager.unload_index(name); },
      [](const auto&) { return none(); });
}

constexpr auto kHasParams = signature("IndexManager.has_index()", required("index_name"));
// has_index has no error path: the manager's boolean answer is returned as a Python bool.
Ref has_index(Object<PyIndexManager>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  std::string index_name;
  if (!parse_args(kHasParams, args, kwargs, index_name)) return {};
  return to_py((*borrowed)->state->manager.has_index(index_name));
}

constexpr auto kQueryParams =
    signature("IndexManager.query()", required("index_name"), required("query"),
              required("query_embedding"), defaults_none("top_k"), defaults_none("alpha"),
              defaults_none("filter"));
// Unlike Index.query, top_k may be None and then becomes 5; alpha falls back to kDefaultAlpha. The
// filter is parsed before the manager is asked, so a bad filter raises without a query running.
Ref query(Object<PyIndexManager>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  IndexManagerState& state = *(*borrowed)->state;
  std::string index_name, text;
  QueryVector query_embedding;
  std::optional<std::uint64_t> top_k;
  std::optional<float> alpha;
  ObjectRef filter;
  if (!parse_args(kQueryParams, args, kwargs, index_name, text, query_embedding, top_k, alpha, filter))
    return {};
  std::optional<models::MetadataFilter> core_filter;
  if (!parse_query_filter(filter, core_filter)) return {};

  auto result = state.manager.query(index_name, text,
                                    std::optional<std::vector<float>>(std::move(query_embedding.values)),
                                    top_k.value_or(kDefaultTopK), alpha.value_or(kDefaultAlpha), core_filter);
  if (!result) {
    raise_manager_error(result.error());
    return {};
  }
  Ref converted = to_python(std::move(*result));
  if (!converted) return {};

  // Only a query that succeeded and converted is counted.
  telemetry::count_query(*state.telemetry);
  if (!state.flush_worker.started()) {  // no callback to build on every query
    // The callback ignores its bool argument and hands its stop token to send_telemetry, and it
    // runs on the state's runtime.
    state.flush_worker.ensure_started(state.runtime, [telemetry = state.telemetry](bool, std::stop_token stop) {
      telemetry::send_telemetry(*telemetry, std::move(stop));
    });
  }
  return converted;
}

constexpr auto kRefreshParams = signature("IndexManager.refresh_index()", required("index_name"));
Ref refresh_index(Object<PyIndexManager>& self, PyObject* args, PyObject* kwargs) {
  return on_index(
      kRefreshParams, self, args, kwargs,
      [](manager::IndexManager& manager, const std::string& name) { return manager.refresh_index(name); },
      [](auto& refreshed) {
        // refreshed is this call's own outcome and is not used again, so its strings are moved
        // into the Python result.
        return make_refresh_result(std::move(refreshed->index_name), std::move(refreshed->previous_updated_at),
                                   std::move(refreshed->new_updated_at), refreshed->was_updated);
      });
}

constexpr auto kInfoParams = signature("IndexManager.get_index_info()", required("index_name"));
Ref get_index_info(Object<PyIndexManager>& self, PyObject* args, PyObject* kwargs) {
  return on_index(
      kInfoParams, self, args, kwargs,
      [](manager::IndexManager& manager, const std::string& name) { return manager.get_index_info(name); },
      [](const auto& info) { return to_python(*info); });
}

// The text signatures show the defaults the parsing applies: auto_refresh False, an interval of
// 600 and top_k 5.
PyMethodDef index_manager_methods[] = {
    method<PyIndexManager, &load_index>(
        "load_index",
        "load_index($self, index_name, auto_refresh=False, polling_interval_in_seconds=600)\n--\n\n"
        "Loads an index from the cloud into memory.\n"
        "If the index is already loaded, it will be reloaded (stops any existing polling).\n"
        "Optionally enables auto-refresh polling via options."),
    method<PyIndexManager, &unload_index>("unload_index", "unload_index($self, index_name)\n--\n\n"),
    method<PyIndexManager, &has_index>("has_index", "has_index($self, index_name)\n--\n\n"),
    method<PyIndexManager, &query>(
        "query", "query($self, index_name, query, query_embedding, top_k=5, alpha=0.8, filter=None)\n--\n\n"),
    method<PyIndexManager, &refresh_index>("refresh_index",
                                           "refresh_index($self, index_name)\n--\n\n"
                                           "Forces an immediate refresh of an index from the cloud."),
    method<PyIndexManager, &get_index_info>("get_index_info", "get_index_info($self, index_name)\n--\n\n"),
    {},
};

}  // namespace

// No property table is given: IndexManager exposes only methods, constructed through
// make_index_manager.
bool register_index_manager(ModuleBuilder& module) {
  return module.add_class<PyIndexManager>({"builtins.IndexManager",
                                           "IndexManager(project_id, project_key, base_url=None)\n--\n\n",
                                           &construct<PyIndexManager, make_index_manager>,
                                           index_manager_methods, nullptr}) != nullptr;
}

}  // namespace vesk::python
