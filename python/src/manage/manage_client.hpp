#pragma once
// The Python class ManageClient: administration of hosted indexes. Each
// method runs one core operation to its end on the calling thread, holding
// the interpreter lock throughout (a create_index may so hold it for the
// upload attempts and up to 1800 s of job polling). Not bound to a thread.
// (Named apart from the core's manage/client.hpp, which it includes.)

#include <memory>
#include <string_view>

#include "binding/module_builder.hpp"
#include "manage/client.hpp"
#include "runtime/task.hpp"

namespace vesk::python {

struct ManageClientState {
  // Destroyed in reverse order: the client with its HTTP clients first, then
  // the runtime.
  runtime::Runtime runtime;
  manage::ManageClient client;

  explicit ManageClientState(manage::ManageClient client) : client(std::move(client)) {}
};

struct PyManageClient {
  static constexpr std::string_view kTypePath = "vesk_core::manage::client::PyManageClient";
  std::unique_ptr<ManageClientState> state;
};

bool register_manage_client(binding::ModuleBuilder& module);

}  // namespace vesk::python
