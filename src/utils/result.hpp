/*
 * Result holds either a T or an E in one variant, so ok() only checks whether index 0 is active.
 * An error is made by wrapping it with err(), and the Err converts implicitly into any Result
 * whose E can be built from it.
 */
#pragma once
// A value or an error: the core reports every failure this way.

#include <utility>
#include <variant>

namespace vesk {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  // In-place indices keep the two alternatives apart even when T and E are the same type.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : state_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // std::get throws std::bad_variant_access when value() is called on an error, or error() on a
  // value.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

struct Ok {};

// Success with no value.
template <class E>
using Status = Result<Ok, E>;

}  // namespace vesk
