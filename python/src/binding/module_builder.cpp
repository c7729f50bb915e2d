/*
 * Creates heap types from a ClassSpec and publishes them, along with functions and plain values,
 * on the module. Each Class<T>::type slot it fills is recorded, so the destructor can release and
 * null it unless commit() has emptied the list first.
 */
#include "binding/module_builder.hpp"

#include <cstring>

#include "binding/convert.hpp"

namespace vesk::python::binding {

ModuleBuilder::~ModuleBuilder() {
  // Py_CLEAR also nulls the slot, so Class<T>::is_instance is false again and a later add_class
  // starts from an empty slot.
  for (PyTypeObject** slot : created_) Py_CLEAR(*slot);
}

PyTypeObject* ModuleBuilder::create_type(const ClassSpec& spec, std::size_t basic_size, destructor dealloc,
                                         GcSlots gc) {
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  if (spec.constructor) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.constructor)});
  if (spec.methods) slots.push_back({Py_tp_methods, spec.methods});
  if (spec.properties) slots.push_back({Py_tp_getset, spec.properties});
  if (spec.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
  // tp_clear is installed only together with tp_traverse, and both go with the GC flag set below.
  if (gc.traverse) {
    slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(gc.traverse)});
    slots.push_back({Py_tp_clear, reinterpret_cast<void*>(gc.clear)});
  }
  // The zero entry ends the slot list that PyType_FromSpec reads.
  slots.push_back({0, nullptr});

  // No Py_TPFLAGS_BASETYPE: the classes cannot be subclassed. No dict or
  // weak-reference slots are requested.
  unsigned int flags = Py_TPFLAGS_DEFAULT;
  // Without tp_new, calling the class from Python raises TypeError, so instances come only from
  // native code such as Class<T>::create.
  if (!spec.constructor) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  if (gc.traverse) flags |= Py_TPFLAGS_HAVE_GC;
  PyType_Spec type_spec{spec.name, static_cast<int>(basic_size), 0, flags, slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

bool ModuleBuilder::publish(PyTypeObject* type) {
  const char* dot = std::strrchr(type->tp_name, '.');
  const char* name = dot ? dot + 1 : type->tp_name;
  // PyModule_AddObjectRef takes its own reference, so the reference from PyType_FromSpec stays
  // with Class<T>::type.
  return PyModule_AddObjectRef(module_, name, reinterpret_cast<PyObject*>(type)) == 0;
}

bool ModuleBuilder::add_function(PyMethodDef& def) {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module_));
  if (!module_name) return false;
  // Passing the module name sets the function's __module__. The function keeps a pointer to def,
  // which is why def needs static storage.
  Ref function = Ref::steal(PyCFunction_NewEx(&def, nullptr, module_name.get()));
  return function && add_object(def.ml_name, std::move(function));
}

bool ModuleBuilder::add_object(const char* name, Ref value) {
  // An empty value means its creation failed and that error is still pending. The module takes a
  // new reference, and value drops its own on return.
  return value && PyModule_AddObjectRef(module_, name, value.get()) == 0;
}

bool ModuleBuilder::add_string(const char* name, std::string_view value) { return add_object(name, to_py(value)); }

bool set_class_attribute(PyTypeObject* type, const char* name, Ref value) {
  return value && PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), name, value.get()) == 0;
}

}  // namespace vesk::python::binding
