#pragma once
// Locks a task may stop at while it waits for them.
//
// FairSharedMutex serves waiters in arrival order: a writer waits only for
// those who came before it, and readers that arrive after a waiting writer
// queue behind it, so a stream of readers cannot starve a writer (glibc's
// default reader-writer lock prefers readers). RwLock<T> and Mutex<T> put a
// value behind it and hand out guards.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace vesk::runtime {

class FairSharedMutex {
 public:
  // Each returns false, without the lock, when `stop` is requested before
  // the lock was granted.
  bool lock(std::stop_token stop = {});
  bool lock_shared(std::stop_token stop = {});
  void unlock();
  void unlock_shared();

 private:
  struct Waiter {
    std::uint64_t ticket;
    bool writer;
  };

  bool acquire(bool writer, std::stop_token stop);
  // Grants the lock to the waiters at the head of the queue that may have
  // it now; the caller holds mutex_.
  void grant_locked();

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Waiter> queue_;       // waiting, in arrival order
  std::uint64_t next_ticket_ = 0;
  std::uint64_t granted_up_to_ = 0;  // tickets below this one hold or held the lock
  std::uint64_t readers_ = 0;        // holding the lock shared
  bool writer_ = false;              // holding it exclusively
};

template <class T>
class RwLock {
 public:
  template <class... Args>
  explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class ReadGuard {
   public:
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->mutex_.unlock_shared();
    }

   private:
    friend class RwLock;
    explicit ReadGuard(const RwLock* lock) : lock_(lock) {}
    const RwLock* lock_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->mutex_.unlock();
    }

   private:
    friend class RwLock;
    explicit WriteGuard(RwLock* lock) : lock_(lock) {}
    RwLock* lock_;
  };

  // Absent when `stop` was requested before the lock was granted.
  std::optional<ReadGuard> read(std::stop_token stop = {}) const {
    if (!mutex_.lock_shared(std::move(stop))) return std::nullopt;
    return ReadGuard(this);
  }
  std::optional<WriteGuard> write(std::stop_token stop = {}) {
    if (!mutex_.lock(std::move(stop))) return std::nullopt;
    return WriteGuard(this);
  }

 private:
  mutable FairSharedMutex mutex_;
  T value_;
};

// A mutex over a value, fair like the reader-writer lock.
template <class T>
class Mutex {
 public:
  template <class... Args>
  explicit Mutex(Args&&... args) : lock_(std::forward<Args>(args)...) {}

  using Guard = typename RwLock<T>::WriteGuard;
  std::optional<Guard> lock(std::stop_token stop = {}) { return lock_.write(std::move(stop)); }

 private:
  RwLock<T> lock_;
};

}  // namespace vesk::runtime
