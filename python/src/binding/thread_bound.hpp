#pragma once
// Binding of an object to the thread that created it.

#include <Python.h>

#include <string_view>
#include <thread>

namespace vesk::python::binding {

class ThreadBound {
 public:
  bool on_creator_thread() const { return std::this_thread::get_id() == creator_; }

  // False with the panic exception set when called from another thread.
  bool check(std::string_view type_path) const;

  // For a deallocation: true when the native state may be released here.
  // Otherwise reports the foreign-thread drop to the unraisable hook.
  bool may_release(std::string_view type_path) const;

 private:
  std::thread::id creator_ = std::this_thread::get_id();
};

}  // namespace vesk::python::binding
