#pragma once
// Idle curl handles shared by all copies of a Client. Each pooled handle is
// an easy handle that always runs inside its own multi handle; the multi
// handle's connection cache keeps the connections open between transfers.
// (curl's share interface cannot share connections between threads that run
// transfers at the same time, so each handle keeps its own.)

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vesk::http {

// A connection idle this long is not reused, and an idle handle is closed
// with its connections.
inline constexpr std::chrono::seconds kIdleConnectionLimit{90};

struct CurlHandle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  std::chrono::steady_clock::time_point last_used;

  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  bool usable() const { return multi != nullptr && easy != nullptr; }
};

class HandlePool {
 public:
  // Initialises curl for the process on first use. A thread of the pool
  // closes each idle handle `idle_limit` after its last use.
  explicit HandlePool(std::chrono::steady_clock::duration idle_limit = kIdleConnectionLimit);

  // An idle handle, or a new one; nullptr when curl cannot make one.
  std::unique_ptr<CurlHandle> acquire();
  void release(std::unique_ptr<CurlHandle> handle);

  std::size_t idle_count() const;

 private:
  using Handles = std::vector<std::unique_ptr<CurlHandle>>;

  // Takes the handles idle for `idle_limit_` or longer out of `idle_`; the
  // caller holds the lock and closes them after releasing it.
  Handles take_stale(std::chrono::steady_clock::time_point now);
  void close_stale_until_stopped(std::stop_token stop);

  const std::chrono::steady_clock::duration idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  Handles idle_;  // most recently used last
  std::jthread closer_;  // declared last: stopped and joined before the rest goes
};

// A handle taken from the pool for one request, returned when it goes.
class HandleLease {
 public:
  explicit HandleLease(HandlePool& pool) : pool_(pool), handle_(pool.acquire()) {}
  ~HandleLease() {
    if (handle_) pool_.release(std::move(handle_));
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  CurlHandle* get() const { return handle_.get(); }

 private:
  HandlePool& pool_;
  std::unique_ptr<CurlHandle> handle_;
};

}  // namespace vesk::http
