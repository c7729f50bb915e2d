/*
 * Implements the SessionIndex methods and the read-only PushIndexResult record. Each method parses
 * its arguments first, then borrows the object: add_docs, delete_docs and load_index take an
 * exclusive borrow, while get_docs, query and push_index take a shared one. The borrow ends before
 * results are converted to Python and before usage is counted. add_docs and query count usage into
 * the shared report state and start the flush worker on the first counted call. push_index sends
 * what was counted synchronously, then reports the push on the session's runtime without waiting.
 */
#include "sessionindex.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

void ensure_flush_worker(SessionIndexState& state) {
  if (state.flush_worker.started()) return;  // no callback to build on every counted call
  // The worker runs on the session's own runtime. The lambda holds its own copy of the shared
  // pointer, so the report state lives as long as the callback does.
  state.flush_worker.ensure_started(state.runtime, [shared = state.shared](bool final, std::stop_token stop) {
    session::send_telemetry(*shared, final, std::move(stop));
  });
}

constexpr auto kNewParams = signature("SessionIndex.__new__()", required("name"), required("model_id"),
                                      required("project_id"), required("project_key"));
// Builds the native value behind SessionIndex(...). Gives nullopt with a Python error set when the
// arguments do not parse, and raises ValueError with the core's text when the core refuses to
// create the session.
std::optional<PySessionIndex> make_session_index(PyObject* args, PyObject* kwargs) {
  std::string name, model_id, project_id, project_key;
  if (!parse_args(kNewParams, args, kwargs, name, model_id, project_id, project_key)) return std::nullopt;

  std::string endpoint = telemetry::report_endpoint(std::nullopt);
  http::Client report_client = telemetry::make_report_client();
  auto core = session::SessionIndex::create(name, model_id, project_id, project_key);
  if (!core) {
    raise(PyExc_ValueError, core.error().to_string());
    return std::nullopt;
  }
  // The project id, key and names are moved in only here, after create has read them. Every new
  // instance gets a fresh session id for its reports.
  auto shared = std::make_shared<session::SharedState>(
      telemetry::ReportTarget{std::move(project_id), std::move(project_key), std::move(endpoint),
                              telemetry::new_session_id(), std::move(report_client)},
      std::move(name), std::move(model_id));
  return PySessionIndex{std::make_unique<SessionIndexState>(std::move(core).value(), std::move(shared))};
}

constexpr auto kAddParams = signature("SessionIndex.add_docs()", required("docs"), required("embeddings"),
                                      defaults_none("options"));
// Returns the pair (added, updated). Conversion and the token estimate happen outside the borrow,
// and usage is counted only after the core accepted the documents.
Ref add_docs(Object<PySessionIndex>& self, PyObject* args, PyObject* kwargs) {
  std::vector<PyDocumentInfo> docs;
  std::vector<std::vector<float>> embeddings;
  std::optional<PyAddDocumentsOptions> options;
  if (!parse_args(kAddParams, args, kwargs, docs, embeddings, options)) return {};
  std::vector<models::DocumentInfo> documents = take_core_documents(std::move(docs));
  std::optional<models::AddDocumentsOptions> core_options;
  if (options) core_options = to_core(*options);
  // Both figures are taken here because documents is moved into the session below and cannot be
  // read afterwards.
  const auto passed = static_cast<std::uint64_t>(documents.size());
  const std::uint64_t tokens = session::estimate_tokens(documents);

  index::AddCounts counts;
  {
    // The borrow is exclusive because the add changes the session. When it cannot be taken, the
    // method returns with the borrow's error.
    auto borrowed = exclusive(self);
    if (!borrowed) return {};
    auto added = (*borrowed)->state->session.add_docs(std::move(documents), std::move(embeddings), core_options);
    if (!added) {
      raise(PyExc_ValueError, added.error());
      return {};
    }
    counts = *added;
  }
  // The block above has already ended the borrow. Per the header, only session is guarded by the
  // flag, so shared and the worker are reached here without one.
  SessionIndexState& state = *self.value.state;
  // A refused add returned earlier, so only successful adds reach the usage count.
  session::count_add(*state.shared, passed, tokens);
  ensure_flush_worker(state);
  return to_py(std::pair<std::uint64_t, std::uint64_t>(counts.added, counts.updated));
}

