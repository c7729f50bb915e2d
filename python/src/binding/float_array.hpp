#pragma once
// Arrays of floats taken straight from the buffer protocol: a C-contiguous
// buffer of native float32 ("f") or float64 ("d") items, as numpy arrays and
// array.array('f') / ('d') export. Everything else (lists, strided or
// other-typed arrays, bytes) is left to the general sequence conversion.

#include <Python.h>

#include <cstddef>
#include <optional>
#include <span>

#include "binding/buffer.hpp"

namespace vesk::python::binding {

enum class FloatItem { Float32, Float64 };

class FloatArray {
 public:
  // Holds the object's buffer when it is such an array of exactly
  // `dimensions` dimensions (1 or 2); otherwise empty, no Python error set.
  FloatArray(PyObject* object, std::size_t dimensions);

  explicit operator bool() const { return item_.has_value(); }
  // 1-D: one row. 2-D: shape[0] rows of shape[1] items.
  std::size_t rows() const { return rows_; }
  std::size_t row_length() const { return row_length_; }
  // The items from the start of row `first_row` on, row after row, as many
  // as `out` holds, each as the float that from_py(float&) makes of the
  // same item read as a Python float.
  void copy_to(std::span<float> out, std::size_t first_row = 0) const;
  // All items where they lie, when they are float32 items aligned for
  // float: what copy_to gives, except that copy_to quiets a signalling NaN
  // (which the index does too as it stores a row).
  std::optional<std::span<const float>> items_in_place() const;

 private:
  ContiguousBuffer buffer_;
  std::optional<FloatItem> item_;
  std::size_t rows_ = 0;
  std::size_t row_length_ = 0;
};

}  // namespace vesk::python::binding
