/*
 * Binds the Python class ManageClient to the core index-administration client. Every method
 * follows one path: it takes a borrow of the object with `shared`, parses its arguments against a
 * fixed signature, converts Python-side records to core ones, and hands one core call to `run`.
 * `run` blocks on the object's runtime and turns the outcome into either a Python object or a
 * RuntimeError. The runtime and client live together in one ManageClientState, created once by the
 * constructor and reached by every method through that borrow.
 */
#include "manage_client.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/class.hpp"
#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/params.hpp"
#include "manage_types.hpp"
#include "models.hpp"

namespace vesk::python {
namespace {

using namespace binding;

// The service error's text, unchanged, as a RuntimeError.
void to_py_err(const cloud::CloudError& error) { raise(PyExc_RuntimeError, error.to_string()); }


// Runs the operation on the object's runtime until it ends; the result
// converted by `convert`, or the RuntimeError of its failure.
template <class Operation, class Convert>
Ref run(ManageClientState& state, Operation&& operation, Convert&& convert) {
  // The lambda captures `operation` and `state` by reference, which holds only because block_on
  // returns after the operation has ended. The operation receives the client and the stop token
  // that block_on supplies.
  auto result = state.runtime.block_on(
      [&](std::stop_token stop) { return std::forward<Operation>(operation)(state.client, std::move(stop)); });
  // On failure the Python exception is set and an empty Ref is returned, which is how every method
  // here reports an error to Python.
  if (!result) {
    to_py_err(result.error());
    return {};
  }
  // `convert` receives the value as an rvalue, so converters can move strings and vectors out of
  // the core result.
  return std::forward<Convert>(convert)(std::move(result).value());
}

// Shared converter for create_index, add_docs and delete_docs, whose core calls all yield a
// MutationResult.
Ref mutation_result(manage::MutationResult&& result) { return Class<PyMutationResult>::create(from_core(std::move(result))); }

// base_url defaults to None, which picks the `create` branch in make_manage_client.
constexpr auto kNewParams = signature("ManageClient.__new__()", required("project_id"), required("project_key"),
                                      defaults_none("base_url"));
// Returns nullopt when parsing fails, so the construct wrapper ends object creation without
// building a client.
std::optional<PyManageClient> make_manage_client(PyObject* args, PyObject* kwargs) {
  std::string project_id, project_key;
  std::optional<std::string> base_url;
  // Output variables must follow the signature's order: project_id, project_key, then base_url.
  if (!parse_args(kNewParams, args, kwargs, project_id, project_key, base_url)) return std::nullopt;
  // A custom base URL is used only when given; otherwise `create`, which takes no URL, builds the
  // client.
  manage::ManageClient client =
      base_url ? manage::ManageClient::with_base_url(std::move(project_id), std::move(project_key), std::move(*base_url))
               : manage::ManageClient::create(std::move(project_id), std::move(project_key));
  // The unique_ptr keeps the runtime and client at one address however PyManageClient itself is
  // moved.
  return PyManageClient{std::make_unique<ManageClientState>(std::move(client))};
}

constexpr auto kCreateParams =
    signature("ManageClient.create_index()", required("name"), required("docs"), required("model_id"));
Ref create_index(Object<PyManageClient>& self, PyObject* args, PyObject* kwargs) {
  // The borrow is taken before parsing, and an empty borrow ends the call before any argument is
  // read.
  auto borrowed = shared(self);
  if (!borrowed) return {};
  std::string name, model_id;
  std::vector<PyDocumentInfo> docs;
  // Parse order is name, docs, model_id as in the signature, not the order of the declarations
  // above.
  if (!parse_args(kCreateParams, args, kwargs, name, docs, model_id)) return {};
  // Documents are converted before `run`, so the operation lambda only reads `documents` by
  // reference.
  const std::vector<models::DocumentInfo> documents = take_core_documents(std::move(docs));
  return run(
      *(*borrowed)->state,
      [&](const manage::ManageClient& client, std::stop_token stop) {
        return client.create_index(name, documents, model_id, {}, std::move(stop));
      },
      mutation_result);
}

constexpr auto kAddParams =
    signature("ManageClient.add_docs()", required("name"), required("docs"), defaults_none("options"));
Ref add_docs(Object<PyManageClient>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  std::string name;
  std::vector<PyDocumentInfo> docs;
  std::optional<PyMutationOptions> options;  // a copy: `upsert` is read once, here
  if (!parse_args(kAddParams, args, kwargs, name, docs, options)) return {};
  const std::vector<models::DocumentInfo> documents = take_core_documents(std::move(docs));
  std::optional<manage::MutationOptions> core_options;
  // Options are converted only when given; an omitted `options` reaches the core as an empty
  // optional.
  if (options) core_options = to_core(*options);
  return run(
      *(*borrowed)->state,
      [&](const manage::ManageClient& client, std::stop_token stop) {
        return client.add_docs(name, documents, core_options, {}, std::move(stop));
      },
      mutation_result);
}

constexpr auto kDeleteDocsParams = signature("ManageClient.delete_docs()", required("name"), required("doc_ids"));
Ref delete_docs(Object<PyManageClient>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  std::string name;
  std::vector<std::string> doc_ids;
  if (!parse_args(kDeleteDocsParams, args, kwargs, name, doc_ids)) return {};
  // doc_ids are passed as parsed; an empty list is handed to the core unchanged.
  return run(
      *(*borrowed)->state,
      [&](const manage::ManageClient& client, std::stop_token stop) {
        return client.delete_docs(name, doc_ids, {}, std::move(stop));
      },
      mutation_result);
}

constexpr auto kJobParams = signature("ManageClient.get_job_status()", required("job_id"));
Ref get_job_status(Object<PyManageClient>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  std::string job_id;
  if (!parse_args(kJobParams, args, kwargs, job_id)) return {};
  // Unlike the mutations, this call ignores the stop token.
  return run(
      *(*borrowed)->state,
      [&](const manage::ManageClient& client, std::stop_token) { return client.get_job_status(job_id); },
      [](manage::JobStatusResponse&& response) {
        // The response is moved into from_core, which also turns its status and phase into wire
        // strings.
        return Class<PyJobStatusResponse>::create(from_core(std::move(response)));
      });
}

constexpr auto kGetIndexParams = signature("ManageClient.get_index()", required("name"));
Ref get_index(Object<PyManageClient>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  std::string name;
  if (!parse_args(kGetIndexParams, args, kwargs, name)) return {};
  // The IndexInfo converter is the one from models.cpp, shared with list_indexes.
  return run(
      *(*borrowed)->state,
      [&](const manage::ManageClient& client, std::stop_token) { return client.get_index(name); },
      [](models::IndexInfo&& info) { return to_python(info); });
}

constexpr auto kListParams = signature("ManageClient.list_indexes()");
Ref list_indexes(Object<PyManageClient>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  if (!parse_args(kListParams, args, kwargs)) return {};
  // This lambda captures nothing, since the call takes no arguments beyond the client.
  return run(
      *(*borrowed)->state, [](const manage::ManageClient& client, std::stop_token) { return client.list_indexes(); },
      [](std::vector<models::IndexInfo>&& infos) { return to_python(infos); });
}

constexpr auto kDeleteIndexParams = signature("ManageClient.delete_index()", required("name"));
Ref delete_index(Object<PyManageClient>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  std::string name;
  if (!parse_args(kDeleteIndexParams, args, kwargs, name)) return {};
  // The core's bool becomes a Python bool, with no error raised when it is false.
  return run(
      *(*borrowed)->state,
      [&](const manage::ManageClient& client, std::stop_token) { return client.delete_index(name); },
      [](bool deleted) { return to_py(deleted); });
}

constexpr auto kGetDocsParams = signature("ManageClient.get_docs()", required("name"), defaults_none("options"));
Ref get_docs(Object<PyManageClient>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  std::string name;
  std::optional<PyGetDocumentsOptions> options;
  if (!parse_args(kGetDocsParams, args, kwargs, name, options)) return {};
  std::optional<models::GetDocumentsOptions> core_options;
  // Same pattern as add_docs: no options means an empty optional for the core.
  if (options) core_options = to_core(*options);
  return run(
      *(*borrowed)->state,
      [&](const manage::ManageClient& client, std::stop_token) { return client.get_docs(name, core_options); },
      [](std::vector<models::DocumentInfo>&& docs) { return to_python(docs); });
}

constexpr auto kValidateParams = signature("ManageClient.validate_credentials()");
Ref validate_credentials(Object<PyManageClient>& self, PyObject* args, PyObject* kwargs) {
  auto borrowed = shared(self);
  if (!borrowed) return {};
  if (!parse_args(kValidateParams, args, kwargs)) return {};
  return run(
      *(*borrowed)->state,
      [](const manage::ManageClient& client, std::stop_token) { return client.validate_credentials(); },
      [](manage::ValidateCredentialsResponse&& credentials) -> Ref {
        // A call that succeeds but reports invalid credentials still raises RuntimeError, so
        // Python code never receives a CredentialsInfo for a mismatched key.
        if (!credentials.valid) {
          raise(PyExc_RuntimeError, "Invalid project credentials: project key does not match the project");
          return {};
        }
        return Class<PyCredentialsInfo>::create(from_core(std::move(credentials)));
      });
}

// The table ends with an empty entry as CPython requires; each docstring holds only a
// `name(...)\n--\n\n` text signature, so help() shows the parameters and no other text.
PyMethodDef manage_client_methods[] = {
    method<PyManageClient, &create_index>("create_index", "create_index($self, name, docs, model_id)\n--\n\n"),
    method<PyManageClient, &add_docs>("add_docs", "add_docs($self, name, docs, options=None)\n--\n\n"),
    method<PyManageClient, &delete_docs>("delete_docs", "delete_docs($self, name, doc_ids)\n--\n\n"),
    method<PyManageClient, &get_job_status>("get_job_status", "get_job_status($self, job_id)\n--\n\n"),
    method<PyManageClient, &get_index>("get_index", "get_index($self, name)\n--\n\n"),
    method<PyManageClient, &list_indexes>("list_indexes", "list_indexes($self)\n--\n\n"),
    method<PyManageClient, &delete_index>("delete_index", "delete_index($self, name)\n--\n\n"),
    method<PyManageClient, &get_docs>("get_docs", "get_docs($self, name, options=None)\n--\n\n"),
    method<PyManageClient, &validate_credentials>("validate_credentials", "validate_credentials($self)\n--\n\n"),
    {},
};

}  // namespace

// Reports failure as false when add_class returns null; the class has a constructor and methods
// but no property table.
bool register_manage_client(ModuleBuilder& module) {
  return module.add_class<PyManageClient>({"builtins.ManageClient",
                                           "ManageClient(project_id, project_key, base_url=None)\n--\n\n",
                                           &construct<PyManageClient, make_manage_client>, manage_client_methods,
                                           nullptr}) != nullptr;
}

}  // namespace vesk::python
