/*
 * Sends a bulk payload to an upload URL as one PUT, retrying failed attempts. upload_with_retries
 * builds the request once through upload_request and reuses it for each try_upload call.
 * try_upload turns a transport error or a non-2xx status into an UploadFailure marked retryable or
 * not, and upload_with_retries maps it to a CloudError, stopping early on a stop request or a
 * failure that may not be retried.
 */
#include "manage/upload.hpp"

namespace vesk::manage::helpers {

http::Request upload_request(std::string upload_url, std::string payload, const UploadSettings& settings,
                             std::stop_token stop) {
  http::Request request;
  request.method = http::Method::Put;
  request.url = std::move(upload_url);
  request.headers = {{"Content-Type", "application/octet-stream"}};
  request.body = std::move(payload);
  request.timeout = settings.attempt_limit;
  request.cancel = std::move(stop);
  return request;
}

Status<UploadFailure> try_upload(const http::Client& client, const http::Request& request) {
  auto sent = client.send(request);
  // No answer at all, such as a connection or timeout failure, is always worth another attempt.
  if (!sent) return err(UploadFailure{sent.error().to_string(), true});
  const http::Response& response = *sent;
  if (response.status >= 200 && response.status <= 299) return Ok{};
  const std::string body = response.body_error ? "failed to read response body" : response.text();
  // Only client errors are final: 404 or 413 ends the upload, while 503 or even 302 is retried.
  return err(UploadFailure{"HTTP " + response.status_text() + ": " + body,
                           response.status < 400 || response.status > 499});
}

Status<cloud::CloudError> upload_with_retries(const http::Client& client, std::string upload_url,
                                              std::string payload, const UploadSettings& settings,
                                              std::stop_token stop) {
  // One request for every attempt: the payload is not copied again.
  const http::Request request = upload_request(std::move(upload_url), std::move(payload), settings, stop);
  std::string last_failure;
  for (int attempt = 0; attempt < kUploadAttempts; ++attempt) {
    auto uploaded = try_upload(client, request);
    if (uploaded) return Ok{};
    // Checked before the failure is inspected, so a failure caused by the stop reads as an abort
    // rather than as UploadFailed.
    if (stop.stop_requested()) return err(cloud::aborted());
    UploadFailure failure = std::move(uploaded).error();
    if (!failure.retryable) return err(cloud::CloudError(cloud::UploadFailed{std::move(failure.message)}));
    last_failure = std::move(failure.message);
    // The pause doubles per attempt: 1 s after attempt 0 and 2 s after attempt 1 with the default
    // settings, with none after the last attempt.
    if (attempt + 1 < kUploadAttempts && !runtime::sleep_for(settings.retry_pause * (1 << attempt), stop))
      return err(cloud::aborted());
  }
  return err(cloud::CloudError(cloud::UploadFailed{"Failed after " + std::to_string(kUploadAttempts) +
                                                   " retries: " + last_failure}));
}

}  // namespace vesk::manage::helpers
