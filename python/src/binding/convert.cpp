/*
 * Converts between Python objects and the binding's native values. Each `from_py` overload returns
 * false when the object cannot be converted, and the caller then reports that failure; most
 * refusals come from a C API call or from `raise_cannot_convert`. Each `to_py` returns an empty
 * `Ref` when the C API call that builds the object fails. All of these call the C API, so they run
 * with the interpreter lock held.
 */
#include "binding/convert.hpp"

namespace vesk::python::binding {

bool from_py(PyObject* object, std::string& out) {
  if (!PyUnicode_Check(object)) {
    raise_cannot_convert(object, kStringKind);
    return false;
  }
  Py_ssize_t size = 0;
  // The UTF-8 text is copied into `out`, so `out` does not depend on the Python object. On failure
  // `out` is left unchanged.
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);  // UnicodeEncodeError for lone surrogates
  if (!utf8) return false;
  out.assign(utf8, static_cast<std::size_t>(size));
  return true;
}

bool from_py(PyObject* object, std::uint64_t& out) {
  // `PyNumber_Index` accepts ints and objects with `__index__`, but refuses floats. A negative
  // value, or one above 2^64-1, then makes the call below raise OverflowError.
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) return false;
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // The error return (unsigned long long)-1 is also the valid value 18446744073709551615, so only
  // `PyErr_Occurred` tells the two apart.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool from_py(PyObject* object, float& out) {
  double value = PyFloat_AsDouble(object);
  // -1.0 is a real value as well as the error sentinel, so the error indicator decides which it
  // is.
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = static_cast<float>(value);
  return true;
}

bool from_py(PyObject* object, bool& out) {
  // Only True and False are accepted; the ints 1 and 0 are refused.
  if (!PyBool_Check(object)) {
    raise_cannot_convert(object, kBoolKind);
    return false;
  }
  out = object == Py_True;
  return true;
}

bool from_py(PyObject* object, TextMap& out) {
  if (!PyDict_Check(object)) {
    raise_cannot_convert(object, kDictKind);
    return false;
  }
  // The map is filled in a local first, so a non-str key or value found part way through leaves
  // `out` as it was.
  TextMap map;
  map.reserve(static_cast<std::size_t>(PyDict_Size(object)));
  Py_ssize_t position = 0;
  PyObject *key, *value;
  while (PyDict_Next(object, &position, &key, &value)) {
    std::string native_key, native_value;
    if (!from_py(key, native_key) || !from_py(value, native_value)) return false;
    map.insert_or_assign(std::move(native_key), std::move(native_value));
  }
  out = std::move(map);
  return true;
}

bool from_py(PyObject* object, BytesView& out) {
  if (!PyBytes_Check(object)) {
    raise_cannot_convert(object, kBytesKind);
    return false;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object));
  // The span points into the bytes object's own storage; `owner` is kept together with it so the
  // two travel as one.
  out.data = {data, static_cast<std::size_t>(PyBytes_GET_SIZE(object))};
  out.owner = Ref::borrow(object);
  return true;
}

bool from_py(PyObject* object, ObjectRef& out) {
  // None becomes an empty `ObjectRef`, and `to_py` turns an empty one back into None.
  out = object == Py_None ? ObjectRef() : ObjectRef(object);
  return true;
}

Ref to_py(std::string_view value) {
  return Ref::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

Ref to_py(std::uint64_t value) { return Ref::steal(PyLong_FromUnsignedLongLong(value)); }

Ref to_py(float value) { return Ref::steal(PyFloat_FromDouble(static_cast<double>(value))); }

Ref to_py(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

Ref to_py(const TextMap& value) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [key, text] : value) {
    Ref py_key = to_py(key), py_text = to_py(text);
    // The first key, value or insertion that fails ends the loop with an empty `Ref`; the failed
    // call has set the error.
    if (!py_key || !py_text || PyDict_SetItem(dict.get(), py_key.get(), py_text.get()) < 0) return {};
  }
  return dict;
}

Ref to_py(const ObjectRef& value) { return value.empty() ? none() : Ref::borrow(value.get()); }

Ref to_py(std::pair<std::uint64_t, std::uint64_t> value) {
  Ref first = to_py(value.first), second = to_py(value.second);
  if (!first || !second) return {};
  // The pair comes back as a 2-tuple, e.g. (3, 7).
  return Ref::steal(PyTuple_Pack(2, first.get(), second.get()));
}

Ref bytes_to_py(std::span<const std::uint8_t> data) {
  return Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                              static_cast<Py_ssize_t>(data.size())));
}

Ref none() { return Ref::borrow(Py_None); }

}  // namespace vesk::python::binding
