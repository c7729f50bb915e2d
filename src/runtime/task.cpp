/*
 * Each task's thread and its handles share one TaskState: the stop source carries the abort, and
 * the ended flag, set under the state's mutex and announced on its condition variable, is what
 * join waits for and finished reads. Runtime keeps one Worker per started thread, joins finished
 * ones on each spawn and joins the rest when it is destroyed.
 */
#include "runtime/task.hpp"

#include <system_error>

namespace vesk::runtime {

namespace {

void mark_ended(detail::TaskState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.ended = true;
  }
  state.ended_changed.notify_all();
}

}  // namespace

void Task::abort() const {
  if (state_) state_->stop.request_stop();
}

void Task::join() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->ended_changed.wait(lock, [&] { return state_->ended; });
}

bool Task::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

Runtime::~Runtime() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    // Set under the same mutex as spawn, so a spawn that comes after this returns an already-ended
    // task instead of adding to the list being taken here.
    stopping_ = true;
    workers.swap(workers_);
  }
  // Every task is asked to stop before any join, so they wind down together rather than one after
  // another.
  for (Worker& worker : workers) worker.state->stop.request_stop();
  for (Worker& worker : workers) worker.thread.join();
}

Task Runtime::spawn(std::function<void(std::stop_token)> body) {
  auto state = std::make_shared<detail::TaskState>();
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  if (stopping_) {
    state->stop.request_stop();
    mark_ended(*state);
    return Task(std::move(state));
  }
  try {
    std::thread thread([state, body = std::move(body)]() mutable {
      body(state->stop.get_token());
      body = nullptr;  // what the body captured goes before the task counts as ended
      mark_ended(*state);
    });
    workers_.push_back({state, std::move(thread)});
  } catch (const std::system_error&) {
    state->stop.request_stop();
    mark_ended(*state);
  }
  return Task(std::move(state));
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void Runtime::reap_finished_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (Task(it->state).finished()) {
      it->thread.join();  // its body has returned: only the thread's exit is left
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vesk::runtime