constexpr auto kDeleteParams = signature("SessionIndex.delete_docs()", required("doc_ids"));
// Removing documents changes the session, so this needs an exclusive borrow. The core's answer is
// converted as it is.
Ref delete_docs(Object<PySessionIndex>& self, PyObject* args, PyObject* kwargs) {
  std::vector<std::string> doc_ids;
  if (!parse_args(kDeleteParams, args, kwargs, doc_ids)) return {};
  auto borrowed = exclusive(self);
  if (!borrowed) return {};
  return to_py((*borrowed)->state->session.delete_docs(doc_ids));
}

constexpr auto kGetParams = signature("SessionIndex.get_docs()", defaults_none("options"));
// The documents are moved out while the shared borrow is held. The Python list is built only after
// the block has released it.
Ref get_docs(Object<PySessionIndex>& self, PyObject* args, PyObject* kwargs) {
  std::optional<PyGetDocumentsOptions> options;
  if (!parse_args(kGetParams, args, kwargs, options)) return {};
  std::optional<models::GetDocumentsOptions> core_options;
  if (options) core_options = to_core(*options);
  std::vector<models::DocumentInfo> documents;
  {
    auto borrowed = shared(self);
    if (!borrowed) return {};
    documents = (*borrowed)->state->session.get_docs(core_options);
  }
  return to_python(documents);
}

constexpr auto kQueryParams = signature("SessionIndex.query()", required("query"), required("top_k"),
                                        required("query_embedding"), defaults_none("alpha"), defaults_none("filter"));
// The result is wrapped in an optional so that it can be declared before the borrow's block and
// assigned inside it. Usage is counted only when both the query and the conversion succeed.
Ref query(Object<PySessionIndex>& self, PyObject* args, PyObject* kwargs) {
  std::string text;
  std::uint64_t top_k = 0;
  QueryVector query_embedding;
  std::optional<float> alpha;
  ObjectRef filter;
  if (!parse_args(kQueryParams, args, kwargs, text, top_k, query_embedding, alpha, filter)) return {};
  // Parsed before the session is touched: Python code the parse runs may use
  // this object.
  std::optional<models::MetadataFilter> core_filter;
  if (!parse_query_filter(filter, core_filter)) return {};

  std::optional<Result<models::SearchResult, std::string>> result;
  {
    auto borrowed = shared(self);
    if (!borrowed) return {};
    // A missing alpha becomes kDefaultAlpha (0.8). The vector's values are moved into the core
    // rather than copied.
    result = (*borrowed)->state->session.query(text, top_k, std::move(query_embedding.values),
                                                alpha.value_or(kDefaultAlpha), core_filter);
  }
  if (!*result) {
    raise(PyExc_ValueError, result->error());
    return {};
  }
  // to_python empties the hits of the result. On failure it has already set the Python error, and
  // the query is then not counted.
  Ref converted = to_python(std::move(**result));
  if (!converted) return {};
  SessionIndexState& state = *self.value.state;
  session::count_query(*state.shared);
  ensure_flush_worker(state);
  return converted;
}

constexpr auto kLoadParams = signature("SessionIndex.load_index()", required("index_name"));
Ref load_index(Object<PySessionIndex>& self, PyObject* args, PyObject* kwargs) {
  std::string index_name;
  if (!parse_args(kLoadParams, args, kwargs, index_name)) return {};
  // Held across the whole network wait.
  auto borrowed = exclusive(self);
  if (!borrowed) return {};
  SessionIndexState& state = *(*borrowed)->state;
  // The load runs on the session's own runtime. Any failure becomes a RuntimeError carrying the
  // core's error text.
  auto loaded = state.session.load_index(state.runtime, index_name);
  if (!loaded) {
    raise(PyExc_RuntimeError, loaded.error().to_string());
    return {};
  }
  return to_py(*loaded);
}

