#pragma once
// The error of every call to the hosted service and its downloads.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/error.hpp"
#include "utils/variant_error.hpp"

namespace vesk::cloud {

// The request could not be sent or no answer arrived.
struct RequestFailed {
  http::Error error;
};
// A 404 for a named index: the name, optionally followed by the service's text.
struct IndexNotFound {
  std::string message;
};
// Kept for callers that report refused credentials on their own; the service
// calls report them as InvalidResponse.
struct AuthenticationFailed {};
struct InvalidResponse {
  std::string message;
};
struct UploadFailed {
  std::string message;
};
struct JobFailed {
  std::string message;
};
struct JobTimeout {
  std::uint64_t seconds = 0;
};
struct ValidationError {
  std::string message;
};

class CloudError : public VariantError<RequestFailed, IndexNotFound, AuthenticationFailed,
                                       InvalidResponse, UploadFailed, JobFailed, JobTimeout, ValidationError> {
 public:
  using VariantError::VariantError;

  // "Invalid response: ...", "Job timed out after 5 seconds", ...
  std::string to_string() const;
  // The variant name and its payload's debug form in parentheses:
  // InvalidResponse("a \"quoted\" text"), JobTimeout(5), AuthenticationFailed.
  std::string debug_string() const;
};

// What an operation stopped through its stop token returns: the same
// RequestFailed that an aborted transfer gives (without its URL), so that
// every stop reads alike, whether it came during a transfer, a lock wait or
// a pause.
CloudError aborted();

// A text in double quotes with the escapes of a debug listing: \" \\ \0 \t \r
// \n, and \u{hex} for other control, format, separator (but the blank),
// private-use, unassigned and combining characters. Bytes that are not UTF-8
// are shown as U+FFFD.
std::string debug_quote(std::string_view text);

// Error { kind: Request, url: "…", cause: "…" } with the absent parts left out.
std::string debug_string(const http::Error& error);

}  // namespace vesk::cloud
