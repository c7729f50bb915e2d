#include "cloud/error.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "utils/overloaded.hpp"

namespace vesk::cloud {
namespace {

// The plain blank is the only space separator shown as itself. Combining (grapheme-extend) marks
// are escaped so that they cannot visually join the character before them or the closing quote.
bool shown_escaped(UChar32 c) {
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

void append_hex_escape(std::string& out, UChar32 c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  auto value = static_cast<std::uint32_t>(c);
  do {
    digits[n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

// "Unknown" covers a value outside the listed kinds.
std::string_view kind_name(http::ErrorKind kind) {
  switch (kind) {
    case http::ErrorKind::Builder: return "Builder";
    case http::ErrorKind::Request: return "Request";
    case http::ErrorKind::Redirect: return "Redirect";
    case http::ErrorKind::Body: return "Body";
    case http::ErrorKind::Decode: return "Decode";
  }
  return "Unknown";
}

}  // namespace

CloudError aborted() {
  return RequestFailed{http::Error{http::ErrorKind::Request, std::nullopt, std::string(http::kAbortedCause)}};
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one character, or past a malformed sequence, and sets c negative in
    // that case.
    U8_NEXT(bytes, i, length, c);
    const bool malformed = c < 0;
    // From here on, a malformed sequence is treated like the character U+FFFD.
    if (malformed) c = 0xFFFD;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (shown_escaped(c)) {
      append_hex_escape(out, c);
    } else if (malformed) {
      // Writes the UTF-8 bytes of U+FFFD instead of copying the bad input bytes.
      out += "\xEF\xBF\xBD";
    } else {
      // Copies the character's own bytes, from start to the position U8_NEXT left in i.
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

// A url or cause that is absent is left out entirely, with no empty field written.
std::string debug_string(const http::Error& error) {
  std::string out = "Error { kind: ";
  out += kind_name(error.kind);
  if (error.url) {
    out += ", url: ";
    out += debug_quote(*error.url);
  }
  if (error.cause) {
    out += ", cause: ";
    out += debug_quote(*error.cause);
  }
  out += " }";
  return out;
}

std::string CloudError::to_string() const {
  return std::visit(
      Overloaded{
          [](const RequestFailed& e) { return "HTTP request failed: " + e.error.to_string(); },
          [](const IndexNotFound& e) { return "Index not found: " + e.message; },
          [](const AuthenticationFailed&) {
            return std::string("Authentication failed: invalid credentials");
          },
          [](const InvalidResponse& e) { return "Invalid response: " + e.message; },
          [](const UploadFailed& e) { return "Upload failed: " + e.message; },
          [](const JobFailed& e) { return "Job failed: " + e.message; },
          [](const JobTimeout& e) {
            return "Job timed out after " + std::to_string(e.seconds) + " seconds";
          },
          [](const ValidationError& e) { return "Validation error: " + e.message; },
      },
      value_);
}

// Message payloads pass through debug_quote so that embedded quotes and controls stay readable.
// JobTimeout shows its seconds bare, and AuthenticationFailed has no payload and so no
// parentheses.
std::string CloudError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const RequestFailed& e) {
            return "RequestFailed(" + cloud::debug_string(e.error) + ")";
          },
          [](const IndexNotFound& e) { return "IndexNotFound(" + debug_quote(e.message) + ")"; },
          [](const AuthenticationFailed&) { return std::string("AuthenticationFailed"); },
          [](const InvalidResponse& e) {
            return "InvalidResponse(" + debug_quote(e.message) + ")";
          },
          [](const UploadFailed& e) { return "UploadFailed(" + debug_quote(e.message) + ")"; },
          [](const JobFailed& e) { return "JobFailed(" + debug_quote(e.message) + ")"; },
          [](const JobTimeout& e) { return "JobTimeout(" + std::to_string(e.seconds) + ")"; },
          [](const ValidationError& e) {
            return "ValidationError(" + debug_quote(e.message) + ")";
          },
      },
      value_);
}

}  // namespace vesk::cloud
