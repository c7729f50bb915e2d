#pragma once
// The error of every index manager operation.

#include <string>

#include "cloud/error.hpp"
#include "utils/variant_error.hpp"

namespace vesk::manager {

struct IndexNotLoaded {
  std::string name;
};
struct CloudFailure {
  cloud::CloudError error;
};
struct DeserializationError {
  std::string message;
};
struct QueryError {
  std::string message;
};

class ManagerError : public VariantError<IndexNotLoaded, CloudFailure, DeserializationError, QueryError> {
 public:
  using VariantError::VariantError;

  // "Index not loaded: docs", "Cloud error: Index not found: docs", ...
  std::string to_string() const;
  // IndexNotLoaded("docs"), CloudError(IndexNotFound("docs")),
  // DeserializationError("…"), QueryError("…").
  std::string debug_string() const;
};

// What a call returns when its stop token ended it before it was done: the
// same RequestFailed an aborted transfer gives, so every abort reads alike
// ("Cloud error: HTTP request failed: error sending request: operation
// aborted"), whether it came during a transfer or a lock wait.
ManagerError aborted();

}  // namespace vesk::manager
