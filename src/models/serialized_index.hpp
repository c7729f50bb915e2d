#pragma once
// The transferable form of an index and the JSON part of a version-2 binary.

#include <cstdint>
#include <string>
#include <vector>

#include "models/records.hpp"

namespace vesk::models {

struct SerializedIndex {
  std::string name;
  std::string version;
  ModelRef model;
  std::uint64_t dimension = 0;
  std::vector<std::vector<float>> embeddings;
  std::vector<std::string> doc_ids;

  bool operator==(const SerializedIndex&) const = default;
};

struct SerializedIndexMeta {
  std::string name;
  std::string version;
  ModelRef model;
  std::uint64_t dimension = 0;
  std::vector<std::string> doc_ids;
};

}  // namespace vesk::models
