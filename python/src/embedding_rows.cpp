/*
 * Turns the embeddings argument into rows for the core. A 2-D float array is viewed where it lies
 * when its items allow it, or else copied once into a single narrowed block. Any other value
 * converts to separate vectors.
 */
#include "embedding_rows.hpp"

#include "binding/convert.hpp"

namespace vesk::python {

index::VectorRows EmbeddingRows::rows() const {
  if (from_array_) return {block_, row_count_, row_length_};
  return separate_;
}

bool from_py(PyObject* object, EmbeddingRows& out) {
  out.array_.emplace(object, 2);
  const binding::FloatArray& array = *out.array_;
  if (!array) {
    out.array_.reset();
    return binding::from_sequence(object, out.separate_);
  }
  out.from_array_ = true;
  out.row_count_ = array.rows();
  out.row_length_ = array.row_length();
  if (std::optional<std::span<const float>> items = array.items_in_place()) {
    out.block_ = *items;
    return true;
  }
  out.narrowed_.resize(out.row_count_ * out.row_length_);
  array.copy_to(out.narrowed_);
  out.block_ = out.narrowed_;
  // block_ now points into narrowed_, so the array need not stay held.
  out.array_.reset();
  return true;
}

}  // namespace vesk::python
