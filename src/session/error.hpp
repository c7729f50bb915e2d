#pragma once
// The error of a session's construction, load and push.

#include <string>

#include "cloud/error.hpp"
#include "utils/variant_error.hpp"

namespace vesk::session {

struct CloudFailure {
  cloud::CloudError error;
};
struct DeserializationError {
  std::string message;
};
// A message that stands alone (an unknown model id, an empty session).
struct Other {
  std::string message;
};

class SessionError : public VariantError<CloudFailure, DeserializationError, Other> {
 public:
  using VariantError::VariantError;

  // "Cloud error: Index not found: docs", "Deserialization error: …", or
  // the message of Other alone.
  std::string to_string() const;
};

}  // namespace vesk::session
