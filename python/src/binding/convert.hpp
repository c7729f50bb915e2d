#pragma once
// Conversions between Python objects and native values, one per native kind.
//
// from_py(object, out) fills `out` and returns true, or returns false with a
// Python exception set (TypeError for a wrong kind; the interpreter's own
// exceptions, e.g. OverflowError, pass through). `out` is only assigned on
// success. to_py(value) returns a new reference, or an empty Ref on error.

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/errors.hpp"
#include "binding/object.hpp"
#include "binding/ref.hpp"

namespace vesk::python::binding {

using TextMap = std::unordered_map<std::string, std::string>;

// The content of a `bytes` argument, valid while the owning object lives.
struct BytesView {
  Ref owner;
  std::span<const std::uint8_t> data;
};

// Expected-kind words of the conversion messages.
inline constexpr std::string_view kStringKind = "PyString";
inline constexpr std::string_view kBoolKind = "PyBool";
inline constexpr std::string_view kDictKind = "PyDict";
inline constexpr std::string_view kBytesKind = "PyBytes";
inline constexpr std::string_view kSequenceKind = "Sequence";

// Items reserved up front for a sequence that is neither a list nor a tuple.
inline constexpr std::size_t kUntrustedReserve = 1024;

bool from_py(PyObject* object, std::string& out);    // str or subclass, UTF-8
bool from_py(PyObject* object, std::uint64_t& out);  // __index__
bool from_py(PyObject* object, float& out);          // __float__ / __index__, rounded
bool from_py(PyObject* object, bool& out);           // True / False only
bool from_py(PyObject* object, TextMap& out);        // dict of str to str
bool from_py(PyObject* object, BytesView& out);      // bytes only
bool from_py(PyObject* object, ObjectRef& out);      // any object; None is empty
template <class T>
bool from_py(PyObject* object, std::optional<T>& out);  // None is absent
template <class T>
bool from_py(PyObject* object, std::vector<T>& out);  // any sequence but str
template <ClassValue T>
bool from_py(PyObject* object, T& out);  // exactly that class; copied

Ref to_py(std::string_view value);
inline Ref to_py(const std::string& value) { return to_py(std::string_view(value)); }
inline Ref to_py(const char* value) { return to_py(std::string_view(value)); }
Ref to_py(std::uint64_t value);
Ref to_py(float value);
Ref to_py(bool value);
Ref to_py(const TextMap& value);
Ref to_py(const ObjectRef& value);  // the same object; None when empty
Ref to_py(std::pair<std::uint64_t, std::uint64_t> value);  // tuple of two ints
Ref bytes_to_py(std::span<const std::uint8_t> data);
Ref none();
template <class T>
Ref to_py(const std::optional<T>& value);
template <class T>
Ref to_py(const std::vector<T>& value);
template <ClassValue T>
Ref to_py(const T& value);  // a new instance holding a copy

template <class T>
bool from_py(PyObject* object, std::optional<T>& out) {
  if (object == Py_None) {
    out.reset();
    return true;
  }
  T value{};
  if (!from_py(object, value)) return false;
  out = std::move(value);
  return true;
}

template <class T>
bool from_py(PyObject* object, std::vector<T>& out) {
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    raise_cannot_convert(object, kSequenceKind);
    return false;
  }
  Py_ssize_t size = PySequence_Size(object);
  if (size < 0) return false;
  std::vector<T> items;
  // Only a list's or a tuple's length is known to be true; another sequence's
  // __len__ may claim far more items than it holds (reading then fails with
  // the error of the first item it cannot give).
  const auto claimed = static_cast<std::size_t>(size);
  const bool trusted = PyList_CheckExact(object) || PyTuple_CheckExact(object);
  items.reserve(trusted ? claimed : std::min(claimed, kUntrustedReserve));
  for (Py_ssize_t i = 0; i < size; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(object, i));
    if (!item) return false;
    T value{};
    if (!from_py(item.get(), value)) return false;
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return true;
}

template <ClassValue T>
bool from_py(PyObject* object, T& out) {
  if (!Class<T>::is_instance(object)) {
    raise_cannot_convert(object, Class<T>::name());
    return false;
  }
  Object<T>& source = Class<T>::object(object);
  if (!check_thread(source)) return false;
  auto borrowed = shared(source);
  if (!borrowed) return false;
  out = **borrowed;
  return true;
}

template <class T>
Ref to_py(const std::optional<T>& value) {
  return value ? to_py(*value) : none();
}

template <class T>
Ref to_py(const std::vector<T>& value) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(value.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < value.size(); ++i) {
    Ref item = to_py(value[i]);
    if (!item) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

template <ClassValue T>
Ref to_py(const T& value) {
  return Class<T>::create(value);
}

}  // namespace vesk::python::binding
