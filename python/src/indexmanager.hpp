#pragma once
// The Python class IndexManager: indexes loaded from the hosted service,
// queried and refreshed, with usage reports in the background. Not bound to
// a thread: any Python thread may call it.

#include <memory>
#include <string_view>

#include "binding/module_builder.hpp"
#include "manager/indexmanager.hpp"
#include "runtime/task.hpp"
#include "telemetry/flush_worker.hpp"
#include "telemetry/manager_usage.hpp"

namespace vesk::python {

struct IndexManagerState {
  // Destroyed in reverse order: the manager, then the runtime (which ends
  // the auto-refresh and event tasks), then the report state and worker.
  telemetry::FlushWorker flush_worker;
  std::shared_ptr<telemetry::TelemetryState> telemetry;
  runtime::Runtime runtime;
  manager::IndexManager manager;

  IndexManagerState(manager::IndexManager manager, std::shared_ptr<telemetry::TelemetryState> telemetry)
      : telemetry(std::move(telemetry)), manager(std::move(manager)) {}
  // The final flush is waited for before anything is dropped.
  ~IndexManagerState() { flush_worker.shutdown(); }
};

struct PyIndexManager {
  static constexpr std::string_view kTypePath = "vesk_core::indexmanager::PyIndexManager";
  std::unique_ptr<IndexManagerState> state;
};

bool register_index_manager(binding::ModuleBuilder& module);

}  // namespace vesk::python
