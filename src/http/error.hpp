#pragma once
// The error value of the HTTP client and its text form: a phrase naming the
// kind, " for url (URL)" when a URL is concerned, ": cause" when there is one.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::http {

enum class ErrorKind {
  Builder,   // "builder error"
  Request,   // "error sending request"
  Redirect,  // "error following redirect"
  Body,      // "request or response body error"
  Decode,    // "error decoding response body"
};

struct Error {
  ErrorKind kind;
  std::optional<std::string> url;
  std::optional<std::string> cause;

  std::string to_string() const;
};

// The cause of a transfer that its stop token ended.
inline constexpr std::string_view kAbortedCause = "operation aborted";

// The error of an answer body that is not the expected JSON: no URL, the JSON
// reader's message as the cause.
Error decode_error(std::string json_message);

}  // namespace vesk::http
