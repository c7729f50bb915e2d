#pragma once
// Idle curl handles shared by all copies of a Client. Each pooled handle is
// an easy handle that always runs inside its own multi handle; the multi
// handle's connection cache keeps the connections open between transfers.
// (curl's share interface cannot share connections between threads that run
// transfers at the same time, so each handle keeps its own.)

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk::http {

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
  // Initialises curl for the process on first use.
  HandlePool();

  // An idle handle, or a new one; nullptr when curl cannot make one.
  std::unique_ptr<CurlHandle> acquire();
  void release(std::unique_ptr<CurlHandle> handle);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<CurlHandle>> idle_;  // most recently used last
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
