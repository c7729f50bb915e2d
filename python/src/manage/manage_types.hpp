#pragma once
// The job and mutation classes of index administration: six read-only
// results built from the core records, and MutationOptions, the one that
// Python code constructs and changes. (Named apart from the core's
// manage/types.hpp, which it includes.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binding/module_builder.hpp"
#include "manage/types.hpp"

namespace vesk::python {

// A job state or phase as its wire string; the classes also carry every
// wire string as a str class attribute (JobStatus.COMPLETED == "completed").
struct PyJobStatus {
  static constexpr std::string_view kTypePath = "vesk_core::manage::types::PyJobStatus";
  std::string value;
};

struct PyJobPhase {
  static constexpr std::string_view kTypePath = "vesk_core::manage::types::PyJobPhase";
  std::string value;
};

struct PyJobProgress {
  static constexpr std::string_view kTypePath = "vesk_core::manage::types::PyJobProgress";
  std::string job_id;
  PyJobStatus status;
  double progress = 0.0;
  std::optional<PyJobPhase> current_phase;
};

struct PyMutationResult {
  static constexpr std::string_view kTypePath = "vesk_core::manage::types::PyMutationResult";
  std::string job_id;
  std::string index_name;
  std::uint64_t doc_count = 0;
};

struct PyMutationOptions {
  static constexpr std::string_view kTypePath = "vesk_core::manage::types::PyMutationOptions";
  std::optional<bool> upsert;
};

struct PyJobStatusResponse {
  static constexpr std::string_view kTypePath = "vesk_core::manage::types::PyJobStatusResponse";
  std::string job_id;
  PyJobStatus status;
  double progress = 0.0;
  std::optional<PyJobPhase> current_phase;
  std::optional<std::string> error;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> completed_at;
};

struct PyCredentialsInfo {
  static constexpr std::string_view kTypePath = "vesk_core::manage::types::PyCredentialsInfo";
  std::string project_name;
  std::string project_id;
};

// Adds JobStatus, JobPhase, JobProgress, MutationResult, MutationOptions,
// JobStatusResponse and CredentialsInfo, in this order.
bool register_manage_types(binding::ModuleBuilder& module);

PyMutationResult from_core(manage::MutationResult&& result);
PyJobStatusResponse from_core(manage::JobStatusResponse&& response);
// `valid` is the caller's concern and is not kept.
PyCredentialsInfo from_core(manage::ValidateCredentialsResponse&& credentials);
manage::MutationOptions to_core(const PyMutationOptions& options);

}  // namespace vesk::python
