#pragma once
// Raising Python exceptions, and the boundary that keeps C++ exceptions out
// of interpreter frames.

#include <Python.h>

#include <exception>
#include <new>
#include <string_view>

namespace vesk::python::binding {

void raise(PyObject* exception_type, std::string_view message);

// The class name of an object's type, without its module.
std::string_view type_name(PyObject* object);

// TypeError "'{}' object cannot be converted to '{}'".
void raise_cannot_convert(PyObject* object, std::string_view expected);

// A pending TypeError (exactly that type) becomes TypeError
// "argument '{name}': {its text}"; any other pending exception is left as it is.
void add_argument_context(std::string_view name);

// The exception raised when a thread-bound object is used from another
// thread. It derives directly from BaseException. Null with an error set if
// it cannot be created.
PyObject* panic_exception();

// Runs `body`; a C++ exception escaping it becomes a Python exception and
// `failure` is returned instead.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise(PyExc_SystemError, e.what());
  } catch (...) {
    raise(PyExc_SystemError, "unknown native exception");
  }
  return failure;
}

}  // namespace vesk::python::binding
