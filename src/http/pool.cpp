#include "http/pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vesk::http {

namespace {

using Clock = std::chrono::steady_clock;

// Idle handles kept beyond what concurrent requests need are closed.
constexpr std::size_t kMaxIdleHandles = 32;

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHandle::CurlHandle() : multi(curl_multi_init()), easy(curl_easy_init()) {}

CurlHandle::~CurlHandle() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (multi != nullptr) curl_multi_cleanup(multi);
}

HandlePool::HandlePool(Clock::duration idle_limit) : idle_limit_(idle_limit) {
  initialise_curl_once();
  try {
    closer_ = std::jthread([this](std::stop_token stop) { close_stale_until_stopped(std::move(stop)); });
  } catch (const std::system_error&) {
    // No thread to spare: stale handles are then closed by the next acquire.
  }
}

HandlePool::Handles HandlePool::take_stale(Clock::time_point now) {
  auto fresh = std::find_if(idle_.begin(), idle_.end(),
                            [&](const auto& idle) { return now - idle->last_used < idle_limit_; });
  Handles stale(std::make_move_iterator(idle_.begin()), std::make_move_iterator(fresh));
  idle_.erase(idle_.begin(), fresh);
  return stale;
}

void HandlePool::close_stale_until_stopped(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (idle_.empty()) {
      released_.wait(lock, stop, [this] { return !idle_.empty(); });
      continue;
    }
    auto expiry = idle_.front()->last_used + idle_limit_;
    if (Clock::now() < expiry) {
      released_.wait_until(lock, stop, expiry, [] { return false; });
      continue;
    }
    Handles stale = take_stale(Clock::now());
    lock.unlock();
    stale.clear();  // closing connections may take a moment: not under the lock
    lock.lock();
  }
}

std::unique_ptr<CurlHandle> HandlePool::acquire() {
  Handles stale;  // closed outside the lock
  std::unique_ptr<CurlHandle> handle;
  {
    std::lock_guard lock(mutex_);
    stale = take_stale(Clock::now());
    if (!idle_.empty()) {
      handle = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (handle) return handle;
  handle = std::make_unique<CurlHandle>();
  if (!handle->usable()) return nullptr;
  return handle;
}

void HandlePool::release(std::unique_ptr<CurlHandle> handle) {
  std::unique_lock lock(mutex_);
  handle->last_used = Clock::now();  // under the lock: `idle_` stays in order of last use
  if (idle_.size() >= kMaxIdleHandles) {
    lock.unlock();
    return;  // closes the handle and its connections
  }
  idle_.push_back(std::move(handle));
  lock.unlock();
  released_.notify_one();
}

std::size_t HandlePool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace vesk::http
