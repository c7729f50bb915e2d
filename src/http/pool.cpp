#include "http/pool.hpp"

#include <algorithm>
#include <utility>

namespace vesk::http {

namespace {

// A connection idle this long is not reused; a handle idle this long is
// closed with its connections.
constexpr std::chrono::seconds kIdleLimit{90};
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

HandlePool::HandlePool() { initialise_curl_once(); }

std::unique_ptr<CurlHandle> HandlePool::acquire() {
  std::vector<std::unique_ptr<CurlHandle>> stale;  // closed outside the lock
  std::unique_ptr<CurlHandle> handle;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    auto fresh = std::stable_partition(idle_.begin(), idle_.end(),
                                [&](const auto& idle) { return now - idle->last_used >= kIdleLimit; });
    stale.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(fresh));
    idle_.erase(idle_.begin(), fresh);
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
  handle->last_used = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  if (idle_.size() >= kMaxIdleHandles) {
    lock.unlock();
    return;  // closes the handle and its connections
  }
  idle_.push_back(std::move(handle));
}

}  // namespace vesk::http
