/*
 * Keeps an object to the thread that constructed it. check raises the panic exception when a call
 * comes from another thread. may_release reports a drop on another thread through the unraisable
 * hook and leaves any exception already pending in place.
 */
#include "binding/thread_bound.hpp"

#include <string>

#include "binding/errors.hpp"

namespace vesk::python::binding {

bool ThreadBound::check(std::string_view type_path) const {
  if (on_creator_thread()) return true;
  PyObject* panic = panic_exception();
  // Without a panic exception nothing is raised here, and the caller still gets false.
  if (!panic) return false;
  std::string message(type_path);
  message += " is unsendable, but sent to another thread";
  raise(panic, message);
  return false;
}

bool ThreadBound::may_release(std::string_view type_path) const {
  if (on_creator_thread()) return true;
  // A deallocation may run while another exception is being handled.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  std::string message(type_path);
  message += " is unsendable, but is being dropped on another thread";
  raise(PyExc_RuntimeError, message);
  // The RuntimeError just raised is handed to the hook, which clears it, so the fetched exception
  // can be restored unchanged.
  PyErr_WriteUnraisable(nullptr);
  PyErr_Restore(type, value, traceback);
  return false;
}

}  // namespace vesk::python::binding
