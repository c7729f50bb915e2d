#pragma once
// The embeddings argument of Index.add_documents. A 2-D float32 array is
// held (its buffer stays exported until this value goes) and shown to the
// core where it lies, so that its rows are copied once, into the index (whose
// checks, a NaN included, read them there as they read separate vectors); a
// float64 array is first narrowed into one block. Anything else converts to
// separate vectors like any list of float lists.

#include <Python.h>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "binding/float_array.hpp"
#include "index/vector_rows.hpp"

namespace vesk::python {

class EmbeddingRows {
 public:
  EmbeddingRows() = default;
  EmbeddingRows(const EmbeddingRows&) = delete;
  EmbeddingRows& operator=(const EmbeddingRows&) = delete;

  // Valid while this value lives and is not converted again.
  index::VectorRows rows() const;

  friend bool from_py(PyObject* object, EmbeddingRows& out);

 private:
  bool from_array_ = false;
  std::optional<binding::FloatArray> array_;  // held while its items are shown in place
  std::vector<float> narrowed_;  // the array's items when they cannot be used in place
  std::span<const float> block_;  // the items of a 2-D array: in array_ or in narrowed_
  std::size_t row_count_ = 0;
  std::size_t row_length_ = 0;
  std::vector<std::vector<float>> separate_;  // any other value
};

}  // namespace vesk::python
