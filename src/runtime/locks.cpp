/*
 * Implements the fair reader-writer lock as a ticket queue under one internal mutex. Each acquire
 * takes the next ticket, queues it and waits until grant_locked moves granted_up_to_ past it.
 * grant_locked admits the queue head: a run of readers together, or one writer alone.
 */
#include "runtime/locks.hpp"

#include <algorithm>

namespace vesk::runtime {

bool FairSharedMutex::lock(std::stop_token stop) { return acquire(true, std::move(stop)); }

bool FairSharedMutex::lock_shared(std::stop_token stop) { return acquire(false, std::move(stop)); }

bool FairSharedMutex::acquire(bool writer, std::stop_token stop) {
  std::unique_lock guard(mutex_);
  if (stop.stop_requested()) return false;
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back({ticket, writer});
  grant_locked();
  const auto granted = [&] { return ticket < granted_up_to_; };
  changed_.wait(guard, stop, granted);
  if (granted()) {
    if (!stop.stop_requested()) return true;
    // Granted and stopped at the same moment: the stop wins.
    if (writer) writer_ = false;
    else --readers_;
  } else {
    queue_.erase(std::find_if(queue_.begin(), queue_.end(),
                              [&](const Waiter& w) { return w.ticket == ticket; }));
  }
  // Removing a queued writer, or giving back a hold just granted, can let the waiters behind it
  // in, so grants are recomputed and every waiter is woken to recheck its ticket.
  grant_locked();
  guard.unlock();
  changed_.notify_all();
  return false;
}

void FairSharedMutex::unlock() {
  {
    std::lock_guard guard(mutex_);
    writer_ = false;
    grant_locked();
  }
  changed_.notify_all();
}

void FairSharedMutex::unlock_shared() {
  {
    std::lock_guard guard(mutex_);
    --readers_;
    grant_locked();
  }
  changed_.notify_all();
}

void FairSharedMutex::grant_locked() {
  while (!queue_.empty() && !writer_) {
    const Waiter head = queue_.front();
    // A writer at the head waits for the current readers to leave, and everyone behind it waits
    // too, so later readers cannot overtake it.
    if (head.writer && readers_ > 0) return;
    queue_.pop_front();
    granted_up_to_ = head.ticket + 1;
    if (head.writer) {
      writer_ = true;
      return;
    }
    ++readers_;
  }
}

}  // namespace vesk::runtime
