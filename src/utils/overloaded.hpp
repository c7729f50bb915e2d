#pragma once
// A visitor made of lambdas, one per alternative of a variant.

namespace vesk {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Needed by compilers without deduction for aggregates (clang before 17).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vesk
