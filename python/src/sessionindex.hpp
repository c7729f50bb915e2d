#pragma once
// The Python classes SessionIndex and PushIndexResult: a session index with
// its own runtime and usage reports, used only on the thread that created it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "binding/module_builder.hpp"
#include "runtime/task.hpp"
#include "session/sessionindex.hpp"
#include "session/usage.hpp"
#include "telemetry/flush_worker.hpp"

namespace vesk::python {

struct SessionIndexState {
  // Destroyed in reverse order: the session, then the runtime (which ends a
  // push event not yet sent), then the report state and the worker.
  telemetry::FlushWorker flush_worker;
  std::shared_ptr<session::SharedState> shared;
  runtime::Runtime runtime;
  session::SessionIndex session;

  SessionIndexState(session::SessionIndex session, std::shared_ptr<session::SharedState> shared)
      : shared(std::move(shared)), session(std::move(session)) {}
  // The final flush is waited for before anything is dropped.
  ~SessionIndexState() { flush_worker.shutdown(); }
};

// The object's borrow flag guards `session`; the rest is fixed after
// construction or guarded on its own.
struct PySessionIndex {
  static constexpr std::string_view kTypePath = "vesk_core::sessionindex::PySessionIndex";
  static constexpr bool kUnsendable = true;
  std::unique_ptr<SessionIndexState> state;
};

struct PyPushIndexResult {
  static constexpr std::string_view kTypePath = "vesk_core::sessionindex::PyPushIndexResult";
  std::string job_id;
  std::string index_name;
  std::string status;
  std::uint64_t doc_count = 0;
};

// SessionIndex, then PushIndexResult.
bool register_session_index(binding::ModuleBuilder& module);

}  // namespace vesk::python
