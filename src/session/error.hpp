#pragma once
// The error of a session's construction, load and push.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "cloud/error.hpp"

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

class SessionError {
 public:
  using Variant = std::variant<CloudFailure, DeserializationError, Other>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&> &&
             (!std::is_same_v<std::remove_cvref_t<V>, SessionError>)
  SessionError(V&& value) : value_(std::forward<V>(value)) {}

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  // "Cloud error: Index not found: docs", "Deserialization error: …", or
  // the message of Other alone.
  std::string to_string() const;

 private:
  Variant value_;
};

}  // namespace vesk::session
