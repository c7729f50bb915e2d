// The module entry: creates vesk_core and registers everything in its fixed order.

#include <Python.h>

#include "binding/errors.hpp"
#include "binding/module_builder.hpp"
#include "cloud/endpoints.hpp"
#include "index.hpp"
#include "indexmanager.hpp"
#include "manage/manage_client.hpp"
#include "manage/manage_types.hpp"
#include "models.hpp"
#include "models/records.hpp"
#include "sessionindex.hpp"
#include "utils.hpp"

namespace {

using vesk::python::binding::ModuleBuilder;
using vesk::python::binding::Ref;

// The module may be created once per process: its type objects and native
// state are process-wide, so a second interpreter cannot get its own copy.
bool module_created = false;

// m_size 0 (not -1): a second interpreter then calls the entry point again
// instead of silently copying the first module's dict.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "vesk_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

bool populate(ModuleBuilder& module) {
  // 1. Data classes, then the dict IndexStatusValues.
  if (!vesk::python::register_models(module)) return false;

  // 2. Functions serializeToBinary, deserializeFromBinary.
  if (!vesk::python::register_binary_functions(module)) return false;
  // 3. register_manage_types: JobStatus, JobPhase, JobProgress, MutationResult,
  //    MutationOptions, JobStatusResponse, CredentialsInfo.
  if (!vesk::python::register_manage_types(module)) return false;
  // 4. Classes Index, IndexManager, ManageClient, SessionIndex, PushIndexResult.
  if (!vesk::python::register_index(module)) return false;
  if (!vesk::python::register_index_manager(module)) return false;
  if (!vesk::python::register_manage_client(module)) return false;
  if (!vesk::python::register_session_index(module)) return false;

  // 5. Text attributes.
  return module.add_string("MODEL_DOWNLOAD_URL", vesk::cloud::kModelDownloadUrl) &&
         module.add_string("SDK_VERSION_NUMBER", vesk::models::kSdkVersion) &&
         module.add_string("CLOUD_API_MANAGE_URL", vesk::cloud::kManageUrl);
}

}  // namespace

PyMODINIT_FUNC PyInit_vesk_core() {
  return vesk::python::binding::guarded<PyObject*>(nullptr, []() -> PyObject* {
    if (module_created) {
      PyErr_SetString(PyExc_ImportError,
                      "vesk_core can be initialised only once per process (it does not support sub-interpreters)");
      return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    ModuleBuilder builder(module.get());
    if (!populate(builder)) return nullptr;  // the builder releases what it created
    builder.commit();
    module_created = true;
    return module.release();
  });
}
