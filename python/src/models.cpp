/*
 * Defines the Python classes for the shared data models and the conversions between them and the
 * core records. Each constructor parses its arguments into a default struct, so any argument given
 * as defaults_none or defaults_value keeps the struct's own default. register_models adds the
 * classes in a fixed order and then adds the IndexStatusValues dict. Most from_core overloads copy
 * out of const core records. take_core_documents and to_python(SearchResult&&) move instead, so
 * the records they receive are left moved-from.
 */
#include "models.hpp"

#include <utility>

#include "binding/class.hpp"
#include "binding/convert.hpp"
#include "binding/params.hpp"

namespace vesk::python {
namespace {

using namespace binding;

// Constructors: parse into a default value, whose fields hold the defaults.

constexpr auto kModelRefParams = signature("ModelRef.__new__()", required("id"), required("version"));
// Both arguments are required; parse order must follow the signature.
std::optional<PyModelRef> make_model_ref(PyObject* args, PyObject* kwargs) {
  PyModelRef v;
  if (!parse_args(kModelRefParams, args, kwargs, v.id, v.version)) return std::nullopt;
  return v;
}

constexpr auto kIndexStatusParams = signature("IndexStatus.__new__()", required("value"));
// `value` is stored as given, with no check against the IndexStatus constants.
std::optional<PyIndexStatus> make_index_status(PyObject* args, PyObject* kwargs) {
  PyIndexStatus v;
  if (!parse_args(kIndexStatusParams, args, kwargs, v.value)) return std::nullopt;
  return v;
}

constexpr auto kIndexInfoParams =
    signature("IndexInfo.__new__()", required("id"), required("name"), required("version"), required("status"),
              required("doc_count"), required("created_at"), required("updated_at"), required("model"));
// Eight outputs in signature order; swapping two of the same type would compile but mislabel
// fields.
std::optional<PyIndexInfo> make_index_info(PyObject* args, PyObject* kwargs) {
  PyIndexInfo v;
  if (!parse_args(kIndexInfoParams, args, kwargs, v.id, v.name, v.version, v.status, v.doc_count, v.created_at,
                  v.updated_at, v.model))
    return std::nullopt;
  return v;
}

constexpr auto kDocumentInfoParams = signature("DocumentInfo.__new__()", required("id"), required("text"),
                                               defaults_none("metadata"), defaults_none("embedding"));
// metadata and embedding stay empty unless passed.
std::optional<PyDocumentInfo> make_document_info(PyObject* args, PyObject* kwargs) {
  PyDocumentInfo v;
  if (!parse_args(kDocumentInfoParams, args, kwargs, v.id, v.text, v.metadata, v.embedding)) return std::nullopt;
  return v;
}

constexpr auto kQueryResultDocumentInfoParams =
    signature("QueryResultDocumentInfo.__new__()", required("id"), required("text"), defaults_none("metadata"),
              defaults_value("score"));
// score uses defaults_value, so omitting it keeps the struct's default; the registered docstring
// gives it as 0.0.
std::optional<PyQueryResultDocumentInfo> make_query_result_document_info(PyObject* args, PyObject* kwargs) {
  PyQueryResultDocumentInfo v;
  if (!parse_args(kQueryResultDocumentInfoParams, args, kwargs, v.id, v.text, v.metadata, v.score))
    return std::nullopt;
  return v;
}

constexpr auto kSearchResultParams = signature("SearchResult.__new__()", required("docs"), required("query"),
                                               defaults_none("index_name"), defaults_none("time_taken_ms"));
// index_name and time_taken_ms stay None unless passed.
std::optional<PySearchResult> make_search_result(PyObject* args, PyObject* kwargs) {
  PySearchResult v;
  if (!parse_args(kSearchResultParams, args, kwargs, v.docs, v.query, v.index_name, v.time_taken_ms))
    return std::nullopt;
  return v;
}

constexpr auto kQueryOptionsParams = signature("QueryOptions.__new__()", defaults_none("embedding"),
                                               defaults_none("top_k"), defaults_none("alpha"), defaults_none("filter"));
// Every option defaults to None, so QueryOptions() sets nothing.
std::optional<PyQueryOptions> make_query_options(PyObject* args, PyObject* kwargs) {
  PyQueryOptions v;
  if (!parse_args(kQueryOptionsParams, args, kwargs, v.embedding, v.top_k, v.alpha, v.filter)) return std::nullopt;
  return v;
}

constexpr auto kAddDocumentsOptionsParams = signature("AddDocumentsOptions.__new__()", defaults_value("upsert"));
// upsert uses defaults_value, so omitting it keeps the struct default, which the docstring gives
// as True.
std::optional<PyAddDocumentsOptions> make_add_documents_options(PyObject* args, PyObject* kwargs) {
  PyAddDocumentsOptions v;
  if (!parse_args(kAddDocumentsOptionsParams, args, kwargs, v.upsert)) return std::nullopt;
  return v;
}

constexpr auto kGetDocumentsOptionsParams = signature("GetDocumentsOptions.__new__()", defaults_none("doc_ids"));
// doc_ids defaults to None, which to_core passes on unchanged.
std::optional<PyGetDocumentsOptions> make_get_documents_options(PyObject* args, PyObject* kwargs) {
  PyGetDocumentsOptions v;
  if (!parse_args(kGetDocumentsOptionsParams, args, kwargs, v.doc_ids)) return std::nullopt;
  return v;
}

constexpr auto kSerializedIndexParams =
    signature("SerializedIndex.__new__()", required("name"), required("version"), required("model"),
              required("dimension"), required("embeddings"), required("doc_ids"));
// All six fields are required; the dimension is not checked against the embeddings here.
std::optional<PySerializedIndex> make_serialized_index(PyObject* args, PyObject* kwargs) {
  PySerializedIndex v;
  if (!parse_args(kSerializedIndexParams, args, kwargs, v.name, v.version, v.model, v.dimension, v.embeddings,
                  v.doc_ids))
    return std::nullopt;
  return v;
}

constexpr auto kRefreshResultParams =
    signature("RefreshResult.__new__()", required("index_name"), required("previous_updated_at"),
              required("new_updated_at"), required("was_updated"));
// Unlike make_refresh_result at the end of this file, this returns the parsed struct for the
// constructor wrapper rather than a Python object.
std::optional<PyRefreshResult> make_refresh_result_value(PyObject* args, PyObject* kwargs) {
  PyRefreshResult v;
  if (!parse_args(kRefreshResultParams, args, kwargs, v.index_name, v.previous_updated_at, v.new_updated_at,
                  v.was_updated))
    return std::nullopt;
  return v;
}

// Property tables (zero-terminated; CPython keeps pointers into them).

PyGetSetDef model_ref_properties[] = {
    field<PyModelRef, &PyModelRef::id>("id"),
    field<PyModelRef, &PyModelRef::version>("version"),
    {},
};

// Writable, so a Python IndexStatus can be changed after construction.
PyGetSetDef index_status_properties[] = {
    field<PyIndexStatus, &PyIndexStatus::value>("value"),
    {},
};

// Only `status` carries a docstring, because the field holds a plain string rather than an
// IndexStatus.
PyGetSetDef index_info_properties[] = {
    field<PyIndexInfo, &PyIndexInfo::id>("id"),
    field<PyIndexInfo, &PyIndexInfo::name>("name"),
    field<PyIndexInfo, &PyIndexInfo::version>("version"),
    field<PyIndexInfo, &PyIndexInfo::status>("status", "Stored as string; see PyIndexStatus for constants."),
    field<PyIndexInfo, &PyIndexInfo::doc_count>("doc_count"),
    field<PyIndexInfo, &PyIndexInfo::created_at>("created_at"),
    field<PyIndexInfo, &PyIndexInfo::updated_at>("updated_at"),
    field<PyIndexInfo, &PyIndexInfo::model>("model"),
    {},
};

// All four document fields are writable from Python.
PyGetSetDef document_info_properties[] = {
    field<PyDocumentInfo, &PyDocumentInfo::id>("id"),
    field<PyDocumentInfo, &PyDocumentInfo::text>("text"),
    field<PyDocumentInfo, &PyDocumentInfo::metadata>("metadata"),
    field<PyDocumentInfo, &PyDocumentInfo::embedding>("embedding"),
    {},
};

// All fields of QueryResultDocumentInfo are writable from Python.
PyGetSetDef query_result_document_info_properties[] = {
    field<PyQueryResultDocumentInfo, &PyQueryResultDocumentInfo::id>("id"),
    field<PyQueryResultDocumentInfo, &PyQueryResultDocumentInfo::text>("text"),
    field<PyQueryResultDocumentInfo, &PyQueryResultDocumentInfo::metadata>("metadata"),
    field<PyQueryResultDocumentInfo, &PyQueryResultDocumentInfo::score>("score"),
    {},
};

// SearchResult exposes all four fields as writable properties.
PyGetSetDef search_result_properties[] = {
    field<PySearchResult, &PySearchResult::docs>("docs"),
    field<PySearchResult, &PySearchResult::query>("query"),
    field<PySearchResult, &PySearchResult::index_name>("index_name"),
    field<PySearchResult, &PySearchResult::time_taken_ms>("time_taken_ms"),
    {},
};

// Each option is writable after construction, matching the constructor's four None defaults.
PyGetSetDef query_options_properties[] = {
    field<PyQueryOptions, &PyQueryOptions::embedding>("embedding"),
    field<PyQueryOptions, &PyQueryOptions::top_k>("top_k"),
    field<PyQueryOptions, &PyQueryOptions::alpha>("alpha"),
    field<PyQueryOptions, &PyQueryOptions::filter>("filter"),
    {},
};

// Writable, like the constructor argument of the same name.
PyGetSetDef add_documents_options_properties[] = {
    field<PyAddDocumentsOptions, &PyAddDocumentsOptions::upsert>("upsert"),
    {},
};

// doc_ids can be set to None again after construction.
PyGetSetDef get_documents_options_properties[] = {
    field<PyGetDocumentsOptions, &PyGetDocumentsOptions::doc_ids>("doc_ids"),
    {},
};

// All six fields stay writable, even those required by the constructor.
PyGetSetDef serialized_index_properties[] = {
    field<PySerializedIndex, &PySerializedIndex::name>("name"),
    field<PySerializedIndex, &PySerializedIndex::version>("version"),
    field<PySerializedIndex, &PySerializedIndex::model>("model"),
    field<PySerializedIndex, &PySerializedIndex::dimension>("dimension"),
    field<PySerializedIndex, &PySerializedIndex::embeddings>("embeddings"),
    field<PySerializedIndex, &PySerializedIndex::doc_ids>("doc_ids"),
    {},
};

// RefreshResult can be constructed from Python, but its fields cannot be changed afterwards.
PyGetSetDef refresh_result_properties[] = {
    readonly_field<PyRefreshResult, &PyRefreshResult::index_name>("index_name"),
    readonly_field<PyRefreshResult, &PyRefreshResult::previous_updated_at>("previous_updated_at"),
    readonly_field<PyRefreshResult, &PyRefreshResult::new_updated_at>("new_updated_at"),
    readonly_field<PyRefreshResult, &PyRefreshResult::was_updated>("was_updated"),
    {},
};

// Each name serves as both the attribute name and its str value, so IndexStatus.Ready == "Ready".
constexpr std::string_view kStatusNames[] = {"NotStarted", "Building", "Ready", "Failed"};

// Adds IndexStatus and one class attribute per name in kStatusNames.
bool register_index_status(ModuleBuilder& module) {
  PyTypeObject* type = module.add_class<PyIndexStatus>(
      {"builtins.IndexStatus", "IndexStatus(value)\n--\n\n", &construct<PyIndexStatus, make_index_status>, nullptr,
       index_status_properties});
  if (!type) return false;
  for (std::string_view name : kStatusNames) {
    // set_class_attribute takes a C string, and a string_view need not end in NUL, so a terminated
    // copy is made.
    std::string key(name);
    if (!set_class_attribute(type, key.c_str(), to_py(name))) return false;
  }
  return true;
}

bool register_index_status_values(ModuleBuilder& module) {
  // Ref::steal owns the new dict; allocation failure leaves it empty and registration stops.
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return false;
  for (std::string_view name : kStatusNames) {
    // Two separate str objects with equal text, so the dict maps each name to itself, e.g. "Ready"
    // to "Ready".
    Ref key = to_py(name), value = to_py(name);
    // PyDict_SetItem does not steal, so both Refs still drop their references at the end of each
    // pass.
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return false;
  }
  // Ownership of the dict is moved to add_object.
  return module.add_object("IndexStatusValues", std::move(dict));
}

// Converts every item in order into a new vector, reserving its size once up front.
template <class In, class Out, class F>
std::vector<Out> map_all(const std::vector<In>& items, F convert) {
  std::vector<Out> out;
  out.reserve(items.size());
  for (const In& item : items) out.push_back(convert(item));
  return out;
}

}  // namespace

// Order matters only for failure: the && chain stops at the first class that fails, and
// IndexStatusValues comes last.
bool register_models(ModuleBuilder& module) {
  return module.add_class<PyModelRef>({"builtins.ModelRef", "ModelRef(id, version)\n--\n\n",
                                       &construct<PyModelRef, make_model_ref>, nullptr, model_ref_properties}) &&
         register_index_status(module) &&
         module.add_class<PyIndexInfo>(
             {"builtins.IndexInfo",
              "IndexInfo(id, name, version, status, doc_count, created_at, updated_at, model)\n--\n\n",
              &construct<PyIndexInfo, make_index_info>, nullptr, index_info_properties}) &&
         module.add_class<PyDocumentInfo>({"builtins.DocumentInfo",
                                           "DocumentInfo(id, text, metadata=None, embedding=None)\n--\n\n",
                                           &construct<PyDocumentInfo, make_document_info>, nullptr,
                                           document_info_properties}) &&
         module.add_class<PyQueryResultDocumentInfo>(
             {"builtins.QueryResultDocumentInfo",
              "QueryResultDocumentInfo(id, text, metadata=None, score=0.0)\n--\n\n",
              &construct<PyQueryResultDocumentInfo, make_query_result_document_info>, nullptr,
              query_result_document_info_properties}) &&
         module.add_class<PySearchResult>({"builtins.SearchResult",
                                           "SearchResult(docs, query, index_name=None, time_taken_ms=None)\n--\n\n",
                                           &construct<PySearchResult, make_search_result>, nullptr,
                                           search_result_properties}) &&
         module.add_class<PyQueryOptions>(
             {"builtins.QueryOptions", "QueryOptions(embedding=None, top_k=None, alpha=None, filter=None)\n--\n\n",
              &construct<PyQueryOptions, make_query_options>, nullptr, query_options_properties}) &&
         module.add_class<PyAddDocumentsOptions>({"builtins.AddDocumentsOptions",
                                                  "AddDocumentsOptions(upsert=True)\n--\n\n",
                                                  &construct<PyAddDocumentsOptions, make_add_documents_options>,
                                                  nullptr, add_documents_options_properties}) &&
         module.add_class<PyGetDocumentsOptions>({"builtins.GetDocumentsOptions",
                                                  "GetDocumentsOptions(doc_ids=None)\n--\n\n",
                                                  &construct<PyGetDocumentsOptions, make_get_documents_options>,
                                                  nullptr, get_documents_options_properties}) &&
         module.add_class<PySerializedIndex>(
             {"builtins.SerializedIndex",
              "SerializedIndex(name, version, model, dimension, embeddings, doc_ids)\n--\n\n",
              &construct<PySerializedIndex, make_serialized_index>, nullptr, serialized_index_properties}) &&
         module.add_class<PyRefreshResult>(
             {"builtins.RefreshResult",
              "RefreshResult(index_name, previous_updated_at, new_updated_at, was_updated)\n--\n\n",
              &construct<PyRefreshResult, make_refresh_result_value>, nullptr, refresh_result_properties}) &&
         register_index_status_values(module);
}

PyModelRef from_core(const models::ModelRef& model) { return {model.id, model.version}; }

PyIndexInfo from_core(const models::IndexInfo& info) {
  // The core status enum is stored as its string through models::to_string; the nested model is
  // converted with from_core.
  return {info.id,        info.name,       info.version,           std::string(models::to_string(info.status)),
          info.doc_count, info.created_at, info.updated_at, from_core(info.model)};
}

// All four fields are copied, so the core record stays intact.
PyDocumentInfo from_core(const models::DocumentInfo& doc) { return {doc.id, doc.text, doc.metadata, doc.embedding}; }

PySerializedIndex from_core(const models::SerializedIndex& index) {
  // Embeddings and doc_ids are copied in full from the const index.
  return {index.name, index.version, from_core(index.model), index.dimension, index.embeddings, index.doc_ids};
}

models::ModelRef to_core(const PyModelRef& model) { return {model.id, model.version}; }

models::GetDocumentsOptions to_core(const PyGetDocumentsOptions& options) { return {options.doc_ids}; }

models::AddDocumentsOptions to_core(const PyAddDocumentsOptions& options) { return {options.upsert}; }

// Consumes the caller's vector: each field is moved out, so the PyDocumentInfo elements are left
// moved-from and must not be read again.
std::vector<models::DocumentInfo> take_core_documents(std::vector<PyDocumentInfo>&& docs) {
  std::vector<models::DocumentInfo> out;
  out.reserve(docs.size());
  for (PyDocumentInfo& doc : docs) {
    out.push_back({std::move(doc.id), std::move(doc.text), std::move(doc.metadata), std::move(doc.embedding)});
  }
  return out;
}

Ref to_python(const models::IndexInfo& info) { return Class<PyIndexInfo>::create(from_core(info)); }

Ref to_python(const std::vector<models::IndexInfo>& infos) {
  // Each record is first copied into a PyIndexInfo, then to_py converts the whole vector.
  return to_py(map_all<models::IndexInfo, PyIndexInfo>(infos, [](const auto& info) { return from_core(info); }));
}

Ref to_python(const models::DocumentInfo& doc) { return Class<PyDocumentInfo>::create(from_core(doc)); }

Ref to_python(const std::vector<models::DocumentInfo>& docs) {
  return to_py(map_all<models::DocumentInfo, PyDocumentInfo>(docs, [](const auto& doc) { return from_core(doc); }));
}

// Takes the result by rvalue and moves each hit's strings and metadata; score is copied.
Ref to_python(models::SearchResult&& result) {
  PySearchResult out;
  out.docs.reserve(result.docs.size());
  for (models::QueryResultDocumentInfo& hit : result.docs)
    out.docs.push_back({std::move(hit.id), std::move(hit.text), std::move(hit.metadata), hit.score});
  out.query = std::move(result.query);
  out.index_name = std::move(result.index_name);
  // time_taken_ms is copied as is, including when empty.
  out.time_taken_ms = result.time_taken_ms;
  return Class<PySearchResult>::create(std::move(out));
}

Ref to_python(const models::SerializedIndex& index) { return Class<PySerializedIndex>::create(from_core(index)); }

// Builds a RefreshResult directly from C++ values, without parsing Python arguments.
Ref make_refresh_result(std::string index_name, std::string previous_updated_at, std::string new_updated_at,
                        bool was_updated) {
  return Class<PyRefreshResult>::create(PyRefreshResult{std::move(index_name), std::move(previous_updated_at),
                                                        std::move(new_updated_at), was_updated});
}

}  // namespace vesk::python
