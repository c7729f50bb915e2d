#pragma once
// Owning handles to Python objects. Every function here needs the interpreter lock.

#include <Python.h>

#include <utility>

namespace vesk::python::binding {

// One strong reference, move-only. Empty means "no object" (usually: an error is set).
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return steal(object);
  }

  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
      Py_XDECREF(old);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  // Hands the reference to the caller.
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

// A Python object kept by reference inside a native value. Copying shares the
// object; empty stands for None.
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(PyObject* object) : ref_(Ref::borrow(object)) {}
  ObjectRef(const ObjectRef& other) : ref_(Ref::borrow(other.ref_.get())) {}
  ObjectRef& operator=(const ObjectRef& other) {
    if (this != &other) ref_ = Ref::borrow(other.ref_.get());
    return *this;
  }
  ObjectRef(ObjectRef&&) noexcept = default;
  ObjectRef& operator=(ObjectRef&&) noexcept = default;

  PyObject* get() const { return ref_.get(); }
  bool empty() const { return !ref_; }

  // For the cycle collector of the holding object.
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(ref_.get());
    return 0;
  }
  void clear() { ref_ = Ref(); }

 private:
  Ref ref_;
};

}  // namespace vesk::python::binding
