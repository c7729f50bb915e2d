#pragma once
// A Python object's exported buffer, held for the life of this value and
// released on every path. Needs the interpreter lock.

#include <Python.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace vesk::python::binding {

class ContiguousBuffer {
 public:
  // Asks the object for its buffer as one C-contiguous block with its item
  // format and shape. An object that exports none, or cannot export one that
  // way (e.g. a strided view), leaves this empty with no Python error set.
  explicit ContiguousBuffer(PyObject* object);
  ~ContiguousBuffer();
  // Not movable: an exporter may point the view's fields into the view
  // itself (PyBuffer_FillInfo points `shape` at `len`).
  ContiguousBuffer(const ContiguousBuffer&) = delete;
  ContiguousBuffer& operator=(const ContiguousBuffer&) = delete;

  explicit operator bool() const { return held_; }
  // The struct-module format of one item ("B" when the exporter gives none).
  std::string_view format() const;
  std::size_t item_size() const { return static_cast<std::size_t>(view_.itemsize); }
  std::span<const Py_ssize_t> shape() const;
  const void* data() const { return view_.buf; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace vesk::python::binding
