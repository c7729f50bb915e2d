/*
 * Validates the caller's headers and turns them into the lines handed to curl; has_header's
 * case-blind lookup decides which defaults are added.
 */
#include "http/request_headers.hpp"

#include "http/token.hpp"

namespace vesk::http {

namespace {

bool is_valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool is_valid_value(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 other than tab are rejected, and so is DEL; bytes of 0x80 and up pass, so
    // UTF-8 text is allowed in values.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::optional<Error> check_headers(const std::vector<Header>& headers) {
  for (const auto& header : headers) {
    if (!is_valid_name(header.name)) return Error{ErrorKind::Builder, std::nullopt, "invalid HTTP header name"};
    if (!is_valid_value(header.value)) return Error{ErrorKind::Builder, std::nullopt, "failed to parse header value"};
  }
  return std::nullopt;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equals_ignoring_case(header.name, name)) return true;
  }
  return false;
}

std::vector<std::string> header_lines(const std::vector<Header>& headers, bool has_body) {
  std::vector<std::string> lines;
  // Leaves room for the up to three default lines added alongside the caller's.
  lines.reserve(headers.size() + 3);
  if (!has_header(headers, "Accept")) lines.emplace_back("Accept: */*");
  for (const auto& header : headers) {
    // curl drops a header written "Name:"; "Name;" sends it with an empty value.
    lines.push_back(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // A bare "Expect:" keeps curl from adding that header itself. "Content-Type:" does the same for
  // a body the caller sent without a type.
  if (!has_header(headers, "Expect")) lines.emplace_back("Expect:");
  if (has_body && !has_header(headers, "Content-Type")) lines.emplace_back("Content-Type:");
  return lines;
}

}  // namespace vesk::http
