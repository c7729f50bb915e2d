#pragma once
// The vectors of one batch, one row per document, read where they lie: a
// list of separate vectors, or one row-major block of rows of equal length
// (a caller's array, copied into the index without an intermediate copy).
// A view: what it shows must outlive it.

#include <cstddef>
#include <span>
#include <vector>

namespace vesk::index {

class VectorRows {
 public:
  // Implicit, so that a batch held as separate vectors passes as it is.
  VectorRows(const std::vector<std::vector<float>>& vectors)
      : separate_(vectors.data()), count_(vectors.size()) {}
  // `count` rows of `length` floats; `block` holds count * length floats.
  VectorRows(std::span<const float> block, std::size_t count, std::size_t length)
      : block_(block.data()), count_(count), length_(length) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::span<const float> operator[](std::size_t i) const {
    if (separate_) return separate_[i];
    return {block_ + i * length_, length_};
  }

 private:
  const std::vector<float>* separate_ = nullptr;
  const float* block_ = nullptr;
  std::size_t count_ = 0;
  std::size_t length_ = 0;  // of every row of a block
};

}  // namespace vesk::index
