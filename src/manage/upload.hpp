#pragma once
// The transfer of a bulk payload to the upload URL that "initUpload" handed
// out: a PUT with only "Content-Type: application/octet-stream" (and the
// HTTP client's defaults), up to three attempts.

#include <chrono>
#include <stop_token>
#include <string>

#include "cloud/error.hpp"
#include "http/client.hpp"
#include "runtime/wait.hpp"
#include "utils/result.hpp"

namespace vesk::manage::helpers {

inline constexpr int kUploadAttempts = 3;

struct UploadSettings {
  // The pause after failed attempt n (from 0) is retry_pause << n: 1 s, 2 s.
  runtime::Clock::duration retry_pause = std::chrono::seconds(1);
  // The time limit of each attempt on its own.
  std::chrono::milliseconds attempt_limit = std::chrono::seconds(1800);
};

// Why one attempt failed, and whether another may be made.
struct UploadFailure {
  std::string message;
  bool retryable = false;
};

// The request of every attempt; the payload is sent as it is.
http::Request upload_request(std::string upload_url, std::string payload, const UploadSettings& settings = {},
                             std::stop_token stop = {});

// One attempt. Success on 200..299 (the answer body is not looked at).
// Without an answer: the HTTP client's error text, retryable. Otherwise
// "HTTP {status}: {body text}", retryable unless the status is 400..499.
Status<UploadFailure> try_upload(const http::Client& client, const http::Request& request);

// Up to three attempts with the pauses of `settings` between them. A
// failure that may not be retried ends at once with UploadFailed holding its
// message; three retryable ones with "Failed after 3 retries: {last}".
Status<cloud::CloudError> upload_with_retries(const http::Client& client, std::string upload_url,
                                              std::string payload, const UploadSettings& settings = {},
                                              std::stop_token stop = {});

}  // namespace vesk::manage::helpers