constexpr auto kPushParams = signature("SessionIndex.push_index()");
Ref push_index(Object<PySessionIndex>& self, PyObject* args, PyObject* kwargs) {
  if (!parse_args(kPushParams, args, kwargs)) return {};
  // The state is read without a borrow: the report state and the runtime are not guarded by the
  // object's flag.
  SessionIndexState& state = *self.value.state;
  // Whatever the push then does, what was counted goes out first.
  session::send_telemetry(*state.shared, true);

  std::optional<Result<session::PushIndexResult, session::SessionError>> pushed;
  {
    auto borrowed = shared(self);
    if (!borrowed) return {};
    // The push only needs read access to the session, so a shared borrow is enough.
    pushed = (*borrowed)->state->session.push_index();
  }
  if (!*pushed) {
    raise(PyExc_RuntimeError, pushed->error().to_string());
    return {};
  }
  session::PushIndexResult& result = **pushed;
  // Reported in the background; nobody waits for it.
  state.runtime.spawn([shared = state.shared, documents = result.doc_count](std::stop_token stop) {
    session::fire_event(*shared, session::kPushEvent, {.docs_embedded = documents}, std::move(stop));
  });
  // The texts are moved out of the core result. doc_count is a plain integer, and the lambda above
  // already holds its own copy.
  return Class<PyPushIndexResult>::create(PyPushIndexResult{std::move(result.job_id), std::move(result.index_name),
                                                            std::move(result.status), result.doc_count});
}

Ref get_doc_count(const PySessionIndex& self) { return to_py(self.state->session.index().doc_count()); }
Ref get_name(const PySessionIndex& self) { return to_py(self.state->session.name()); }

// Each docstring begins with a signature line ending in "--" followed by a blank line, which
// CPython turns into the method's __text_signature__.
PyMethodDef session_index_methods[] = {
    method<PySessionIndex, &add_docs>("add_docs", "add_docs($self, docs, embeddings, options=None)\n--\n\n"),
    method<PySessionIndex, &delete_docs>("delete_docs", "delete_docs($self, doc_ids)\n--\n\n"),
    method<PySessionIndex, &get_docs>("get_docs", "get_docs($self, options=None)\n--\n\n"),
    method<PySessionIndex, &query>("query",
                                   "query($self, query, top_k, query_embedding, alpha=None, filter=None)\n--\n\n"),
    method<PySessionIndex, &load_index>("load_index", "load_index($self, index_name)\n--\n\n"),
    method<PySessionIndex, &push_index>("push_index", "push_index($self)\n--\n\n"),
    {},
};

PyGetSetDef session_index_properties[] = {
    readonly_property<PySessionIndex, &get_doc_count>("doc_count"),
    readonly_property<PySessionIndex, &get_name>("name"),
    {},
};

PyGetSetDef push_result_properties[] = {
    readonly_field<PyPushIndexResult, &PyPushIndexResult::job_id>("job_id"),
    readonly_field<PyPushIndexResult, &PyPushIndexResult::index_name>("index_name"),
    readonly_field<PyPushIndexResult, &PyPushIndexResult::doc_count>("doc_count"),
    readonly_field<PyPushIndexResult, &PyPushIndexResult::status>("status"),
    {},
};

// The texts go in as they are, without escaping.
std::string push_result_repr(const PyPushIndexResult& r) {
  // For example, job_id j1, index_name docs, doc_count 3 and status queued give
  // PushIndexResult(job_id='j1', index_name='docs', doc_count=3, status='queued').
  return "PushIndexResult(job_id='" + r.job_id + "', index_name='" + r.index_name +
         "', doc_count=" + std::to_string(r.doc_count) + ", status='" + r.status + "')";
}

}  // namespace

// Because of the &&, PushIndexResult is added only if SessionIndex was added. PushIndexResult is
// registered with no constructor and no methods, so its values come from push_index.
bool register_session_index(ModuleBuilder& module) {
  return module.add_class<PySessionIndex>({"builtins.SessionIndex",
                                           "SessionIndex(name, model_id, project_id, project_key)\n--\n\n",
                                           &construct<PySessionIndex, make_session_index>, session_index_methods,
                                           session_index_properties}) != nullptr &&
         module.add_class<PyPushIndexResult>({"builtins.PushIndexResult", "", nullptr, nullptr,
                                              push_result_properties,
                                              &call_repr<PyPushIndexResult, &push_result_repr>}) != nullptr;
}

}  // namespace vesk::python
