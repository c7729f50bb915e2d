#pragma once
// The borrow flag over an object's native content: many readers or one
// writer at a time. A conflict raises RuntimeError instead of waiting, since
// the interpreter lock is held throughout and waiting could never succeed.

#include <Python.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace vesk::python::binding {

class BorrowFlag {
 public:
  bool try_shared() {
    if (state_ == kExclusive) return false;
    ++state_;
    return true;
  }
  void release_shared() { --state_; }
  bool try_exclusive() {
    if (state_ != 0) return false;
    state_ = kExclusive;
    return true;
  }
  void release_exclusive() { state_ = 0; }

 private:
  static constexpr std::int64_t kExclusive = -1;
  std::int64_t state_ = 0;  // readers, or kExclusive
};

// Holds one borrow of `value` until destroyed.
template <class Value, void (BorrowFlag::*Release)()>
class BorrowGuard {
 public:
  BorrowGuard(BorrowFlag& flag, Value& value) : flag_(&flag), value_(&value) {}
  BorrowGuard(BorrowGuard&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)), value_(other.value_) {}
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  BorrowGuard& operator=(BorrowGuard&&) = delete;
  ~BorrowGuard() {
    if (flag_) (flag_->*Release)();
  }
  Value& operator*() const { return *value_; }
  Value* operator->() const { return value_; }

 private:
  BorrowFlag* flag_;
  Value* value_;
};

template <class T>
using SharedBorrow = BorrowGuard<const T, &BorrowFlag::release_shared>;
template <class T>
using ExclusiveBorrow = BorrowGuard<T, &BorrowFlag::release_exclusive>;

// Empty with RuntimeError "Already mutably borrowed" on conflict.
template <class T>
std::optional<SharedBorrow<T>> borrow_shared(BorrowFlag& flag, const T& value) {
  if (!flag.try_shared()) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return std::nullopt;
  }
  return std::optional<SharedBorrow<T>>(std::in_place, flag, value);
}

// Empty with RuntimeError "Already borrowed" on conflict.
template <class T>
std::optional<ExclusiveBorrow<T>> borrow_exclusive(BorrowFlag& flag, T& value) {
  if (!flag.try_exclusive()) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return std::nullopt;
  }
  return std::optional<ExclusiveBorrow<T>>(std::in_place, flag, value);
}

}  // namespace vesk::python::binding
