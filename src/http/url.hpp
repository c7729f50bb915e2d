#pragma once
// Request URLs as curl parses them.

#include <optional>
#include <string>
#include <string_view>

#include "http/error.hpp"
#include "utils/result.hpp"

namespace vesk::http {

struct ParsedUrl {
  std::string text;    // normalised, as sent
  std::string scheme;  // "http" or "https"
  std::string host;
  std::string port;    // the scheme's default when the URL has none
};

// An absolute http or https URL; otherwise a Builder error for that URL.
Result<ParsedUrl, Error> parse_request_url(std::string_view url);

// The target of a Location header, relative to the URL that answered;
// nothing when it is not a usable http or https URL.
std::optional<ParsedUrl> resolve_location(const ParsedUrl& base, std::string_view location);

}  // namespace vesk::http
