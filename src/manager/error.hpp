#pragma once
// The error of every index manager operation.

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "cloud/error.hpp"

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

class ManagerError {
 public:
  // The alternatives in their declared order; index() follows it.
  using Variant = std::variant<IndexNotLoaded, CloudFailure, DeserializationError, QueryError>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&> &&
             (!std::is_same_v<std::remove_cvref_t<V>, ManagerError>)
  ManagerError(V&& value) : value_(std::forward<V>(value)) {}

  const Variant& variant() const { return value_; }
  std::size_t index() const { return value_.index(); }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  // "Index not loaded: docs", "Cloud error: Index not found: docs", ...
  std::string to_string() const;
  // IndexNotLoaded("docs"), CloudError(IndexNotFound("docs")),
  // DeserializationError("…"), QueryError("…").
  std::string debug_string() const;

 private:
  Variant value_;
};

// What a call returns when its stop token ended it before it was done: the
// same RequestFailed an aborted transfer gives, so every abort reads alike
// ("Cloud error: HTTP request failed: error sending request: operation
// aborted"), whether it came during a transfer or a lock wait.
ManagerError aborted();

}  // namespace vesk::manager
