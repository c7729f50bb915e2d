#pragma once
// Fills the module during its initialisation. Types created by a builder that
// is destroyed without commit() are released again, so a failed import
// leaves nothing behind and a later one starts afresh.

#include <Python.h>

#include <string_view>
#include <vector>

#include "binding/class.hpp"
#include "binding/object.hpp"
#include "binding/ref.hpp"

namespace vesk::python::binding {

class ModuleBuilder {
 public:
  explicit ModuleBuilder(PyObject* module) : module_(module) {}
  ModuleBuilder(const ModuleBuilder&) = delete;
  ModuleBuilder& operator=(const ModuleBuilder&) = delete;
  ~ModuleBuilder();

  // Creates the type of T and sets it on the module under its bare name.
  // Null with an exception set on failure.
  template <class T>
  PyTypeObject* add_class(const ClassSpec& spec) {
    GcSlots gc{};
    if constexpr (HoldsReferences<T>) gc = {&Class<T>::traverse, &Class<T>::clear};
    PyTypeObject* type = create_type(spec, sizeof(Object<T>), &Class<T>::dealloc, gc);
    if (!type) return nullptr;
    Class<T>::type = type;
    created_.push_back(&Class<T>::type);
    return publish(type) ? type : nullptr;
  }

  // `def` must have static storage.
  bool add_function(PyMethodDef& def);
  bool add_object(const char* name, Ref value);
  bool add_string(const char* name, std::string_view value);

  // Keeps the created types for the life of the process.
  void commit() { created_.clear(); }

 private:
  // Both null for a class whose objects hold no Python references.
  struct GcSlots {
    traverseproc traverse;
    inquiry clear;
  };
  static PyTypeObject* create_type(const ClassSpec& spec, std::size_t basic_size, destructor dealloc, GcSlots gc);
  bool publish(PyTypeObject* type);

  PyObject* module_;
  std::vector<PyTypeObject**> created_;
};

// Sets a plain class attribute (e.g. a constant) on a created type.
bool set_class_attribute(PyTypeObject* type, const char* name, Ref value);

}  // namespace vesk::python::binding
