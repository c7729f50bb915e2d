/*
 * Builds the TypeError messages for failed conversions, prefixes a pending plain TypeError with
 * the argument's name, and creates the process-wide panic exception type on first use. Every
 * message goes out through raise, which sets the exception from UTF-8 text.
 */
#include "binding/errors.hpp"

#include <cstring>
#include <string>

#include "binding/ref.hpp"

namespace vesk::python::binding {

void raise(PyObject* exception_type, std::string_view message) {
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // If the message cannot be made into a str, the error from that attempt stays set instead.
  if (!text) return;
  PyErr_SetObject(exception_type, text.get());
}

std::string_view type_name(PyObject* object) {
  const char* full = Py_TYPE(object)->tp_name;
  const char* dot = std::strrchr(full, '.');
  // For example a tp_name of "vesk_core.Index" gives "Index", and "int" stays "int".
  return dot ? dot + 1 : full;
}

void raise_cannot_convert(PyObject* object, std::string_view expected) {
  std::string message = "'";
  message += type_name(object);
  message += "' object cannot be converted to '";
  message += expected;
  message += "'";
  raise(PyExc_TypeError, message);
}

void add_argument_context(std::string_view name) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // Only a plain TypeError gets the prefix; a subclass (e.g. raised by the
  // caller's __index__) passes through as it was raised.
  if (type != PyExc_TypeError) {
    // With nothing pending the fetched type is null, which also takes this path and leaves no
    // error set.
    PyErr_Restore(type, value, traceback);
    return;
  }
  // The fetched exception is now owned and dropped on return, and the new TypeError replaces it.
  // For example "'list' object cannot be converted to 'PyString'" becomes "argument 'query':
  // 'list' object cannot be converted to 'PyString'".
  Ref owned_type = Ref::steal(type), owned_value = Ref::steal(value), owned_traceback = Ref::steal(traceback);
  Ref text = Ref::steal(PyObject_Str(owned_value.get()));
  if (!text) return;
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (!utf8) return;
  std::string message = "argument '";
  message += name;
  message += "': ";
  message.append(utf8, static_cast<std::size_t>(size));
  raise(PyExc_TypeError, message);
}

PyObject* panic_exception() {
  // Created on first use and kept for the life of the process.
  static PyObject* type = nullptr;
  // If creation fails the static stays null, so the next call tries again.
  if (!type) {
    type = PyErr_NewExceptionWithDoc("vesk_core.PanicException",
                                     "A native object was used against its rules (e.g. from a foreign thread).",
                                     PyExc_BaseException, nullptr);
  }
  return type;
}

}  // namespace vesk::python::binding
