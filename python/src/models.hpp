#pragma once
// The plain data classes of the module and their conversions to and from the
// core records. Each Py* struct is the native content of one Python class.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/module_builder.hpp"
#include "binding/ref.hpp"
#include "models/records.hpp"
#include "models/serialized_index.hpp"

namespace vesk::python {

using Metadata = vesk::models::Metadata;
using Embedding = vesk::models::Embedding;

struct PyModelRef {
  static constexpr std::string_view kTypePath = "vesk_core::models::PyModelRef";
  std::string id;
  std::string version;
};

struct PyIndexStatus {
  static constexpr std::string_view kTypePath = "vesk_core::models::PyIndexStatus";
  std::string value;
};

struct PyIndexInfo {
  static constexpr std::string_view kTypePath = "vesk_core::models::PyIndexInfo";
  std::string id;
  std::string name;
  std::string version;
  std::string status;
  std::uint64_t doc_count = 0;
  std::string created_at;
  std::string updated_at;
  PyModelRef model;
};

struct PyDocumentInfo {
  static constexpr std::string_view kTypePath = "vesk_core::models::PyDocumentInfo";
  std::string id;
  std::string text;
  std::optional<Metadata> metadata;
  std::optional<Embedding> embedding;
};

struct PyQueryResultDocumentInfo {
  static constexpr std::string_view kTypePath = "vesk_core::models::PyQueryResultDocumentInfo";
  std::string id;
  std::string text;
  std::optional<Metadata> metadata;
  float score = 0.0f;
};

struct PySearchResult {
  static constexpr std::string_view kTypePath = "vesk_core::models::PySearchResult";
  std::vector<PyQueryResultDocumentInfo> docs;
  std::string query;
  std::optional<std::string> index_name;
  std::optional<std::uint64_t> time_taken_ms;
};

struct PyQueryOptions {
  static constexpr std::string_view kTypePath = "vesk_core::models::PyQueryOptions";
  std::optional<Embedding> embedding;
  std::optional<std::uint64_t> top_k;
  std::optional<float> alpha;
  binding::ObjectRef filter;  // the very object given; empty for None

  int traverse(visitproc visit, void* arg) const { return filter.traverse(visit, arg); }
  void clear_references() { filter.clear(); }
};

struct PyAddDocumentsOptions {
  static constexpr std::string_view kTypePath = "vesk_core::models::PyAddDocumentsOptions";
  bool upsert = true;
};

struct PyGetDocumentsOptions {
  static constexpr std::string_view kTypePath = "vesk_core::models::PyGetDocumentsOptions";
  std::optional<std::vector<std::string>> doc_ids;
};

struct PySerializedIndex {
  static constexpr std::string_view kTypePath = "vesk_core::models::PySerializedIndex";
  std::string name;
  std::string version;
  PyModelRef model;
  std::uint64_t dimension = 0;
  std::vector<std::vector<float>> embeddings;
  std::vector<std::string> doc_ids;
};

struct PyRefreshResult {
  static constexpr std::string_view kTypePath = "vesk_core::models::PyRefreshResult";
  std::string index_name;
  std::string previous_updated_at;
  std::string new_updated_at;
  bool was_updated = false;
};

// Adds the eleven classes and then the dict IndexStatusValues.
bool register_models(binding::ModuleBuilder& module);

// Core records to native class values.
PyModelRef from_core(const models::ModelRef& model);
PyIndexInfo from_core(const models::IndexInfo& info);
PyDocumentInfo from_core(const models::DocumentInfo& doc);
PySerializedIndex from_core(const models::SerializedIndex& index);

// Native class values to core records.
models::ModelRef to_core(const PyModelRef& model);
models::GetDocumentsOptions to_core(const PyGetDocumentsOptions& options);
models::AddDocumentsOptions to_core(const PyAddDocumentsOptions& options);  // upsert always set
// A call's own converted documents, their fields moved rather than copied.
std::vector<models::DocumentInfo> take_core_documents(std::vector<PyDocumentInfo>&& docs);

// Core records straight to new Python objects (empty Ref with an error set on failure).
binding::Ref to_python(const models::IndexInfo& info);
binding::Ref to_python(const std::vector<models::IndexInfo>& infos);
binding::Ref to_python(const models::DocumentInfo& doc);
binding::Ref to_python(const std::vector<models::DocumentInfo>& docs);
// Moves the hits' contents into the new object instead of copying them; the
// hits' embeddings are dropped.
binding::Ref to_python(models::SearchResult&& result);
binding::Ref to_python(const models::SerializedIndex& index);
binding::Ref make_refresh_result(std::string index_name, std::string previous_updated_at,
                                 std::string new_updated_at, bool was_updated);

}  // namespace vesk::python
