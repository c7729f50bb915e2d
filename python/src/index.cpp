/*
 * Defines the Python class Index over one core index. Each method parses its arguments against a
 * constant signature, converts them to core types, borrows the wrapped PyIndex and calls the core,
 * turning a failed core result into ValueError. Calls that only read take a shared borrow, and
 * calls that change the index take an exclusive one. Arguments are converted before the borrow,
 * apart from query's filter, which is parsed while the shared borrow is held. A step that fails
 * ends the method with an empty Ref.
 */
#include "index.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/class.hpp"
#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/params.hpp"
#include "embedding_rows.hpp"
#include "models.hpp"
#include "query_support.hpp"

namespace vesk::python {
namespace {

using namespace binding;

// Both arguments are required. model_id must be a name parse_model_strict accepts; anything else
// raises ValueError naming the three expected values.
constexpr auto kNewParams = signature("Index.__new__()", required("name"), required("model_id"));
std::optional<PyIndex> make_index(PyObject* args, PyObject* kwargs) {
  std::string name, model_id;
  if (!parse_args(kNewParams, args, kwargs, name, model_id)) return std::nullopt;
  std::optional<models::VeskModel> model = models::parse_model_strict(model_id);
  if (!model) {
    raise(PyExc_ValueError,
          "Invalid VeskModel '" + model_id + "'. Expected 'vesk-compact', 'vesk-standard', or 'custom'.");
    return std::nullopt;
  }
  return PyIndex{vesk::index::Index(std::move(name), *model)};
}

constexpr auto kNoParams = signature("Index.get_info()");
// get_info only reads, so a shared borrow is enough; an empty return from parse_args or shared
// passes that step's failure on.
Ref get_info(Object<PyIndex>& self, PyObject* args, PyObject* kwargs) {
  if (!parse_args(kNoParams, args, kwargs)) return {};
  auto idx = shared(self);
  if (!idx) return {};
  return to_python((*idx)->index.get_info());
}

constexpr auto kAddParams = signature("Index.add_documents()", required("docs"), required("embeddings"),
                                      defaults_none("options"));
Ref add_documents(Object<PyIndex>& self, PyObject* args, PyObject* kwargs) {
  std::vector<PyDocumentInfo> docs;
  EmbeddingRows embeddings;
  std::optional<PyAddDocumentsOptions> options;
  if (!parse_args(kAddParams, args, kwargs, docs, embeddings, options)) return {};
  // take_core_documents consumes docs, which is not touched again.
  std::vector<models::DocumentInfo> documents = take_core_documents(std::move(docs));
  std::optional<models::AddDocumentsOptions> core_options;
  if (options) core_options = to_core(*options);

  // Exclusive because add_documents changes the index; the conversions above have already finished
  // by this point.
  auto idx = exclusive(self);
  if (!idx) return {};
  // rows() views storage owned by embeddings, which lives until this function returns, so the view
  // stays valid through the core call.
  auto counts = (*idx)->index.add_documents(documents, embeddings.rows(), core_options);
  if (!counts) {
    raise(PyExc_ValueError, counts.error());
    return {};
  }
  // Returned as a two-item tuple, for example (3, 1) when three documents were added and one was
  // updated.
  return to_py(std::pair<std::uint64_t, std::uint64_t>(counts->added, counts->updated));
}

constexpr auto kDeleteParams = signature("Index.delete_documents()", required("doc_ids"));
// The doc ids are converted before the exclusive borrow, and the count the core reports is
// returned as an int.
Ref delete_documents(Object<PyIndex>& self, PyObject* args, PyObject* kwargs) {
  std::vector<std::string> doc_ids;
  if (!parse_args(kDeleteParams, args, kwargs, doc_ids)) return {};
  auto idx = exclusive(self);
  if (!idx) return {};
  return to_py((*idx)->index.delete_documents(doc_ids));
}

constexpr auto kGetParams = signature("Index.get_documents()", defaults_none("options"));
// When options is None, core_options stays nullopt; otherwise it is converted with to_core before
// the borrow.
Ref get_documents(Object<PyIndex>& self, PyObject* args, PyObject* kwargs) {
  std::optional<PyGetDocumentsOptions> options;
  if (!parse_args(kGetParams, args, kwargs, options)) return {};
  std::optional<models::GetDocumentsOptions> core_options;
  if (options) core_options = to_core(*options);
  auto idx = shared(self);
  if (!idx) return {};
  return to_python((*idx)->index.get_documents(core_options));
}

constexpr auto kQueryParams = signature("Index.query()", required("query"), required("top_k"),
                                        required("query_embedding"), defaults_none("alpha"), defaults_none("filter"));
// top_k and query_embedding are required here. alpha falls back to kDefaultAlpha when None, and
// filter is kept as a raw object until the borrow is held.
Ref query(Object<PyIndex>& self, PyObject* args, PyObject* kwargs) {
  std::string text;
  std::uint64_t top_k = 0;
  QueryVector query_embedding;
  std::optional<float> alpha;
  ObjectRef filter;
  if (!parse_args(kQueryParams, args, kwargs, text, top_k, query_embedding, alpha, filter)) return {};

  // Held through the filter parse: Python code the parse runs (an operand's
  // __float__) that tries to change this index meets "Already borrowed".
  auto idx = shared(self);
  if (!idx) return {};
  std::optional<models::MetadataFilter> core_filter;
  if (!parse_query_filter(filter, core_filter)) return {};
  // The embedding values are moved into the optional the core takes, not copied.
  auto result = (*idx)->index.query(text, top_k,
                                    std::optional<std::vector<float>>(std::move(query_embedding.values)),
                                    alpha.value_or(kDefaultAlpha), core_filter);
  // The core's error text becomes the ValueError message; a success is converted to Python
  // results.
  if (!result) {
    raise(PyExc_ValueError, result.error());
    return {};
  }
  return to_python(std::move(*result));
}

constexpr auto kSerializeParams = signature("Index.serialize()");
// Read-only, so a shared borrow; the core's serialized form is converted by to_python.
Ref serialize(Object<PyIndex>& self, PyObject* args, PyObject* kwargs) {
  if (!parse_args(kSerializeParams, args, kwargs)) return {};
  auto idx = shared(self);
  if (!idx) return {};
  return to_python((*idx)->index.serialize());
}

constexpr auto kDeserializeParams = signature("Index.deserialize()", required("data"), required("documents"));
// Both arguments are fully converted before the exclusive borrow, so a bad argument fails before
// the index is borrowed.
Ref deserialize(Object<PyIndex>& self, PyObject* args, PyObject* kwargs) {
  PySerializedIndex data;
  std::vector<PyDocumentInfo> docs;
  if (!parse_args(kDeserializeParams, args, kwargs, data, docs)) return {};
  // `data` and `docs` are this call's own copies: moved on, not copied again.
  models::SerializedIndex serialized{std::move(data.name),      std::move(data.version),
                                     to_core(data.model),       data.dimension,
                                     std::move(data.embeddings), std::move(data.doc_ids)};
  std::vector<models::DocumentInfo> documents = take_core_documents(std::move(docs));
  auto idx = exclusive(self);
  if (!idx) return {};
  // The documents are moved into the core; a failure status raises ValueError with its text, and
  // success returns None.
  auto status = (*idx)->index.deserialize(serialized, std::move(documents));
  if (!status) {
    raise(PyExc_ValueError, status.error());
    return {};
  }
  return none();
}

constexpr auto kClearParams = signature("Index.clear()");
// Takes no arguments and needs an exclusive borrow, since clear empties the core index.
Ref clear(Object<PyIndex>& self, PyObject* args, PyObject* kwargs) {
  if (!parse_args(kClearParams, args, kwargs)) return {};
  auto idx = exclusive(self);
  if (!idx) return {};
  (*idx)->index.clear();
  return none();
}

// Reads the count straight from the PyIndex it is given; this function takes no borrow of its own.
Ref get_doc_count(const PyIndex& self) { return to_py(self.index.doc_count()); }

// The first line up to the "--" line is the text signature CPython exposes to inspect, and the
// rest is the docstring.
constexpr const char kQueryDoc[] =
    "query($self, query, top_k, query_embedding, alpha=None, filter=None)\n"
    "--\n"
    "\n"
    "Perform a semantic search using a **precomputed** query embedding.\n"
    "\n"
    "Args:\n"
    "    query: The search text.\n"
    "    top_k: Max number of results (default 5).\n"
    "    query_embedding: Precomputed embedding vector for `query`.\n"
    "    alpha: Weight for hybrid search fusion (default 0.8). A value of 0.8 favors\n"
    "        semantic search over keyword search. Higher values (closer to 1.0) give\n"
    "        more weight to semantic search, while lower values (closer to 0.0) favor\n"
    "        keyword search.";

// Ends with the empty sentinel entry that CPython's method tables require.
PyMethodDef index_methods[] = {
    method<PyIndex, &get_info>("get_info", "get_info($self)\n--\n\nGet metadata about this index."),
    method<PyIndex, &add_documents>("add_documents",
                                    "add_documents($self, docs, embeddings, options=None)\n--\n\n"
                                    "Add or update documents in the index.\n\n"
                                    "Embeddings **must** be precomputed and provided.\n\n"
                                    "Returns:\n"
                                    "    (added, updated)"),
    method<PyIndex, &delete_documents>("delete_documents",
                                       "delete_documents($self, doc_ids)\n--\n\n"
                                       "Delete documents by their IDs. Returns the number deleted."),
    method<PyIndex, &get_documents>("get_documents",
                                    "get_documents($self, options=None)\n--\n\n"
                                    "Get documents (optionally filtered by IDs)."),
    method<PyIndex, &query>("query", kQueryDoc),
    method<PyIndex, &serialize>("serialize",
                                "serialize($self)\n--\n\nSerialize this index to a `SerializedIndex`."),
    method<PyIndex, &deserialize>("deserialize",
                                  "deserialize($self, data, documents)\n--\n\n"
                                  "Load serialized metadata/embeddings into this index using full documents."),
    method<PyIndex, &clear>("clear", "clear($self)\n--\n\nClear all documents and embeddings."),
    {},
};

// doc_count is read-only; the table ends with the required empty sentinel.
PyGetSetDef index_properties[] = {
    readonly_property<PyIndex, &get_doc_count>("doc_count", "Number of documents in the index."),
    {},
};

}  // namespace

// Registers the type as builtins.Index with make_index behind construction; true only when
// add_class returned a type.
bool register_index(ModuleBuilder& module) {
  return module.add_class<PyIndex>({"builtins.Index", "Index(name, model_id)\n--\n\n",
                                    &construct<PyIndex, make_index>, index_methods, index_properties}) != nullptr;
}

}  // namespace vesk::python
