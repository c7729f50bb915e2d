/*
 * Renders an Error as text and builds the decode error used for bodies that are not the expected
 * JSON.
 */
#include "http/error.hpp"

#include <utility>

namespace vesk::http {

namespace {

std::string_view kind_phrase(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Builder:
      return "builder error";
    case ErrorKind::Request:
      return "error sending request";
    case ErrorKind::Redirect:
      return "error following redirect";
    case ErrorKind::Body:
      return "request or response body error";
    case ErrorKind::Decode:
      return "error decoding response body";
  }
  // Reached only for a value outside the enumerators.
  return "error";
}

}  // namespace

// Example: kind Request, url "x" and cause "y" give "error sending request for url (x): y".
// Missing parts are left out together with their separators.
std::string Error::to_string() const {
  std::string text(kind_phrase(kind));
  if (url) {
    text += " for url (";
    text += *url;
    text += ')';
  }
  if (cause) {
    text += ": ";
    text += *cause;
  }
  return text;
}

Error decode_error(std::string json_message) {
  return Error{ErrorKind::Decode, std::nullopt, std::move(json_message)};
}

}  // namespace vesk::http
