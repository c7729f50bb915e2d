#pragma once
// The shape every error type of the core shares: one alternative per
// failure, in declared order, held by value. A derived error adds its texts.
//
//   class ManagerError : public VariantError<IndexNotLoaded, QueryError> {
//    public:
//     using VariantError::VariantError;
//     std::string to_string() const;
//   };

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk {

template <class... Alternatives>
class VariantError {
 public:
  // index() follows the declared order of the alternatives.
  using Variant = std::variant<Alternatives...>;

  template <class V>
    requires(std::is_same_v<std::remove_cvref_t<V>, Alternatives> || ...)
  VariantError(V&& value) : value_(std::forward<V>(value)) {}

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

 protected:
  Variant value_;
};

}  // namespace vesk
