#pragma once
// The JSON array of documents that the service's write actions take: one
// object per document in the given order, keys in byte order, "metadata"
// only when the document has a map and, when asked for, "embedding" only
// when it has one (components as f32 widened exactly, NaN and infinities as
// null). Large arrays are written in pieces on the data-parallel pool.

#include <span>

#include "json/pieced_array.hpp"
#include "models/records.hpp"

namespace vesk::manage {

enum class EmbeddingMember { Written, Left };

class DocumentArray : public json::PiecedArray {
 public:
  DocumentArray(std::span<const models::DocumentInfo> docs, EmbeddingMember embedding);
};

}  // namespace vesk::manage
