#pragma once
// Background tasks of one owner (an index manager, a session, a management
// client): each task runs on a thread of its own, is stopped through its
// handle, and never outlives the Runtime that started it.
//
//   runtime::Runtime runtime;
//   runtime::Task task = runtime.spawn([](std::stop_token stop) {
//     while (runtime::sleep_for(1s, stop)) poll();
//   });
//   task.abort();  // the body sees it at its next wait
//   task.join();
//
// A task body waits only through stop-aware calls (sleep_for, IntervalTimer,
// the locks of locks.hpp, HTTP requests carrying the token), so an abort
// takes effect at its next point of waiting. Dropping a Task detaches it;
// dropping the Runtime aborts every task and joins every thread.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace vesk::runtime {

namespace detail {

struct TaskState {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
};

}  // namespace detail

class Task {
 public:
  Task() = default;  // no task: abort and join do nothing

  // Asks the task to stop; it notices at its next point of waiting.
  void abort() const;
  // Blocks until the body has returned. Never call it from the task itself.
  void join() const;
  bool finished() const;
  bool valid() const { return state_ != nullptr; }

 private:
  friend class Runtime;
  explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState> state_;
};

// A task handle that aborts its task when it goes (without waiting for it).
class ScopedTask {
 public:
  ScopedTask() = default;
  explicit ScopedTask(Task task) : task_(std::move(task)) {}
  ScopedTask(ScopedTask&& other) noexcept : task_(std::exchange(other.task_, Task{})) {}
  ScopedTask& operator=(ScopedTask&& other) noexcept {
    if (this != &other) {
      task_.abort();
      task_ = std::exchange(other.task_, Task{});
    }
    return *this;
  }
  ~ScopedTask() { task_.abort(); }

  const Task& get() const { return task_; }
  bool valid() const { return task_.valid(); }

 private:
  Task task_;
};

class Runtime {
 public:
  Runtime() = default;
  // Aborts every task, then waits until all of them and their threads have
  // ended. Must not run on one of its own tasks' threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `body` on a new thread with the task's stop token. A runtime that
  // is being dropped, or that cannot get a thread, starts nothing: the
  // handle it returns is already finished.
  Task spawn(std::function<void(std::stop_token)> body);

  // Runs `work` to completion on the calling thread: the blocking form of a
  // call whose waits could otherwise be stopped.
  template <class Work>
  decltype(auto) block_on(Work&& work) {
    return std::forward<Work>(work)(std::stop_token{});
  }

  // Threads started and not yet joined (finished ones are joined by the
  // next spawn).
  std::size_t thread_count() const;

 private:
  struct Worker {
    std::shared_ptr<detail::TaskState> state;
    std::thread thread;
  };

  // Joins the workers whose bodies have returned; the caller holds mutex_.
  void reap_finished_locked();

  mutable std::mutex mutex_;
  std::list<Worker> workers_;
  bool stopping_ = false;
};

}  // namespace vesk::runtime
