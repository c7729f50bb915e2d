#include "binding/buffer.hpp"

namespace vesk::python::binding {

ContiguousBuffer::ContiguousBuffer(PyObject* object) {
  if (!PyObject_CheckBuffer(object)) return;
  if (PyObject_GetBuffer(object, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_ND) < 0) {
    // The refusal (numpy: "ndarray is not C-contiguous") only means that the
    // caller takes its general path, which reports its own errors.
    PyErr_Clear();
    return;
  }
  held_ = true;
}

ContiguousBuffer::~ContiguousBuffer() {
  if (held_) PyBuffer_Release(&view_);
}

std::string_view ContiguousBuffer::format() const { return view_.format ? view_.format : "B"; }

std::span<const Py_ssize_t> ContiguousBuffer::shape() const {
  // With PyBUF_ND every exporter gives the shape; a 0-d buffer has none.
  if (view_.ndim == 0 || !view_.shape) return {};
  return {view_.shape, static_cast<std::size_t>(view_.ndim)};
}

}  // namespace vesk::python::binding
