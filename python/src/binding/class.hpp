#pragma once
// Building blocks of a class: constructor, methods and properties. Each
// trampoline keeps C++ exceptions out of the interpreter, checks the thread
// of bound objects and takes the borrow flag where the access is implied.
//
//   struct PyCounter {
//     static constexpr std::string_view kTypePath = "vesk_core::counter::PyCounter";
//     static constexpr bool kUnsendable = true;  // only for thread-bound classes
//     std::uint64_t count = 0;
//   };
//   constexpr auto kNewParams = signature("Counter.__new__()", defaults_value("start"));
//   std::optional<PyCounter> make_counter(PyObject* args, PyObject* kwargs) {
//     PyCounter c;
//     if (!parse_args(kNewParams, args, kwargs, c.count)) return std::nullopt;
//     return c;
//   }
//   constexpr auto kAddParams = signature("Counter.add()", required("n"));
//   Ref add(Object<PyCounter>& self, PyObject* args, PyObject* kwargs) {
//     std::uint64_t n = 0;
//     if (!parse_args(kAddParams, args, kwargs, n)) return {};
//     auto counter = exclusive(self);  // "Already borrowed" on conflict
//     if (!counter) return {};
//     (*counter)->count += n;
//     return none();
//   }
//   Ref get_count(const PyCounter& c) { return to_py(c.count); }
//   PyMethodDef counter_methods[] = {method<PyCounter, &add>("add", "add($self, n)\n--\n\nAdds n."), {}};
//   PyGetSetDef counter_properties[] = {readonly_property<PyCounter, &get_count>("count", "The count."), {}};
//   ...
//   module.add_class<PyCounter>({"builtins.Counter", "Counter(start=0)\n--\n\n",
//                                &construct<PyCounter, make_counter>, counter_methods, counter_properties});

#include <Python.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/object.hpp"

namespace vesk::python::binding {

// What ModuleBuilder::add_class needs. `methods` and `properties` are
// zero-terminated arrays with static storage (CPython keeps pointers to them),
// or null.
struct ClassSpec {
  const char* name;         // "builtins.<Name>", so that __module__ reads "builtins"
  const char* doc;          // "<Name>(a, b=None)\n--\n\n"; "" for a class without constructor
  newfunc constructor;      // null: calling the class raises "cannot create ... instances"
  PyMethodDef* methods;
  PyGetSetDef* properties;
  reprfunc repr = nullptr;  // null: object's default repr
};

// Constructor from a factory that parses the arguments and returns the new
// value, or nullopt with a Python exception set.
template <class T, std::optional<T> (*Make)(PyObject* args, PyObject* kwargs)>
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::optional<T> value = Make(args, kwargs);
    if (!value) return nullptr;
    return Class<T>::create(std::move(*value)).release();
  });
}

// A method: `F(self, args, kwargs)` parses its own arguments and takes the
// borrow it needs (shared(self) or exclusive(self)).
template <class T>
using MethodBody = Ref (*)(Object<T>& self, PyObject* args, PyObject* kwargs);

template <class T, MethodBody<T> F>
PyObject* call_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Object<T>& object = Class<T>::object(self);
    if (!check_thread(object)) return nullptr;
    return F(object, args, kwargs).release();
  });
}

// `doc` starts with the text-signature block: "name($self, a, b=None)\n--\n\n<text>".
template <class T, MethodBody<T> F>
PyMethodDef method(const char* name, const char* doc) {
  auto* function = &call_method<T, F>;
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
          METH_VARARGS | METH_KEYWORDS, doc};
}

// A module-level function.
using FunctionBody = Ref (*)(PyObject* args, PyObject* kwargs);

template <FunctionBody F>
PyObject* call_function(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* { return F(args, kwargs).release(); });
}

template <FunctionBody F>
PyMethodDef function(const char* name, const char* doc) {
  auto* trampoline = &call_function<F>;
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trampoline)),
          METH_VARARGS | METH_KEYWORDS, doc};
}

// The repr slot: `F` renders the value under a shared borrow.
template <class T>
using ReprBody = std::string (*)(const T& value);

template <class T, ReprBody<T> F>
PyObject* call_repr(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Object<T>& object = Class<T>::object(self);
    if (!check_thread(object)) return nullptr;
    auto borrowed = shared(object);
    if (!borrowed) return nullptr;
    return to_py(F(**borrowed)).release();
  });
}

// Getter under a shared borrow.
template <class T>
using GetterBody = Ref (*)(const T& value);

template <class T, GetterBody<T> F>
PyObject* call_getter(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Object<T>& object = Class<T>::object(self);
    if (!check_thread(object)) return nullptr;
    auto borrowed = shared(object);
    if (!borrowed) return nullptr;
    return F(**borrowed).release();
  });
}

template <class T, GetterBody<T> F>
PyGetSetDef readonly_property(const char* name, const char* doc = "") {
  return {name, &call_getter<T, F>, nullptr, doc, nullptr};
}

template <class T, auto Member>
using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*Member)>;

template <class T, auto Member>
Ref get_field(const T& value) {
  return to_py(value.*Member);
}

// Setter of a data field: converts like the constructor parameter of the same
// name (the closure holds that name), then assigns under an exclusive borrow.
template <class T, auto Member>
int set_field(PyObject* self, PyObject* value, void* closure) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  return guarded(-1, [&]() -> int {
    Object<T>& object = Class<T>::object(self);
    if (!check_thread(object)) return -1;
    FieldType<T, Member> converted{};
    if (!from_py(value, converted)) {
      add_argument_context(static_cast<const char*>(closure));
      return -1;
    }
    auto borrowed = exclusive(object);
    if (!borrowed) return -1;
    (**borrowed).*Member = std::move(converted);
    return 0;
  });
}

// A readable and assignable attribute backed by a field of the native value.
template <class T, auto Member>
PyGetSetDef field(const char* name, const char* doc = "") {
  return {name, &call_getter<T, &get_field<T, Member>>, &set_field<T, Member>, doc,
          const_cast<char*>(name)};
}

template <class T, auto Member>
PyGetSetDef readonly_field(const char* name, const char* doc = "") {
  return readonly_property<T, &get_field<T, Member>>(name, doc);
}

}  // namespace vesk::python::binding
