#pragma once
// The JSON array of documents that the service's write actions take: one
// object per document in the given order, keys in byte order, "metadata"
// only when the document has a map and, when asked for, "embedding" only
// when it has one (components as f32 widened exactly, NaN and infinities as
// null). Large arrays are written in pieces on the data-parallel pool.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "models/records.hpp"

namespace vesk::manage {

enum class EmbeddingMember { Written, Left };

class DocumentArray {
 public:
  DocumentArray(std::span<const models::DocumentInfo> docs, EmbeddingMember embedding);

  // Bytes of the whole array, brackets included.
  std::size_t size() const { return size_; }
  void append_to(std::string& out) const;

 private:
  std::vector<std::string> pieces_;  // consecutive objects joined by commas
  std::size_t size_ = 0;
};

}  // namespace vesk::manage
