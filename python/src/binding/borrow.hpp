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

template <class T>
class SharedBorrow {
 public:
  SharedBorrow(BorrowFlag& flag, const T& value) : flag_(&flag), value_(&value) {}
  SharedBorrow(SharedBorrow&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), value_(other.value_) {}
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  SharedBorrow& operator=(SharedBorrow&&) = delete;
  ~SharedBorrow() {
    if (flag_) flag_->release_shared();
  }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  BorrowFlag* flag_;
  const T* value_;
};

template <class T>
class ExclusiveBorrow {
 public:
  ExclusiveBorrow(BorrowFlag& flag, T& value) : flag_(&flag), value_(&value) {}
  ExclusiveBorrow(ExclusiveBorrow&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), value_(other.value_) {}
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
  ~ExclusiveBorrow() {
    if (flag_) flag_->release_exclusive();
  }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  BorrowFlag* flag_;
  T* value_;
};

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
