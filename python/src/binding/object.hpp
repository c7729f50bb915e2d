#pragma once
// The Python object that carries a native value, and the per-class type slot.
//
// A native value type `T` becomes a module class by declaring
//   static constexpr std::string_view kTypePath = "vesk_core::area::PyName";
// and, when its objects must stay on their creating thread,
//   static constexpr bool kUnsendable = true;
// A value that keeps Python objects by reference (which may form cycles
// through it) declares for the cycle collector
//   int traverse(visitproc visit, void* arg) const;  // visits each held object
//   void clear_references();                         // drops them

#include <Python.h>

#include <concepts>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "binding/borrow.hpp"
#include "binding/ref.hpp"
#include "binding/thread_bound.hpp"

namespace vesk::python::binding {

template <class T>
concept ClassValue = requires {
  { T::kTypePath } -> std::convertible_to<std::string_view>;
};

template <class T>
concept Unsendable = ClassValue<T> && requires { requires T::kUnsendable; };

template <class T>
concept HoldsReferences = ClassValue<T> && requires(T& value, const T& held, visitproc visit, void* arg) {
  { held.traverse(visit, arg) } -> std::same_as<int>;
  value.clear_references();
};

template <class T>
struct Object {
  PyObject_HEAD
  BorrowFlag borrow;
  ThreadBound thread;
  T value;
};

template <class T>
struct Class {
  // Created once per process by ModuleBuilder::add_class.
  inline static PyTypeObject* type = nullptr;

  static bool is_instance(PyObject* object) { return type != nullptr && Py_IS_TYPE(object, type); }
  static Object<T>& object(PyObject* self) { return *reinterpret_cast<Object<T>*>(self); }

  // The bare class name, as Python shows it.
  static std::string_view name() {
    const char* full = type->tp_name;
    const char* dot = std::strrchr(full, '.');
    return dot ? dot + 1 : full;
  }

  // A new instance holding `value`, bound to the calling thread.
  static Ref create(T&& value) {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    PyObject* raw = type->tp_alloc(type, 0);
    if (!raw) return {};
    auto* object = reinterpret_cast<Object<T>*>(raw);
    new (&object->borrow) BorrowFlag();
    new (&object->thread) ThreadBound();
    new (&object->value) T(std::move(value));
    return Ref::steal(raw);
  }
  static Ref create(const T& value) { return create(T(value)); }

  static void dealloc(PyObject* self) {
    if constexpr (HoldsReferences<T>) {
      PyObject_GC_UnTrack(self);
      // Freeing a long chain of such objects would otherwise recurse once
      // per link; the trashcan defers the deeper links instead.
      Py_TRASHCAN_BEGIN(self, &Class::dealloc)
      release_object(self);
      Py_TRASHCAN_END
    } else {
      release_object(self);
    }
  }

  static void release_object(PyObject* self) {
    PyTypeObject* own_type = Py_TYPE(self);
    Object<T>& object = Class::object(self);
    bool release = true;
    if constexpr (Unsendable<T>) release = object.thread.may_release(T::kTypePath);
    // On a foreign thread the native state is deliberately leaked.
    if (release) object.value.~T();
    object.thread.~ThreadBound();
    object.borrow.~BorrowFlag();
    own_type->tp_free(self);
    Py_DECREF(own_type);
  }

  // Cycle collector slots, used when T holds references.
  static int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    return object(self).value.traverse(visit, arg);
  }
  static int clear(PyObject* self) {
    object(self).value.clear_references();
    return 0;
  }
};

// The thread check of every call into a bound object; always true otherwise.
template <class T>
bool check_thread(const Object<T>& object) {
  if constexpr (Unsendable<T>) {
    return object.thread.check(T::kTypePath);
  } else {
    (void)object;
    return true;
  }
}

template <class T>
std::optional<SharedBorrow<T>> shared(Object<T>& object) {
  return borrow_shared(object.borrow, object.value);
}

template <class T>
std::optional<ExclusiveBorrow<T>> exclusive(Object<T>& object) {
  return borrow_exclusive(object.borrow, object.value);
}

}  // namespace vesk::python::binding
