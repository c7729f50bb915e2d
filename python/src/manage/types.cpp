/*
 * Registers the Python classes for index-administration jobs and mutations and converts between
 * them and the core records. register_manage_types adds the classes in a fixed order, with
 * JobStatus and JobPhase carrying their wire strings as class attributes. The result classes
 * expose read-only properties and have no constructor, so Python only receives them from
 * from_core. MutationOptions alone is constructible and writable, and to_core turns it back into
 * the core's options.
 */
#include "manage_types.hpp"

#include <array>

#include "binding/class.hpp"
#include "binding/convert.hpp"
#include "binding/params.hpp"

namespace vesk::python {
namespace {

using namespace binding;

// upsert defaults to None, so MutationOptions() keeps an empty optional that to_core passes on
// unchanged.
constexpr auto kMutationOptionsParams = signature("MutationOptions.__new__()", defaults_none("upsert"));
std::optional<PyMutationOptions> make_mutation_options(PyObject* args, PyObject* kwargs) {
  PyMutationOptions v;
  // On a parse error the default object is dropped and nullopt returned.
  if (!parse_args(kMutationOptionsParams, args, kwargs, v.upsert)) return std::nullopt;
  return v;
}

// A 64-bit float as the Python float of the same value.
template <class T>
Ref progress_of(const T& value) {
  // Ref::steal takes the new reference; if PyFloat_FromDouble fails, the Ref is empty and the
  // getter reports the error.
  return Ref::steal(PyFloat_FromDouble(value.progress));
}

// Property tables end with an empty entry, as CPython requires.
PyGetSetDef job_status_properties[] = {
    readonly_field<PyJobStatus, &PyJobStatus::value>("value"),
    {},
};

PyGetSetDef job_phase_properties[] = {
    readonly_field<PyJobPhase, &PyJobPhase::value>("value"),
    {},
};

// progress goes through progress_of rather than readonly_field; both job classes share that
// template.
PyGetSetDef job_progress_properties[] = {
    readonly_field<PyJobProgress, &PyJobProgress::job_id>("job_id"),
    readonly_field<PyJobProgress, &PyJobProgress::status>("status"),
    readonly_property<PyJobProgress, &progress_of<PyJobProgress>>("progress"),
    readonly_field<PyJobProgress, &PyJobProgress::current_phase>("current_phase"),
    {},
};

PyGetSetDef mutation_result_properties[] = {
    readonly_field<PyMutationResult, &PyMutationResult::job_id>("job_id"),
    readonly_field<PyMutationResult, &PyMutationResult::index_name>("index_name"),
    readonly_field<PyMutationResult, &PyMutationResult::doc_count>("doc_count"),
    {},
};

// The only writable property in this file: Python code may set `upsert` after construction.
PyGetSetDef mutation_options_properties[] = {
    field<PyMutationOptions, &PyMutationOptions::upsert>("upsert"),
    {},
};

PyGetSetDef job_status_response_properties[] = {
    readonly_field<PyJobStatusResponse, &PyJobStatusResponse::job_id>("job_id"),
    readonly_field<PyJobStatusResponse, &PyJobStatusResponse::status>("status"),
    readonly_property<PyJobStatusResponse, &progress_of<PyJobStatusResponse>>("progress"),
    readonly_field<PyJobStatusResponse, &PyJobStatusResponse::current_phase>("current_phase"),
    readonly_field<PyJobStatusResponse, &PyJobStatusResponse::error>("error"),
    readonly_field<PyJobStatusResponse, &PyJobStatusResponse::created_at>("created_at"),
    readonly_field<PyJobStatusResponse, &PyJobStatusResponse::updated_at>("updated_at"),
    readonly_field<PyJobStatusResponse, &PyJobStatusResponse::completed_at>("completed_at"),
    {},
};

PyGetSetDef credentials_info_properties[] = {
    readonly_field<PyCredentialsInfo, &PyCredentialsInfo::project_name>("project_name"),
    readonly_field<PyCredentialsInfo, &PyCredentialsInfo::project_id>("project_id"),
    {},
};

// `name` becomes the attribute name and `value` its str value.
struct ClassConstant {
  const char* name;
  std::string_view value;
};

// UPLOADING appears here and in kPhaseConstants; each becomes its own attribute on a different
// class.
constexpr std::array kStatusConstants{
    ClassConstant{"PENDING_UPLOAD", "pending_upload"}, ClassConstant{"UPLOADING", "uploading"},
    ClassConstant{"BUILDING", "building"},             ClassConstant{"COMPLETED", "completed"},
    ClassConstant{"FAILED", "failed"},
};

constexpr std::array kPhaseConstants{
    ClassConstant{"DOWNLOADING", "downloading"},
    ClassConstant{"DESERIALIZING", "deserializing"},
    ClassConstant{"GENERATING_EMBEDDINGS", "generating_embeddings"},
    ClassConstant{"BUILDING_INDEX", "building_index"},
    ClassConstant{"UPLOADING", "uploading"},
    ClassConstant{"CLEANUP", "cleanup"},
};

// A class without constructor whose wire strings are its class attributes.
template <class T, std::size_t N>
bool register_wire_strings(ModuleBuilder& module, const char* name, PyGetSetDef* properties,
                           const std::array<ClassConstant, N>& constants) {
  // No constructor and no methods, so instances come only from C++ code.
  PyTypeObject* type = module.add_class<T>({name, "", nullptr, nullptr, properties});
  if (!type) return false;
  for (const ClassConstant& constant : constants) {
    // A failed attribute stops registration at once; attributes already set remain on the type.
    if (!set_class_attribute(type, constant.name, to_py(constant.value))) return false;
  }
  return true;
}

// A read-only result class: no constructor, no docstring.
template <class T>
bool register_result(ModuleBuilder& module, const char* name, PyGetSetDef* properties) {
  // Success is simply a non-null type object.
  return module.add_class<T>({name, "", nullptr, nullptr, properties}) != nullptr;
}

// An absent core phase becomes None in Python, not an empty JobPhase.
std::optional<PyJobPhase> phase_of(std::optional<manage::JobPhase> phase) {
  if (!phase) return std::nullopt;
  return PyJobPhase{std::string(manage::to_string(*phase))};
}

}  // namespace

// The && chain stops at the first failure, so later classes are never added after one fails.
bool register_manage_types(ModuleBuilder& module) {
  return register_wire_strings<PyJobStatus>(module, "builtins.JobStatus", job_status_properties, kStatusConstants) &&
         register_wire_strings<PyJobPhase>(module, "builtins.JobPhase", job_phase_properties, kPhaseConstants) &&
         register_result<PyJobProgress>(module, "builtins.JobProgress", job_progress_properties) &&
         register_result<PyMutationResult>(module, "builtins.MutationResult", mutation_result_properties) &&
         module.add_class<PyMutationOptions>({"builtins.MutationOptions", "MutationOptions(upsert=None)\n--\n\n",
                                              &construct<PyMutationOptions, make_mutation_options>, nullptr,
                                              mutation_options_properties}) &&
         register_result<PyJobStatusResponse>(module, "builtins.JobStatusResponse", job_status_response_properties) &&
         register_result<PyCredentialsInfo>(module, "builtins.CredentialsInfo", credentials_info_properties);
}

PyMutationResult from_core(manage::MutationResult&& result) {
  // Strings are moved out of the core record, leaving it with moved-from strings; doc_count is
  // copied.
  return {std::move(result.job_id), std::move(result.index_name), result.doc_count};
}

PyJobStatusResponse from_core(manage::JobStatusResponse&& response) {
  // The enum status becomes its wire string through manage::to_string; the same is done for the
  // optional phase through phase_of.
  return {std::move(response.job_id),
          PyJobStatus{std::string(manage::to_string(response.status))},
          response.progress,
          phase_of(response.current_phase),
          std::move(response.error),
          std::move(response.created_at),
          std::move(response.updated_at),
          std::move(response.completed_at)};
}

// Field order follows PyCredentialsInfo: project_name, then project_id.
PyCredentialsInfo from_core(manage::ValidateCredentialsResponse&& credentials) {
  return {std::move(credentials.project_name), std::move(credentials.project_id)};
}

// upsert passes through as is, so None stays an empty optional.
manage::MutationOptions to_core(const PyMutationOptions& options) { return {options.upsert}; }

}  // namespace vesk::python
