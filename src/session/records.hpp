#pragma once
// What a session records beside its index: every document that was added or
// loaded, with the vector that came with it. This, not the index, is what the
// session lists and pushes.

#include <string>
#include <unordered_map>
#include <vector>

#include "models/records.hpp"

namespace vesk::session {

struct Record {
  // As passed or downloaded, without its own `embedding` (never listed or
  // pushed: the vector below is).
  models::DocumentInfo document;
  std::vector<float> vector;
};

// Keyed by document id. Its iteration order is arbitrary and is the order of
// every list made from it; nothing may rely on that order.
using RecordMap = std::unordered_map<std::string, Record>;

}  // namespace vesk::session
